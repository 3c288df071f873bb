// The surname and tax-number rules on arbitrary bytes (as they come from a PDF's text layer or
// from OCR). Besides not crashing and answering within their bounds, checks what the rules
// promise: a tax number is empty or nine ASCII digits, a surname holds only letters, hyphens,
// apostrophes and single inner blanks, and shortening long runs of white space changes no
// answer (compared with the rules without any shortening, when both finish).
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "pdf_identity/candidate_identity.h"
#include "pdf_identity/detail.h"

namespace {

using namespace velmora::pdf_identity;

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "text rules: %s: [%s]\n", what, detail.c_str());
  std::abort();
}

// The characters the surname rule keeps (its LETTERS_NOT_ALLOWED class, inverted), and blanks.
bool allowed_in_surname(UChar32 c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0x0391 && c <= 0x03A9) ||
         (c >= 0x03B1 && c <= 0x03C9) || c == 0x0386 || (c >= 0x0388 && c <= 0x038A) ||
         c == 0x038C || c == 0x038E || c == 0x038F || c == 0x03AA || c == 0x03AB ||
         (c >= 0x03AC && c <= 0x03AF) || c == 0x03CC || c == 0x03CD || c == 0x03CE || c == 0x03CA ||
         c == 0x03CB || c == 0x0390 || c == 0x03B0 || c == '\'' || c == 0x2019 || c == '-' ||
         c == ' ';
}

void check_surname(const std::string& surname) {
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(surname);
  std::string back;
  text.toUTF8String(back);
  if (back != surname) fail("surname is not valid UTF-8", surname);
  if (!surname.empty() && (surname.front() == ' ' || surname.back() == ' ')) {
    fail("surname has outer blanks", surname);
  }
  if (surname.find("  ") != std::string::npos) fail("surname has a run of blanks", surname);
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    if (!allowed_in_surname(c)) fail("surname keeps a character outside its class", surname);
    i += U16_LENGTH(c);
  }
}

void check_tax_id(const std::string& tax_id) {
  if (tax_id.empty()) return;
  if (tax_id.size() != 9) fail("tax number is not nine digits", tax_id);
  for (char c : tax_id) {
    if (c < '0' || c > '9') fail("tax number has a non-digit", tax_id);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string surname = extract_surname_from_text(text);
  const std::string tax_id = extract_tax_id_from_text(text);
  check_surname(surname);
  check_tax_id(tax_id);
  check_surname(extract_surname_from_text(detail::normalize_ocr_text(text)));

  // The same rules with the runs left whole, under a larger step limit: where both answer,
  // the answers agree.
  const detail::RuleBounds whole_runs{0, 4 * detail::RuleBounds{}.regex_step_limit};
  const std::optional<std::string> bounded_surname = detail::read_surname(text, {});
  const std::optional<std::string> whole_surname = detail::read_surname(text, whole_runs);
  if (bounded_surname && whole_surname && *bounded_surname != *whole_surname) {
    fail("shortened runs changed the surname", *bounded_surname + "] vs [" + *whole_surname);
  }
  const std::optional<std::string> bounded_tax_id = detail::read_tax_id(text, {});
  const std::optional<std::string> whole_tax_id = detail::read_tax_id(text, whole_runs);
  if (bounded_tax_id && whole_tax_id && *bounded_tax_id != *whole_tax_id) {
    fail("shortened runs changed the tax number", *bounded_tax_id + "] vs [" + *whole_tax_id);
  }
  return 0;
}
