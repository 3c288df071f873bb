// The surname and tax-number rules, and the regular-expression dialect they are written in.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <ostream>
#include <string>

#include "pdf_identity/candidate_identity.h"
#include "pdf_identity/detail.h"

namespace velmora::pdf_identity {
namespace {

using std::string_literals::operator""s;

// ---- The dialect: each rule checked against its written meaning, not against ICU's own.

struct DialectCase {
  // The instantiation below passes no name generator, so googletest numbers the cases and this
  // text, printed through PrintTo, tells which rule failed. It may therefore hold blanks, quotes
  // and symbols.
  const char* rule;
  std::string pattern;
  std::string text;
  bool ignore_case;
  // Lets "." take a line feed too. Without it "Χ(.)Υ" does not match "Χ\nΥ", while a carriage
  // return or U+2028 between the letters still matches.
  bool dot_all;
  bool found;
  // Compared only when a match is expected, so rows with found = false leave it empty.
  std::string group;  // group 1 when the pattern has one, else the whole match
};
// googletest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of DialectCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const DialectCase& c, std::ostream* os) { *os << c.rule; }

class RegexDialect : public ::testing::TestWithParam<DialectCase> {};

TEST_P(RegexDialect, MatchesAsWritten) {
  const auto& c = GetParam();
  // Picks which group to compare. A pattern with no "(" is judged by its whole match, and so is
  // one whose first "(?" stands at byte 0 or 1. Otherwise group 1 is used: in "Χ(.+?)(?=Υ|$)" the
  // first "(?" is at byte 7, since Χ takes two bytes in UTF-8, so the lazy group is compared and
  // not the look-ahead.
  const int group = c.pattern.find('(') != std::string::npos && c.pattern.find("(?") != 0 &&
                            c.pattern.find("(?") != 1
                        ? 1
                        : 0;
  const auto probe = detail::probe_regex(c.pattern, c.text, c.ignore_case, c.dot_all, group);
  EXPECT_EQ(probe.found, c.found) << c.rule;
  if (c.found) {
    // Checked only after an expected match, because a failed probe has no group to compare. This
    // catches a pattern that matches at the wrong place or with the wrong length, which `found`
    // alone would let through.
    EXPECT_EQ(probe.group, c.group) << c.rule;
  }
}

// The line-end rows fix "\n" as the sole line end: "$" matches before one final "\n" but not
// before "\r\n", "\r" or U+2028. An engine that took CR LF as one unit would fail "Χ(.)(.)Υ", as
// the second dot would then use up the Υ. In "greedy gives back", {1,5} first takes "2 34 ", then
// returns "4 " so that the last digit can match, giving "12 34". Literals such as "a\x1c" "b" are
// split because a hex escape would otherwise swallow the following "b".
INSTANTIATE_TEST_SUITE_P(
    Rules, RegexDialect,
    ::testing::Values(
        // "\s": Unicode white space, the information separators and next line included.
        DialectCase{"space", R"(a\sb)", "a b", false, false, true, "a b"},
        DialectCase{"tab", R"(a\sb)", "a\tb", false, false, true, "a\tb"},
        DialectCase{"vertical tab", R"(a\sb)", "a\vb", false, false, true, "a\vb"},
        DialectCase{"form feed", R"(a\sb)", "a\fb", false, false, true, "a\fb"},
        DialectCase{"carriage return", R"(a\sb)", "a\rb", false, false, true, "a\rb"},
        DialectCase{"next line U+0085", R"(a\sb)", "a\u0085b", false, false, true, "a\u0085b"},
        DialectCase{"no-break space", R"(a\sb)", "a\u00a0b", false, false, true, "a\u00a0b"},
        DialectCase{"em space", R"(a\sb)", "a\u2003b", false, false, true, "a\u2003b"},
        DialectCase{"ideographic space", R"(a\sb)", "a\u3000b", false, false, true, "a\u3000b"},
        DialectCase{"line separator", R"(a\sb)", "a\u2028b", false, false, true, "a\u2028b"},
        DialectCase{"paragraph separator", R"(a\sb)", "a\u2029b", false, false, true, "a\u2029b"},
        DialectCase{"file separator U+001C", R"(a\sb)",
                    "a\x1c"
                    "b",
                    false, false, true,
                    "a\x1c"
                    "b"},
        DialectCase{"unit separator U+001F", R"(a\sb)",
                    "a\x1f"
                    "b",
                    false, false, true,
                    "a\x1f"
                    "b"},
        DialectCase{"separators inside a class", R"([\s]+)", "\x1d\x1e", false, false, true,
                    "\x1d\x1e"},
        DialectCase{"zero-width space is not white space", R"(a\sb)", "a\u200bb", false, false,
                    false, ""},
        DialectCase{"byte order mark is not white space", R"(a\sb)", "a\ufeffb", false, false,
                    false, ""},
        // "\D" and "[0-9]".
        DialectCase{"[0-9] is ASCII only", R"([0-9]+)", "\u0663\uff12", false, false, false, ""},
        DialectCase{"\\D takes a letter", R"(\D)", "7x", false, false, true, "x"},
        // Ignore case: simple folding, Greek included, final sigma.
        DialectCase{"Greek lower case", "ΥΠΟΨΗΦΙΟΣ", "υποψηφιοσ", true, false, true, "υποψηφιοσ"},
        DialectCase{"final sigma", "ΥΠΟΨΗΦΙΟΣ", "υποψηφιος", true, false, true, "υποψηφιος"},
        DialectCase{"final sigma in the pattern", "ς", "Σ", true, false, true, "Σ"},
        DialectCase{"micro sign folds to mu", "Μ", "\u00b5", true, false, true, "\u00b5"},
        DialectCase{"accents are not ignored", "ΥΠΟΨΗΦΙΟΣ", "υποψήφιος", true, false, false, ""},
        DialectCase{"case matters without the flag", "ΥΠΟΨΗΦΙΟΣ", "υποψηφιος", false, false, false,
                    ""},
        // "." with and without dot-all.
        DialectCase{"dot-all takes a line feed", "Χ(.)Υ", "Χ\nΥ", false, true, true, "\n"},
        DialectCase{"plain dot stops at a line feed", "Χ(.)Υ", "Χ\nΥ", false, false, false, ""},
        DialectCase{"plain dot takes a carriage return", "Χ(.)Υ", "Χ\rΥ", false, false, true, "\r"},
        DialectCase{"plain dot takes U+2028", "Χ(.)Υ", "Χ\u2028Υ", false, false, true, "\u2028"},
        DialectCase{"dot-all takes CR and LF one at a time", "Χ(.)(.)Υ", "Χ\r\nΥ", false, true,
                    true, "\r"},
        // "^" and "$": the whole text, no multi-line mode.
        DialectCase{"$ at the end", "Α$", "ΒΑ", false, false, true, "Α"},
        DialectCase{"$ before a final line feed", "Α$", "Α\n", false, false, true, "Α"},
        DialectCase{"$ not before a final CR LF", "Α$", "Α\r\n", false, false, false, ""},
        DialectCase{"$ not before a final CR", "Α$", "Α\r", false, false, false, ""},
        DialectCase{"$ not before a final U+2028", "Α$", "Α\u2028", false, false, false, ""},
        DialectCase{"$ not before an inner line feed", "Α$", "Α\nΒ", false, false, false, ""},
        DialectCase{"$ not before two final line feeds", "Α$", "Α\n\n", false, false, false, ""},
        DialectCase{"^ only at the start", "^Α", "Β\nΑ", false, false, false, ""},
        // Lazy quantifier, look-ahead, leftmost match, ordered alternatives.
        DialectCase{"lazy up to the look-ahead", "Χ(.+?)(?=Υ|$)", "Χ12Υ34Υ", false, true, true,
                    "12"},
        DialectCase{"lazy up to the end", "Χ(.+?)(?=Υ|$)", "Χ1234\n", false, true, true, "1234"},
        DialectCase{"look-ahead consumes nothing", "(Α)(?=Β)", "ΑΒ", false, false, true, "Α"},
        DialectCase{"alternatives in order", "(ΑΒ|Α)", "ΑΒ", false, false, true, "ΑΒ"},
        DialectCase{"greedy gives back", "([0-9][0-9 ]{1,5}[0-9])", "12 34 x", false, false, true,
                    "12 34"},
        // Class syntax read as plain characters.
        DialectCase{"[: is a colon", R"(Α([:\-]))", "Α:", false, false, true, ":"},
        DialectCase{"[: is not a property", R"(Α([:\-]))", "ΑL", false, false, false, ""}));

// ---- Accents and cleaning.

struct TextCase {
  // Shared by the accent, cleaning and OCR repair suites below. The input also serves as the
  // printed name of a failing case.
  std::string input;
  std::string expected;
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.input; }

class WithoutAccents : public ::testing::TestWithParam<TextCase> {};
// The removal must not alter other characters. A no-break space, a tab and the micro sign come
// back unchanged, which a compatibility normalization would not do: it turns the no-break space
// into a blank and the micro sign into μ.
TEST_P(WithoutAccents, RemovesOnlyNonSpacingMarks) {
  EXPECT_EQ(detail::without_accents(GetParam().input), GetParam().expected);
}
// The rows cover both ways an accent can be stored: inside one code point, as in "Ό", and as a
// separate U+0301 after the letter. Breathings, the iota subscript and the dialytika go as well,
// so "Ἡλίας ᾳ" becomes "Ηλιας α".
INSTANTIATE_TEST_SUITE_P(Cases, WithoutAccents,
                         ::testing::Values(TextCase{"Παπαδόπουλος", "Παπαδοπουλος"},
                                           TextCase{"ΠΑΠΑΔΌΠΟΥΛΟΣ", "ΠΑΠΑΔΟΠΟΥΛΟΣ"},
                                           TextCase{"ΝΙΚΟΛΑΪΔΗΣ", "ΝΙΚΟΛΑΙΔΗΣ"},
                                           TextCase{"πρωτεΐνη ΐ ΰ", "πρωτεινη ι υ"},
                                           TextCase{"Ἡλίας ᾳ", "Ηλιας α"},
                                           TextCase{"ΠΑΠΑΔΟ\u0301ΠΟΥΛΟΣ", "ΠΑΠΑΔΟΠΟΥΛΟΣ"},
                                           TextCase{"Crème brûlée", "Creme brulee"},
                                           TextCase{"  a\tB \u00a0\u00b5;", "  a\tB \u00a0\u00b5;"},
                                           TextCase{"", ""}));

class CleanFieldValue : public ::testing::TestWithParam<TextCase> {};
// Punctuation is trimmed at the ends alone. "Α-Β. Γ" keeps its inner hyphen and full stop, while a
// value made up of nothing but punctuation and blanks becomes empty.
TEST_P(CleanFieldValue, TrimsPunctuationAndSquashesSpace) {
  EXPECT_EQ(detail::clean_field_value(GetParam().input), GetParam().expected);
}
// NUL counts as white space here: "\0Α\0Β\0" loses the outer two and keeps one blank between the
// letters. The `s` suffix is needed, since a std::string built from a plain literal would stop at
// the first NUL and the case would test an empty input.
INSTANTIATE_TEST_SUITE_P(Cases, CleanFieldValue,
                         ::testing::Values(TextCase{"  : ΠΑΠΑΔΟΠΟΥΛΟΣ ;,. ", "ΠΑΠΑΔΟΠΟΥΛΟΣ"},
                                           TextCase{"–— Α   Β —\n", "Α Β"},
                                           TextCase{"\0Α\0Β\0"s, "Α Β"},
                                           TextCase{"Α\u00a0\u2003Β", "Α Β"},
                                           TextCase{"Α\x1c\x1f"
                                                    "Β",
                                                    "Α Β"},
                                           TextCase{"\u0085Α\u2028", "Α"},
                                           TextCase{"Α-Β. Γ", "Α-Β. Γ"}, TextCase{" .:;,-–— ", ""},
                                           TextCase{"", ""}));

// ---- Surname.

struct SurnameCase {
  const char* name;
  std::string text;
  // Accents are gone but the case of the text is kept: "Παπαδόπουλος" is expected as
  // "Παπαδοπουλος", not in capitals. Empty means that no surname is read.
  std::string surname;
};
void PrintTo(const SurnameCase& c, std::ostream* os) { *os << c.name; }

class SurnameRule : public ::testing::TestWithParam<SurnameCase> {};
TEST_P(SurnameRule, ReadsTheSurname) {
  EXPECT_EQ(extract_surname_from_text(GetParam().text), GetParam().surname) << GetParam().name;
}

// Two pairs of rows mark the edges of the rule. A single line feed joins "ΒΛΑΧΟΥ" and "ΔΗΜΟΥ" into
// one value, but a blank before that line feed makes a gap that ends it. A surname label followed
// by underscores has a value that cleans to nothing, so the answer is empty and the candidate line
// is not tried; a label at the very end of the text has no value at all, so the candidate line is
// used. That line yields just its first word, "ΠΑΠΑΔΟΠΟΥΛΟΣ" of "ΠΑΠΑΔΟΠΟΥΛΟΣ ΓΕΩΡΓΙΟΣ".
INSTANTIATE_TEST_SUITE_P(
    Cases, SurnameRule,
    ::testing::Values(
        SurnameCase{"accents removed, case kept", "Επώνυμο: Παπαδόπουλος\nΌνομα: Γιώργος",
                    "Παπαδοπουλος"},
        SurnameCase{"one line with the candidate word",
                    "ΕΠΩΝΥΜΟ ΥΠΟΨΗΦΙΟΥ: ΠΑΠΑΔΟΠΟΥΛΟΣ ΟΝΟΜΑ: ΓΕΩΡΓΙΟΣ", "ΠΑΠΑΔΟΠΟΥΛΟΣ"},
        SurnameCase{"a label without a colon does not end the value",
                    "ΕΠΩΝΥΜΟ ΠΑΠΑΔΟΠΟΥΛΟΣ ΟΝΟΜΑ ΓΕΩΡΓΙΟΣ", "ΠΑΠΑΔΟΠΟΥΛΟΣ ΟΝΟΜΑ ΓΕΩΡΓΙΟΣ"},
        SurnameCase{"a wide gap ends the value", "ΕΠΩΝΥΜΟ: ΠΑΠΑΔΟΠΟΥΛΟΣ    ΓΕΩΡΓΙΟΣ",
                    "ΠΑΠΑΔΟΠΟΥΛΟΣ"},
        SurnameCase{"a lone line feed joins the lines", "ΕΠΩΝΥΜΟ: ΒΛΑΧΟΥ\nΔΗΜΟΥ", "ΒΛΑΧΟΥ ΔΗΜΟΥ"},
        SurnameCase{"a line feed beside a blank is a wide gap", "ΕΠΩΝΥΜΟ: ΒΛΑΧΟΥ \nΔΗΜΟΥ",
                    "ΒΛΑΧΟΥ"},
        SurnameCase{"a blank line ends the value", "ΕΠΩΝΥΜΟ: ΒΛΑΧΟΥ\n\nΔΗΜΟΥ", "ΒΛΑΧΟΥ"},
        SurnameCase{"a blank line with blanks in it ends the value", "ΕΠΩΝΥΜΟ: ΒΛΑΧΟΥ\n \t\nΔΗΜΟΥ",
                    "ΒΛΑΧΟΥ"},
        SurnameCase{"the value on the next line", "ΕΠΩΝΥΜΟ:\nΟΙΚΟΝΟΜΟΥ\nΟΝΟΜΑ: ΕΛΕΝΗ", "ΟΙΚΟΝΟΜΟΥ"},
        SurnameCase{"physical layout columns",
                    "ΕΠΩΝΥΜΟ:              ΒΛΑΧΟΥ-ΜΑΚΡΗ                    ΟΝΟΜΑ:    ΕΙΡΗΝΗ",
                    "ΒΛΑΧΟΥ-ΜΑΚΡΗ"},
        SurnameCase{"digits and punctuation disappear",
                    "ΕΠΩΝΥΜΟ: ΠΑΠΑ(12)ΔΟ.ΠΟΥ_ΛΟΣ/:", "ΠΑΠΑΔΟΠΟΥΛΟΣ"},
        SurnameCase{"hyphen of a double surname stays", "ΕΠΩΝΥΜΟ: ΒΛΑΧΟΥ-ΔΗΜΟΥ ΟΝΟΜΑ: ΜΑΡΙΑ",
                    "ΒΛΑΧΟΥ-ΔΗΜΟΥ"},
        SurnameCase{"apostrophes stay", "ΕΠΩΝΥΜΟ: ΝΤ'ΑΛΕΣΙΟ Ο’ΝΙΛ ΟΝΟΜΑ: Χ", "ΝΤ'ΑΛΕΣΙΟ Ο’ΝΙΛ"},
        SurnameCase{"a dash around the labels", "ΕΠΩΝΥΜΟ - ΠΑΠΑΣ - ΟΝΟΜΑ - ΓΙΑΝΝΗΣ", "ΠΑΠΑΣ"},
        SurnameCase{"underscores only: empty, candidate line not tried",
                    "ΕΠΩΝΥΜΟ: ________ ΟΝΟΜΑ: ________\nΥΠΟΨΗΦΙΟΣ: ΠΑΠΑΔΟΠΟΥΛΟΣ", ""},
        SurnameCase{"no word boundary before the label", "ΟΝΟΜΑΤΕΠΩΝΥΜΟ: ΓΕΩΡΓΙΟΣ ΠΑΠΑΔΟΠΟΥΛΟΣ\n",
                    "ΓΕΩΡΓΙΟΣ ΠΑΠΑΔΟΠΟΥΛΟΣ"},
        SurnameCase{"the first label decides", "ΕΠΩΝΥΜΟ: ΑΛΦΑ\n\nΕΠΩΝΥΜΟ: ΒΗΤΑ", "ΑΛΦΑ"},
        SurnameCase{"tax-number label ends the value", "ΕΠΩΝΥΜΟ: ΠΑΠΑΣ Α.Φ.Μ.: 123456789", "ΠΑΠΑΣ"},
        SurnameCase{"tax-number label without dots", "ΕΠΩΝΥΜΟ: ΠΑΠΑΣ ΑΦΜ: 123456789", "ΠΑΠΑΣ"},
        SurnameCase{"Latin e-mail label in small letters", "ΕΠΩΝΥΜΟ: ΠΑΠΑΣ e-mail: a@b.gr",
                    "ΠΑΠΑΣ"},
        SurnameCase{"short birth-date label", "ΕΠΩΝΥΜΟ: ΠΑΠΑΣ\nΗμερ. Γέννησης: 01/02/2000",
                    "ΠΑΠΑΣ"},
        SurnameCase{"father's name label", "Επώνυμο: Παππάς Όνομα πατέρα: Νίκος", "Παππας"},
        SurnameCase{"information separators are white space", "ΕΠΩΝΥΜΟ:\x1cΠΑΠΑΣ\x1cΟΝΟΜΑ: ΓΙΑΝΝΗΣ",
                    "ΠΑΠΑΣ"},
        SurnameCase{"no-break spaces are white space", "ΕΠΩΝΥΜΟ:\u00a0ΠΑΠΑΣ\u00a0ΟΝΟΜΑ: ΓΙΑΝΝΗΣ",
                    "ΠΑΠΑΣ"},
        SurnameCase{"carriage return line ends", "ΕΠΩΝΥΜΟ: ΠΑΠΑΣ\r\n\r\nΟΝΟΜΑ: ΓΙΑΝΝΗΣ", "ΠΑΠΑΣ"},
        SurnameCase{"NUL becomes a blank", "ΕΠΩΝΥΜΟ: ΠΑΠΑ\0ΣΤΕΡΓΙΟΥ\n"s, "ΠΑΠΑ ΣΤΕΡΓΙΟΥ"},
        SurnameCase{"small letters and final sigma in the value", "επωνυμο: παπαδοπουλος",
                    "παπαδοπουλος"},
        SurnameCase{"candidate line, surname alone",
                    "Δήλωση\nΥΠΟΨΗΦΙΟΣ: ΠΑΠΑΔΟΠΟΥΛΟΣ ΓΕΩΡΓΙΟΣ | Α.Φ.Μ. 123456789", "ΠΑΠΑΔΟΠΟΥΛΟΣ"},
        SurnameCase{"candidate line at the very start", "ΥΠΟΨΗΦΙΟΣ - ΠΑΠΑΣ", "ΠΑΠΑΣ"},
        SurnameCase{"candidate words after other text give nothing",
                    "Στοιχεία ΥΠΟΨΗΦΙΟΣ: ΠΑΠΑΔΟΠΟΥΛΟΣ ΓΕΩΡΓΙΟΣ", ""},
        SurnameCase{"candidate label in small letters, accent and final sigma",
                    "Κείμενο\n  υποψήφιος: Παπαδόπουλος Γιώργος", "Παπαδοπουλος"},
        SurnameCase{"candidate line with a leading non-letter", "ΥΠΟΨΗΦΙΟΣ: 12 ΠΑΠΑΣ ΓΙΑΝΝΗΣ",
                    "ΠΑΠΑΣ"},
        SurnameCase{"candidate line of symbols only", "ΥΠΟΨΗΦΙΟΣ: 12/34 ***", ""},
        SurnameCase{"a final label without value falls to the candidate line",
                    "ΥΠΟΨΗΦΙΟΣ: ΠΑΠΑΣ\nΕΠΩΝΥΜΟ", "ΠΑΠΑΣ"},
        SurnameCase{"no labels", "Υπεύθυνη δήλωση χωρίς στοιχεία", ""},
        SurnameCase{"empty text", "", ""}));

// ---- Tax number.

struct TaxCase {
  const char* name;
  std::string text;
  // Either nine ASCII digits with the separators removed, or empty. A number of another length is
  // refused, not cut or padded.
  std::string tax_id;
};
void PrintTo(const TaxCase& c, std::ostream* os) { *os << c.name; }

class TaxIdRule : public ::testing::TestWithParam<TaxCase> {};
TEST_P(TaxIdRule, ReadsNineDigits) {
  EXPECT_EQ(extract_tax_id_from_text(GetParam().text), GetParam().tax_id) << GetParam().name;
}

// The first label followed by digits decides, even when its number is then refused: ten digits
// followed by a valid second number give nothing, whereas "Α.Φ.Μ.: -" is passed over for the next
// label. "123456789 12" fails because the capture runs on over the blank and holds eleven digits.
// One digit per box needs 17 characters with its blanks, against 11 for "123 456 789", and goes
// past what the rule captures. The semicolon after the label is refused here because
// normalize_ocr_text repairs it beforehand.
INSTANTIATE_TEST_SUITE_P(
    Cases, TaxIdRule,
    ::testing::Values(
        TaxCase{"groups of three with blanks", "Α.Φ.Μ.: 123 456 789", "123456789"},
        TaxCase{"groups of three with dots", "Α.Φ.Μ.: 123.456.789", "123456789"},
        TaxCase{"hyphens", "Α.Φ.Μ. - 123-456-789", "123456789"},
        TaxCase{"no dots, no colon", "ΑΦΜ 045123987", "045123987"},
        TaxCase{"touching its label", "Α.Φ.Μ.:111222333", "111222333"},
        TaxCase{"blanks inside the label", "Α. Φ. Μ.: 123 456 789", "123456789"},
        TaxCase{"small letters", "α.φ.μ.: 123 456 789", "123456789"},
        TaxCase{"accented label", "Ά.Φ.Μ.: 123456789", "123456789"},
        TaxCase{"no-break spaces", "Α.Φ.Μ.:\u00a0123\u00a0456\u00a0789", "123456789"},
        TaxCase{"information separators",
                "Α.Φ.Μ.:\x1c"
                "123\x1f"
                "456\x1e"
                "789",
                "123456789"},
        TaxCase{"on the next line", "Α.Φ.Μ.:\n123456789", "123456789"},
        TaxCase{"ten digits", "Α.Φ.Μ.: 1234567890", ""},
        TaxCase{"eight digits", "Α.Φ.Μ.: 12345678 ΑΔΤ", ""},
        TaxCase{"further digits are taken too", "Α.Φ.Μ.: 123456789 12", ""},
        TaxCase{"one digit per box is too long to capture", "Α.Φ.Μ. 1 2 3 4 5 6 7 8 9", ""},
        TaxCase{"Latin label is not found", "A.F.M.: 123456789", ""},
        TaxCase{"Latin look-alike letters are not found", "A.Φ.M.: 123456789", ""},
        TaxCase{"other digits are not ASCII digits",
                "Α.Φ.Μ.: \u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669", ""},
        TaxCase{"the first match decides", "Α.Φ.Μ.: 1234567890\nΑ.Φ.Μ.: 123456789", ""},
        TaxCase{"a label without digits is passed over", "Α.Φ.Μ.: -\nΑΦΜ: 998877665", "998877665"},
        TaxCase{"a semicolon is not a colon", "Α.Φ.Μ.; 123 456 789", ""},
        TaxCase{"no label", "123456789", ""}, TaxCase{"empty text", "", ""}));

// ---- Bounded work: long runs of white space, as a wide page in physical layout or a crafted
// PDF gives them, read as the rules read them, and quickly.

enum class Rule { surname, tax_id };

struct LongRun {
  const char* name;
  Rule rule;
  // A function and not a finished text, so that the two tests below can build the same shape with
  // 20,000 and with 400 characters. As it is a plain function pointer, the lambdas in the table
  // cannot capture anything.
  std::string (*make)(int run);
  // Holds for both run lengths, so a new shape must have an answer that does not change between
  // 400 and 20,000.
  std::string expected;
};
void PrintTo(const LongRun& c, std::ostream* os) { *os << c.name; }

// The count is of units, not characters: the rows with " \t" and " \r" pass n / 2 to get a run of
// n characters.
std::string repeated(const std::string& unit, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += unit;
  return out;
}

// Unlike the extract functions, this keeps two outcomes apart: an empty string means that the rule
// ran to its end and found no value, std::nullopt that the step limit stopped it.
std::optional<std::string> read(Rule rule, const std::string& text,
                                const detail::RuleBounds& bounds) {
  return rule == Rule::surname ? detail::read_surname(text, bounds)
                               : detail::read_tax_id(text, bounds);
}

class LongRuns : public ::testing::TestWithParam<LongRun> {};

// The line of 20,000 blanks: the answer the rules give, with no timing asserted (the time is in
// bench/pdf_identity/text_rules_bench; the test's timeout is the backstop).
TEST_P(LongRuns, OfTwentyThousandReadAsTheRulesSay) {
  const auto& c = GetParam();
  const std::string text = c.make(20000);
  // Goes through the public functions, which take no bounds from the caller, so the run is read as
  // a real document would be.
  const std::string got =
      c.rule == Rule::surname ? extract_surname_from_text(text) : extract_tax_id_from_text(text);
  EXPECT_EQ(got, c.expected);
}

// Shortening the runs changes nothing: the rules without any bound (affordable on a run of
// 400) read the same as with them.
TEST_P(LongRuns, ReadTheSameWithoutBounds) {
  const auto& c = GetParam();
  const std::string text = c.make(400);
  // Zero switches a bound off: the first member is the one for shortening runs, the second the
  // regular expression's step limit.
  const detail::RuleBounds unbounded{0, 0};
  // The expected value is wrapped in an optional so that rows expecting "" demand a finished
  // reading. A reading stopped at the step limit would give std::nullopt and fail.
  EXPECT_EQ(read(c.rule, text, unbounded), std::optional<std::string>(c.expected));
  EXPECT_EQ(read(c.rule, text, detail::RuleBounds{}), std::optional<std::string>(c.expected));
}

// Several shapes would change their answer if a run were shortened carelessly. The name 20,000
// blanks after "12" must stay out of the candidate line's reach, or "ΠΑΠΑΣ" would be read. The
// line feed at the end of a run has to survive, since "ΥΠΟΨΗΦΙΟΣ" counts only at the start of a
// line. The run between "123" and "456789" must not shrink to a gap that a tax number may hold, or
// the two parts would join into nine digits.
INSTANTIATE_TEST_SUITE_P(
    Shapes, LongRuns,
    ::testing::Values(
        LongRun{"blanks then another word", Rule::surname,
                [](int n) { return "ΕΠΩΝΥΜΟ: ΠΑΠΑΔΟΠΟΥΛΟΣ" + std::string(n, ' ') + "ΓΕΩΡΓΙΟΣ\n"; },
                "ΠΑΠΑΔΟΠΟΥΛΟΣ"},
        LongRun{"blanks then the next label", Rule::surname,
                [](int n) {
                  return "ΕΠΩΝΥΜΟ: ΠΑΠΑΔΟΠΟΥΛΟΣ" + std::string(n, ' ') + "ΟΝΟΜΑ: ΓΕΩΡΓΙΟΣ\n";
                },
                "ΠΑΠΑΔΟΠΟΥΛΟΣ"},
        LongRun{"blanks between label and value", Rule::surname,
                [](int n) { return "ΕΠΩΝΥΜΟ:" + std::string(n, ' ') + "ΠΑΠΑΔΟΠΟΥΛΟΣ\n"; },
                "ΠΑΠΑΔΟΠΟΥΛΟΣ"},
        LongRun{"blanks and tabs", Rule::surname,
                [](int n) { return "ΕΠΩΝΥΜΟ: Χ" + repeated(" \t", n / 2) + "Ψ\n"; }, "Χ"},
        LongRun{"blanks and carriage returns", Rule::surname,
                [](int n) { return "ΕΠΩΝΥΜΟ: Χ" + repeated(" \r", n / 2) + "Ψ\n"; }, "Χ"},
        LongRun{"a blank line after the run", Rule::surname,
                [](int n) { return "ΕΠΩΝΥΜΟ: Α" + std::string(n, ' ') + "\n\nΒ"; }, "Α"},
        LongRun{"a label split by the run", Rule::surname,
                [](int n) { return "ΕΠΩΝΥΜΟ: ΠΑΠΑΣ ΟΝΟΜΑ" + std::string(n, ' ') + "ΠΑΤΕΡΑ: Χ"; },
                "ΠΑΠΑΣ"},
        LongRun{"candidate line with a run after the first word", Rule::surname,
                [](int n) { return "ΥΠΟΨΗΦΙΟΣ: Α" + std::string(n, ' ') + "Β\n"; }, "Α"},
        LongRun{"digits, then the name past the candidate line's 160 characters", Rule::surname,
                [](int n) { return "ΥΠΟΨΗΦΙΟΣ: 12" + std::string(n, ' ') + "ΠΑΠΑΣ\n"; }, ""},
        LongRun{"a line feed deep in the run starts the candidate line", Rule::surname,
                [](int n) { return "Στοιχεία" + std::string(n, ' ') + "\nΥΠΟΨΗΦΙΟΣ: ΠΑΠΑΣ\n"; },
                "ΠΑΠΑΣ"},
        LongRun{"the run's last character begins the candidate value", Rule::surname,
                [](int n) { return "ΥΠΟΨΗΦΙΟΣ:" + std::string(n, '\n') + " Χ\n"; }, "Χ"},
        LongRun{"tax label, blanks, no number", Rule::tax_id,
                [](int n) { return "Α.Φ.Μ.:" + std::string(n, ' ') + "Χ\n"; }, ""},
        LongRun{"tax label, blanks, number", Rule::tax_id,
                [](int n) { return "Α.Φ.Μ.:" + std::string(n, ' ') + "123456789\n"; }, "123456789"},
        LongRun{"tax label, line feeds, no number", Rule::tax_id,
                [](int n) { return "Α.Φ.Μ." + std::string(n, '\n') + "Χ"; }, ""},
        LongRun{"tax label, carriage returns, no number", Rule::tax_id,
                [](int n) { return "Α.Φ.Μ." + std::string(n, '\r') + "Χ"; }, ""},
        LongRun{"tax label, line feeds, number", Rule::tax_id,
                [](int n) { return "Α.Φ.Μ.:" + std::string(n, '\n') + "123456789"; }, "123456789"},
        LongRun{"a run inside the number breaks it", Rule::tax_id,
                [](int n) { return "Α.Φ.Μ.: 123" + std::string(n, ' ') + "456789"; }, ""}),
    [](const ::testing::TestParamInfo<LongRun>& info) {
      // googletest accepts only letters, digits and underscores in a test name, so every other
      // character becomes "_": "tax label, blanks, number" turns into "tax_label__blanks__number".
      // Names must stay distinct after this, because duplicates are rejected when the tests are
      // registered.
      std::string name;
      for (const char* c = info.param.name; *c != '\0'; ++c) {
        // The cast matters because std::isalnum is undefined for negative values, which a plain
        // char can hold for bytes outside ASCII.
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      }
      return name;
    });

// Without the shortening, the step limit alone stops the rules on the 20,000-blank line (a
// minute of work unbounded): nothing is read, and the call returns.
TEST(RuleBounds, TheStepLimitAloneStopsTheTwentyThousandBlankLine) {
  const std::string text = "ΕΠΩΝΥΜΟ: ΠΑΠΑΔΟΠΟΥΛΟΣ" + std::string(20000, ' ') + "ΓΕΩΡΓΙΟΣ\n";
  // Takes the step limit from a default RuleBounds, so the test follows the limit in use if that
  // is changed.
  const detail::RuleBounds step_limit_only{0, detail::RuleBounds{}.regex_step_limit};
  // The same text reads as "ΠΑΠΑΔΟΠΟΥΛΟΣ" in the first LongRuns shape, where the run is shortened.
  // Here std::nullopt shows that the search was cut off, not that the label was missing.
  EXPECT_EQ(detail::read_surname(text, step_limit_only), std::nullopt);
}

// Runs too short to be shortened, but many (a gap of 160 blanks, 300 times): past the step
// limit, so the text reads as one without the field instead of holding the window.
TEST(RuleBounds, ManyWideGapsReadNothing) {
  // 300 gaps of 160 blanks, each followed by one letter, make about 48,300 characters, although no
  // single run is long.
  const std::string text = "ΕΠΩΝΥΜΟ: Α" + repeated(std::string(160, ' ') + "Β", 300) + "\n";
  EXPECT_EQ(detail::read_surname(text, detail::RuleBounds{}), std::nullopt);
  // The public function turns the stopped reading into an empty string, so its callers see no
  // difference from a text without a surname.
  EXPECT_EQ(extract_surname_from_text(text), "");
  // The same shape, short enough, is read within the limit.
  const std::string short_text = "ΕΠΩΝΥΜΟ: Α" + repeated(std::string(160, ' ') + "Β", 3) + "\n";
  // With three gaps, about 483 characters, the first wide gap ends the value after "Α". This shows
  // that the empty answer above comes from the amount of work and not from the shape of the text.
  EXPECT_EQ(extract_surname_from_text(short_text), "Α");
}

// ---- The OCR quirks repaired before the rules run.

class OcrNormalisation : public ::testing::TestWithParam<TextCase> {};
// Checks the repair alone. It does not remove ordinary accents: "Σαμαράς" and "Ἡλιόπουλος" keep
// theirs, which are left to the surname rule.
TEST_P(OcrNormalisation, KeepsSurnamesWhole) {
  EXPECT_EQ(detail::normalize_ocr_text(GetParam().input), GetParam().expected);
}
// A semicolon becomes a colon only after the tax label, with the blanks around it kept, as in "ΑΦΜ
// ; 123". Elsewhere it is the Greek question mark, so "Τι; Πού;" must pass unchanged. Accent signs
// standing alone are dropped, which closes "ΟΙ΄ΚΟΝΟΜΟΥ" into one word, and variant letter forms
// such as "ϐ" and "ϑ" become the plain letters.
INSTANTIATE_TEST_SUITE_P(
    Cases, OcrNormalisation,
    ::testing::Values(TextCase{"Σα\u00b5αράς", "Σαμαράς"}, TextCase{"ΟΙ΄ΚΟΝΟΜΟΥ", "ΟΙΚΟΝΟΜΟΥ"},
                      TextCase{"᾿Ηλίας ῾Ρόδος", "Ηλίας Ρόδος"},
                      TextCase{"ϐ ϑ ϕ ϰ ϱ ϲ ϵ", "β θ φ κ ρ σ ε"},
                      TextCase{"ΕΠΩΝΥΜΟ: Ἡλιόπουλος\n", "ΕΠΩΝΥΜΟ: Ἡλιόπουλος\n"},
                      TextCase{"Α.Φ.Μ.; 123 456 789", "Α.Φ.Μ.: 123 456 789"},
                      TextCase{"ΑΦΜ ; 123", "ΑΦΜ : 123"}, TextCase{"Τι; Πού;", "Τι; Πού;"}));

TEST(OcrNormalisation, PolytonicAndMicroSignSurnamesComeOutPlain) {
  // Runs the two steps in the order that OCR text needs. The repair leaves "Ἡ" and "ό" as they
  // are, and the surname rule then strips the breathing and the accent.
  EXPECT_EQ(extract_surname_from_text(detail::normalize_ocr_text("ΕΠΩΝΥΜΟ: Ἡλιόπουλος")),
            "Ηλιοπουλος");
  // Needs both steps: the repair turns the micro sign into the letter μ, which accent removal
  // alone would leave in place, and the surname rule then reduces "ᾶ" to "α".
  EXPECT_EQ(extract_surname_from_text(detail::normalize_ocr_text("Επώνυμο: Σα\u00b5αρᾶς")),
            "Σαμαρας");
}

}  // namespace
}  // namespace velmora::pdf_identity
