#include "pdf_identity/declaration_reading.h"

#include <unicode/unistr.h>

#include "pdf_identity/detail.h"

namespace velmora::pdf_identity {

namespace {

// Upper case without accents, white space made single blanks, and the Latin capitals that OCR
// and careless typing put for their Greek look-alikes read as Greek.
std::u16string folded(std::string_view text) {
  icu::UnicodeString upper =
      icu::UnicodeString::fromUTF8(detail::without_accents(detail::normalize_ocr_text(text)));
  upper.toUpper();
  std::u16string out;
  out.reserve(static_cast<std::size_t>(upper.length()));
  bool blank = false;
  static const std::u16string latin = u"ABEHIKMNOPTXYZ";
  static const std::u16string greek = u"ΑΒΕΗΙΚΜΝΟΡΤΧΥΖ";
  for (int32_t i = 0; i < upper.length(); ++i) {
    char16_t c = upper.charAt(i);
    if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == 0xA0) {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out.push_back(u' ');
    blank = false;
    if (const std::size_t at = latin.find(c); at != std::u16string::npos) c = greek[at];
    out.push_back(c);
  }
  return out;
}

// Whether `adjective` (its stem) stands before a word for lessons or training: "θεωρητικών
// μαθημάτων", "πρακτικής εκπαίδευσης". The stem alone would also match "πρακτική εξέταση".
bool names_lessons(const std::u16string& text, const std::u16string& stem) {
  static const std::u16string lessons[] = {u"ΜΑΘΗΜΑ", u"ΕΚΠΑΙΔΕΥΣ", u"ΚΑΤΑΡΤΙΣ", u"ΔΙΔΑΣΚΑΛΙ"};
  for (std::size_t at = text.find(stem); at != std::u16string::npos; at = text.find(stem, at + 1)) {
    if (at > 0 && text[at - 1] != u' ' && text[at - 1] != u'(') continue;  // inside a word
    const std::size_t word_end = text.find(u' ', at);
    if (word_end == std::u16string::npos) break;
    const std::u16string next = text.substr(word_end + 1, 12);
    for (const std::u16string& word : lessons)
      if (next.starts_with(word)) return true;
  }
  return false;
}

}  // namespace

std::string guess_declaration_type(std::string_view text) {
  const std::u16string words = folded(text);
  const bool theory = names_lessons(words, u"ΘΕΩΡΗΤΙΚ");
  const bool practice = names_lessons(words, u"ΠΡΑΚΤΙΚ");
  if (theory == practice) return {};
  return theory ? TYPE_THEORY : TYPE_PRACTICE;
}

DeclarationReading read_declaration(const std::filesystem::path& pdf_path,
                                    const StatusCallback& status, const OcrSettings& ocr_settings) {
  const std::string text = detail::read_embedded_text(pdf_path);
  std::string surname = extract_surname_from_text(text);
  const std::string text_tax_id = extract_tax_id_from_text(text);
  if (!surname.empty())
    return {{surname, text_tax_id, SOURCE_PDF_TEXT}, guess_declaration_type(text)};

  if (status) status("Το PDF δεν έχει αναγνώσιμο κείμενο. Εκτέλεση τοπικού ελληνικού OCR…");
  const std::string ocr_text = read_with_ocr(pdf_path, status, ocr_settings);
  std::string tax_id = extract_tax_id_from_text(ocr_text);
  if (tax_id.empty()) tax_id = text_tax_id;
  std::string type = guess_declaration_type(ocr_text);
  if (type.empty()) type = guess_declaration_type(text);
  return {
      {extract_surname_from_text(ocr_text), tax_id, ocr_text.empty() ? SOURCE_NONE : SOURCE_OCR},
      type};
}

}  // namespace velmora::pdf_identity
