// Internals of the identity reading, visible to its tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::pdf_identity::detail {

// How much work the surname and tax-number rules may do on one text. Runs of white space longer
// than `longest_white_space_run` are shortened first, which changes none of their results (see
// text_rules.cpp); each regular-expression operation stops after `regex_step_limit` steps of
// ICU's match engine (a step is on the order of 0.1 ms), and the rule then reads nothing.
// Zero turns either off.
struct RuleBounds {
  int32_t longest_white_space_run = 200;
  int32_t regex_step_limit = 1000;
};

// The rules within `bounds`: what extract_surname_from_text and extract_tax_id_from_text give,
// or nothing when a step limit stopped them.
std::optional<std::string> read_surname(std::string_view text, const RuleBounds& bounds);
std::optional<std::string> read_tax_id(std::string_view text, const RuleBounds& bounds);

// Canonical decomposition without the non-spacing marks (general category Mn). Case, spacing and
// every other character stay as they were.
std::string without_accents(std::string_view text);

// NUL to blank, the leading and trailing runs of blanks and ":;,.-–—" removed, inner runs of
// white space made one blank.
std::string clean_field_value(std::string_view text);

// Every page's text in page order joined by a blank line; empty for an unreadable, locked or
// page-less PDF, or when any page fails.
std::string read_embedded_text(const std::filesystem::path& pdf_path);

// Repairs the Greek OCR model's quirks that would spoil a surname: the micro sign for μ, the
// Greek symbol forms of letters and spacing accent marks (polytonic ones included).
std::string normalize_ocr_text(std::string_view text);

// Rewrites a pattern written in the common notation into ICU syntax with the same meaning:
// "\s" as the full Unicode white space (U+001C–U+001F included), "." as any character (with
// dot-all) or any but a line feed, "^" as the start of the text, "$" as the end or before a
// final line feed, and a class opening "[:" kept literal.
std::string to_icu_pattern(std::string_view pattern, bool dot_all);

// Whether `pattern` (common notation, the flags given) finds a match in `text`, and the match of
// group 1 (or 0). For testing the dialect rules directly.
struct RegexProbe {
  bool found = false;
  std::string group;
};
RegexProbe probe_regex(std::string_view pattern, std::string_view text, bool ignore_case,
                       bool dot_all, int group = 0);

}  // namespace velmora::pdf_identity::detail
