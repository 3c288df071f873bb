#pragma once
// The text rules of the candidate upload that need no browser: white space, addresses and their
// form-encoded queries, and which attachment types fit a declaration.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/fold.h"

namespace velmora::automation {

// The text without white space at either end (Unicode white space, the no-break space included).
std::string trim_white_space(std::string_view text);

// Every run of white space made one blank, and the ends trimmed (see text/fold.h).
using text::collapse_white_space;

// An address in its five parts, split as a generic URL: "scheme://netloc/path?query#fragment".
// A part that is absent is empty.
struct UrlParts {
  std::string scheme;
  std::string netloc;  // host and port (and user information, if any)
  std::string path;
  std::string query;
  std::string fragment;
};
UrlParts split_url(std::string_view url);

// The values of `name` in a query read as form data, in order: pairs separated by "&", "+" read
// as a space, percent escapes decoded as UTF-8 bytes, pairs without a value ("name", "name=")
// ignored. A malformed escape is kept as written.
std::vector<std::string> form_values(std::string_view query, std::string_view name);

// Whether credentials may be typed into a page at `url`: its scheme is https (any letter case),
// or its origin (scheme "://" host and port) is one of `local_test_origins` exactly.
bool credentials_may_be_typed(std::string_view url,
                              const std::vector<std::string>& local_test_origins);

// Form encoding of a text: its UTF-8 bytes, each one other than an ASCII letter, a digit, "_",
// ".", "-" or "~" written as a percent escape, a space as "+".
std::string form_encode(std::string_view text);

// A label reduced to what the type rules compare: folded (no accents, upper case, white space
// collapsed), then every character that is neither alphabetic nor numeric removed.
std::string compact_label(std::string_view label);

// The indexes, ascending, of the labels that fit the declaration: "theory", or any other value
// for the practical lessons.
std::vector<std::size_t> matching_attachment_options(const std::vector<std::string>& labels,
                                                     std::string_view declaration_type);

// What a notice shown after "Προσθήκη αρχείου" says of the add: a failure (a word of error,
// failure, refusal, a missing sign-in or record, in the forms the service, the browser or a
// server may use, Greek or English, any accents and letter case), a success ("προστέθηκε",
// "επιτυχ…"), or nothing yet. Failure words win over success words in the same text.
enum class AddNotice { undecided, success, failure };
AddNotice read_add_notice(std::string_view text);

}  // namespace velmora::automation
