// The surname and tax-number rules. The patterns are kept in the common notation they were
// designed in and rewritten once into ICU syntax with the same meaning (see to_icu_pattern):
// ICU's own "\s", ".", "$" and "^" differ from that notation on a few characters.
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "pdf_identity/candidate_identity.h"
#include "pdf_identity/detail.h"

namespace velmora::pdf_identity {
namespace {

// The labels that end a surname field.
constexpr const char* NEXT_FIELD =
    R"((?:ΟΝΟΜΑ(?:\s+(?:ΠΑΤΕΡΑ|ΜΗΤΕΡΑΣ))?|ΠΑΤΡΩΝΥΜΟ|ΜΗΤΡΩΝΥΜΟ|ΗΜΕΡΟΜΗΝΙΑ|ΗΜΕΡ\.?(?:\s+ΓΕΝΝΗΣΗΣ)?|Α\.?\s*Φ\.?\s*Μ\.?|ΑΔΤ|ΑΡΙΘΜΟΣ|ΚΙΝΗΤΟ|ΤΗΛΕΦΩΝΟ|ΔΙΕΥΘΥΝΣΗ|ΤΟΠΟΣ|EMAIL|E-MAIL))";

const std::string& surname_field_pattern() {
  static const std::string pattern =
      std::string(R"(ΕΠΩΝΥΜΟ\s*(?:ΥΠΟΨΗΦΙΟΥ)?\s*[:\-]?\s*(.+?)(?=(?:\s+|\n))") + NEXT_FIELD +
      R"(\s*[:\-]|\n\s*\n|$))";
  return pattern;
}
constexpr const char* CANDIDATE_LINE = R"((?:^|\n)\s*ΥΠΟΨΗΦΙΟΣ\s*[:\-]?\s*([^\r\n|]{2,160}))";
constexpr const char* LETTERS_NOT_ALLOWED = R"([^A-ZΑ-ΩΆΈΉΊΌΎΏΪΫa-zα-ωάέήίόύώϊϋΐΰ'’\-\s])";
constexpr const char* TAX_NUMBER = R"(Α\.?\s*Φ\.?\s*Μ\.?\s*[:\-]?\s*([0-9][0-9\s.\-]{7,14}[0-9]))";
constexpr const char* VALUE_ENDS = R"(^[\s:;,.\-–—]+|[\s:;,.\-–—]+$)";
constexpr const char* WIDE_GAP = R"(\s{2,})";
constexpr const char* NON_DIGIT = R"(\D)";
constexpr const char* WHITE_SPACE_RUN = R"(\s+)";
constexpr const char* WORD = R"([^\s]+)";

// White space as the rules mean it: Python's str.isspace(), i.e. Unicode white space plus the
// information separators U+001C–U+001F, which ICU's "\s" leaves out.
constexpr const char* WHITE_SPACE_MEMBERS =
    R"(\t\n\x{0B}\x{0C}\r\x{1C}-\x{1F}\x{85}\p{Zs}\x{2028}\x{2029})";

icu::UnicodeString from_utf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string to_utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::unique_ptr<icu::RegexPattern> compile(std::string_view pattern, bool ignore_case,
                                           bool dot_all) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse_error{};
  const uint32_t flags = (ignore_case ? static_cast<uint32_t>(UREGEX_CASE_INSENSITIVE) : 0u) |
                         (dot_all ? static_cast<uint32_t>(UREGEX_DOTALL) : 0u);
  std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
      from_utf8(detail::to_icu_pattern(pattern, dot_all)), flags, parse_error, status));
  if (U_FAILURE(status) || !compiled) {
    throw std::logic_error("invalid pattern: " + std::string(pattern) + " (" + u_errorName(status) +
                           ")");
  }
  return compiled;
}

struct Patterns {
  std::unique_ptr<icu::RegexPattern> surname_field = compile(surname_field_pattern(), true, true);
  std::unique_ptr<icu::RegexPattern> candidate_line = compile(CANDIDATE_LINE, true, false);
  std::unique_ptr<icu::RegexPattern> letters_not_allowed =
      compile(LETTERS_NOT_ALLOWED, false, false);
  std::unique_ptr<icu::RegexPattern> tax_number = compile(TAX_NUMBER, true, false);
  std::unique_ptr<icu::RegexPattern> value_ends = compile(VALUE_ENDS, false, false);
  std::unique_ptr<icu::RegexPattern> wide_gap = compile(WIDE_GAP, false, false);
  std::unique_ptr<icu::RegexPattern> non_digit = compile(NON_DIGIT, false, false);
  std::unique_ptr<icu::RegexPattern> white_space_run = compile(WHITE_SPACE_RUN, false, false);
  std::unique_ptr<icu::RegexPattern> word = compile(WORD, false, false);
};

