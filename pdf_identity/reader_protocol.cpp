/*
 * Turns the reader's reports into lines of JSON and back. The three builders share one serializer,
 * and the parser accepts exactly the shapes they write, telling them apart by their top-level key.
 * Anything else comes back as nothing rather than as an exception.
 */
#include "pdf_identity/reader_protocol.h"

#include <nlohmann/json.hpp>

namespace velmora::pdf_identity::detail {
namespace {

using nlohmann::json;

// Text from a damaged file may hold invalid UTF-8; it is replaced, never a reason to fail.
std::string line_of(const json& message) {
  // Indent -1 keeps the object on one line, and line feeds inside strings are escaped, so the one
  // appended below is the only one.
  std::string line = message.dump(-1, ' ', false, json::error_handler_t::replace);
  line += '\n';
  return line;
}

}  // namespace

std::string status_message(const std::string& line) { return line_of({{"status", line}}); }

std::string result_message(const DeclarationReading& reading) {
  return line_of({{"result",
                   {{"surname", reading.identity.surname},
                    {"tax_id", reading.identity.tax_id},
                    {"source", reading.identity.source},
                    {"declaration_type", reading.declaration_type}}}});
}

std::string failure_message(const std::string& kind, const std::string& message) {
  return line_of({{"failure", kind}, {"message", message}});
}

std::optional<ReaderMessage> parse_reader_message(std::string_view line) {
  // With exceptions off, malformed input gives a discarded value, which the object test below
  // turns away.
  const json message = json::parse(line, nullptr, false);
  if (!message.is_object() || message.size() == 0) return std::nullopt;
  ReaderMessage parsed;
  if (const auto status = message.find("status"); status != message.end()) {
    // An extra key voids the line: {"status": "a", "message": "b"} gives nothing.
    if (!status->is_string() || message.size() != 1) return std::nullopt;
    parsed.status = status->get<std::string>();
    return parsed;
  }
  if (const auto result = message.find("result"); result != message.end()) {
    if (!result->is_object() || message.size() != 1) return std::nullopt;
    DeclarationReading reading;
    // Fields are filled through pointers into a local reading, so a missing one never leaves a
    // half-filled result. Unknown keys inside the result are ignored.
    for (auto [name, field] : {std::pair{"surname", &reading.identity.surname},
                               {"tax_id", &reading.identity.tax_id},
                               {"source", &reading.identity.source},
                               {"declaration_type", &reading.declaration_type}}) {
      const auto value = result->find(name);
      if (value == result->end() || !value->is_string()) return std::nullopt;
      *field = value->get<std::string>();
    }
    parsed.result = std::move(reading);
    return parsed;
  }
  const auto kind = message.find("failure");
  const auto text = message.find("message");
  // The message must be present even when empty; the kind may be any string.
  if (kind == message.end() || !kind->is_string() || text == message.end() || !text->is_string() ||
      message.size() != 2) {
    return std::nullopt;
  }
  parsed.failure = ReaderFailure{kind->get<std::string>(), text->get<std::string>()};
  return parsed;
}

}  // namespace velmora::pdf_identity::detail
