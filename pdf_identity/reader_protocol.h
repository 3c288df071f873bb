// What the reader program says on its standard output: one JSON object a line.
//   {"status": "<Greek line>"}                    as the reading goes, for the user
//   {"result": {"surname": …, "tax_id": …, "source": …, "declaration_type": …}}   at the end
//   {"failure": "<kind>", "message": "<Greek sentence, or empty>"}                 instead
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pdf_identity/declaration_reading.h"

namespace velmora::pdf_identity::detail {

// Failure kinds: the file passed ReadingLimits::max_file_bytes, memory ran out within the
// address-space bound, a page could not be rendered (the message says which), anything else.
inline constexpr const char* FAILURE_FILE_SIZE = "file_size";
inline constexpr const char* FAILURE_MEMORY = "memory";
inline constexpr const char* FAILURE_PAGE = "page";
inline constexpr const char* FAILURE_OTHER = "error";

// The longest line the reader may write, and all its lines together: a status line is a
// sentence, a result a few names.
inline constexpr std::size_t MAX_READER_LINE_BYTES = 64 * 1024;
inline constexpr std::size_t MAX_READER_ANSWER_BYTES = 1024 * 1024;

// Each line with its closing line feed.
std::string status_message(const std::string& line);
std::string result_message(const DeclarationReading& reading);
std::string failure_message(const std::string& kind, const std::string& message = {});

struct ReaderFailure {
  std::string kind;
  std::string message;
};
struct ReaderMessage {
  std::optional<std::string> status;
  std::optional<DeclarationReading> result;
  std::optional<ReaderFailure> failure;
};
// Nothing for a line that is not one of the three (a result needs every field, as strings).
std::optional<ReaderMessage> parse_reader_message(std::string_view line);

}  // namespace velmora::pdf_identity::detail