// Compiled patterns are immutable and safe to share between threads; matchers are per call.
const Patterns& patterns() {
  static const Patterns compiled;
  return compiled;
}

// Raised when a regular expression runs out of its step limit; the rule then gives up.
struct StepLimitReached {};

// No limit: for the dialect probes and the field cleaning the tests call directly.
constexpr int32_t UNLIMITED = 0;

void check(UErrorCode status, const char* what) {
  if (status == U_REGEX_TIME_OUT) throw StepLimitReached{};
  if (U_FAILURE(status)) throw std::runtime_error(what);
}

std::unique_ptr<icu::RegexMatcher> matcher(const icu::RegexPattern& pattern,
                                           const icu::UnicodeString& text, int32_t step_limit) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(pattern.matcher(text, status));
  if (U_FAILURE(status) || !m) throw std::runtime_error("regex matcher failed");
  // ICU counts steps of its match engine, not clock time: the same text gives the same
  // outcome on a fast or a loaded machine.
  if (step_limit > 0) m->setTimeLimit(step_limit, status);
  check(status, "regex time limit refused");
  return m;
}

icu::UnicodeString replace_all(const icu::RegexPattern& pattern, const icu::UnicodeString& text,
                               const icu::UnicodeString& replacement, int32_t step_limit) {
  UErrorCode status = U_ZERO_ERROR;
  auto m = matcher(pattern, text, step_limit);
  icu::UnicodeString result = m->replaceAll(replacement, status);
  check(status, "regex replace failed");
  return result;
}

// First match of group `group`, or nothing.
bool find_group(const icu::RegexPattern& pattern, const icu::UnicodeString& text, int group,
                icu::UnicodeString& out, int32_t step_limit) {
  UErrorCode status = U_ZERO_ERROR;
  auto m = matcher(pattern, text, step_limit);
  const bool found = m->find(status);
  check(status, "regex search failed");
  if (!found) return false;
  out = m->group(group, status);
  return U_SUCCESS(status);
}

icu::UnicodeString nul_to_blank(icu::UnicodeString text) {
  return text.findAndReplace(icu::UnicodeString(static_cast<UChar>(0)), icu::UnicodeString(u" "));
}

icu::UnicodeString without_value_ends(const icu::UnicodeString& text, int32_t step_limit) {
  return replace_all(*patterns().value_ends, text, icu::UnicodeString(), step_limit);
}

icu::UnicodeString clean_value(const icu::UnicodeString& text, int32_t step_limit) {
  icu::UnicodeString value = without_value_ends(nul_to_blank(text), step_limit);
  value = replace_all(*patterns().white_space_run, value, icu::UnicodeString(u" "), step_limit);
  int32_t start = 0;
  int32_t end = value.length();
  while (start < end && value[start] == u' ') ++start;
  while (end > start && value[end - 1] == u' ') --end;
  return icu::UnicodeString(value, start, end - start);
}

// Exactly the members of WHITE_SPACE_MEMBERS; all of them are single UTF-16 units.
bool is_rule_white_space(UChar c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F) || c == 0x85 || c == 0x2028 ||
         c == 0x2029 || u_charType(c) == U_SPACE_SEPARATOR;
}

// The rules backtrack over a run of white space once per character in it, so a run of n costs
// about n squared (a line of 20,000 blanks took a minute). Past a certain length a run tells
// them nothing more: the longest counted stretch is the candidate line's 160 characters, a run
// of two or more already is a wide gap that ends a surname, and a run longer than 14 already
// breaks a tax number. So a long run keeps its first `longest` characters, one or two line
// feeds when the rest held them (a line start, a blank line) and its last character (where a
// value after it begins), and every rule reads the same as on the whole run.
icu::UnicodeString with_long_runs_shortened(const icu::UnicodeString& text, int32_t longest) {
  if (longest <= 0) return text;
  icu::UnicodeString out;
  const int32_t length = text.length();
  int32_t i = 0;
  while (i < length) {
    if (!is_rule_white_space(text[i])) {
      out.append(text[i++]);
      continue;
    }
    int32_t end = i;
    while (end < length && is_rule_white_space(text[end])) ++end;
    if (end - i <= longest + 3) {
      out.append(text, i, end - i);
    } else {
      out.append(text, i, longest);
      int line_feeds = 0;
      for (int32_t k = i + longest; k < end - 1 && line_feeds < 2; ++k) {
        line_feeds += text[k] == u'\n';
      }
      for (int k = 0; k < line_feeds; ++k) out.append(u'\n');
      out.append(text[end - 1]);
    }
    i = end;
  }
  return out;
}

icu::UnicodeString without_accents_u(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU NFD unavailable");
  const icu::UnicodeString decomposed = nfd->normalize(text, status);
  if (U_FAILURE(status)) throw std::runtime_error("NFD failed");
  icu::UnicodeString result;
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) result.append(c);
    i += U16_LENGTH(c);
  }
  return result;
}

}  // namespace

namespace detail {

std::string to_icu_pattern(std::string_view pattern, bool dot_all) {
  const std::string ws = WHITE_SPACE_MEMBERS;
  std::string out;
  bool in_class = false;
  bool class_start = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      const char next = pattern[++i];
      if (next == 's') {
        out += in_class ? ws : "[" + ws + "]";
      } else {
        out += c;
        out += next;
      }
      class_start = false;
      continue;
    }
    if (in_class) {
      if (class_start && c == '^') {
        out += c;
        continue;
      }
      if (c == ']' && !class_start) {
        in_class = false;
        out += c;
      } else if (c == '[' || c == '$' || c == '{' || c == '}' || c == ':' || c == '&' || c == ']') {
        // Literal in the common notation, set syntax in ICU's ("[:Lu:]", "{str}", "&&").
        out += '\\';
        out += c;
      } else {
        out += c;
      }
      class_start = false;
      continue;
    }
    switch (c) {
      case '[':
        in_class = true;
        class_start = true;
        out += c;
        break;
      case '.':
        // ICU's dot-all "." takes "\r\n" as one unit and its plain "." also stops at "\r" and
        // other line ends; here "." is one character, any but a line feed unless dot-all.
        out += dot_all ? R"([\x{0}-\x{10FFFF}])" : R"([^\n])";
        break;
      case '$':
        // ICU's "$" also matches before a final "\r", "\r\n", U+0085 or U+2028.
        out += R"((?=\n?\z))";
        break;
      case '^':
        out += R"(\A)";
        break;
      default:
        out += c;
    }
  }
  return out;
}

RegexProbe probe_regex(std::string_view pattern, std::string_view text, bool ignore_case,
                       bool dot_all, int group) {
  auto compiled = compile(pattern, ignore_case, dot_all);
  icu::UnicodeString value;
  RegexProbe probe;
  probe.found = find_group(*compiled, from_utf8(text), group, value, UNLIMITED);
  if (probe.found) probe.group = to_utf8(value);
  return probe;
}

std::string without_accents(std::string_view text) {
  return to_utf8(without_accents_u(from_utf8(text)));
}

std::string clean_field_value(std::string_view text) {
  return to_utf8(clean_value(from_utf8(text), UNLIMITED));
}

std::string normalize_ocr_text(std::string_view text) {
  const icu::UnicodeString input = from_utf8(text);
  icu::UnicodeString result;
  for (int32_t i = 0; i < input.length();) {
    UChar32 c = input.char32At(i);
    i += U16_LENGTH(c);
    switch (c) {
      case 0x00B5:
        c = 0x03BC;
        break;  // micro sign read for μ
      case 0x03D0:
        c = 0x03B2;
        break;  // ϐ
      case 0x03D1:
        c = 0x03B8;
        break;  // ϑ
      case 0x03D5:
        c = 0x03C6;
        break;  // ϕ
      case 0x03F0:
        c = 0x03BA;
        break;  // ϰ
      case 0x03F1:
        c = 0x03C1;
        break;  // ϱ
      case 0x03F2:
        c = 0x03C3;
        break;  // ϲ
      case 0x03F5:
        c = 0x03B5;
        break;  // ϵ
      default:
        break;
    }
    // Spacing Greek accents and breathings (΄ ΅ ᾽ ᾿ ῀ ῁ ῍…῏ ῝…῟ ῭…` ´ ῾): marks, not letters, that
    // would otherwise split a word in two.
    const bool spacing_accent = c == 0x0384 || c == 0x0385 || c == 0x1FBD ||
                                (c >= 0x1FBF && c <= 0x1FC1) || (c >= 0x1FCD && c <= 0x1FCF) ||
                                (c >= 0x1FDD && c <= 0x1FDF) || (c >= 0x1FED && c <= 0x1FEF) ||
                                c == 0x1FFD || c == 0x1FFE;
    if (!spacing_accent) result.append(c);
  }
  // The model reads the colon after "Α.Φ.Μ." as a semicolon on slightly rotated scans, which
  // would hide the tax number from its rule.
  static const auto semicolon_after_tax_label = compile(R"((Α\.?\s*Φ\.?\s*Μ\.?\s*);)", true, false);
  try {
    return to_utf8(replace_all(*semicolon_after_tax_label, result, icu::UnicodeString(u"$1:"),
                               RuleBounds{}.regex_step_limit));
  } catch (const StepLimitReached&) {
    // Only the semicolon repair is lost; the page's text still reaches the rules.
    return to_utf8(result);
  }
}

}  // namespace detail

namespace detail {

std::optional<std::string> read_surname(std::string_view text, const RuleBounds& bounds) {
  if (text.empty()) return std::string();
  const int32_t limit = bounds.regex_step_limit;
  try {
    const icu::UnicodeString searchable = with_long_runs_shortened(
        without_accents_u(from_utf8(text)), bounds.longest_white_space_run);
    const Patterns& p = patterns();

    icu::UnicodeString value;
    if (find_group(*p.surname_field, searchable, 1, value, limit)) {
      value = without_value_ends(nul_to_blank(value), limit);
      {
        UErrorCode status = U_ZERO_ERROR;
        auto gap = matcher(*p.wide_gap, value, limit);
        const bool found = gap->find(status);
        check(status, "regex search failed");
        if (found) value = icu::UnicodeString(value, 0, gap->start(status));
      }
      value = replace_all(*p.letters_not_allowed, value, icu::UnicodeString(), limit);
      // A field was found: its value decides, even when empty.
      return to_utf8(clean_value(value, limit));
    }

    icu::UnicodeString line;
    if (!find_group(*p.candidate_line, searchable, 1, line, limit)) return std::string();
    line = clean_value(line, limit);
    line = replace_all(*p.letters_not_allowed, line, icu::UnicodeString(u" "), limit);
    icu::UnicodeString first_word;
    if (!find_group(*p.word, line, 0, first_word, limit)) return std::string();
    return to_utf8(clean_value(first_word, limit));
  } catch (const StepLimitReached&) {
    return std::nullopt;
  }
}

std::optional<std::string> read_tax_id(std::string_view text, const RuleBounds& bounds) {
  if (text.empty()) return std::string();
  const int32_t limit = bounds.regex_step_limit;
  try {
    const Patterns& p = patterns();
    const icu::UnicodeString searchable = with_long_runs_shortened(
        without_accents_u(from_utf8(text)), bounds.longest_white_space_run);
    icu::UnicodeString captured;
    if (!find_group(*p.tax_number, searchable, 1, captured, limit)) return std::string();
    const std::string digits =
        to_utf8(replace_all(*p.non_digit, captured, icu::UnicodeString(), limit));
    return digits.size() == 9 ? digits : std::string();
  } catch (const StepLimitReached&) {
    return std::nullopt;
  }
}

}  // namespace detail

// Text the rules cannot finish within their bounds reads as text without the field: the
// window never waits on a crafted page, and the user is asked as for any unread declaration.
std::string extract_surname_from_text(std::string_view text) {
  return detail::read_surname(text, detail::RuleBounds{}).value_or(std::string());
}

std::string extract_tax_id_from_text(std::string_view text) {
  return detail::read_tax_id(text, detail::RuleBounds{}).value_or(std::string());
}

}  // namespace velmora::pdf_identity
