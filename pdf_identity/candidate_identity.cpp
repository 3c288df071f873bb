#include "pdf_identity/candidate_identity.h"

#include "pdf_identity/detail.h"

namespace velmora::pdf_identity {

CandidateIdentity extract_candidate_identity(const std::filesystem::path& pdf_path,
                                             const StatusCallback& status,
                                             const OcrSettings& ocr_settings) {
  const std::string text = detail::read_embedded_text(pdf_path);
  std::string surname = extract_surname_from_text(text);
  const std::string text_tax_id = extract_tax_id_from_text(text);
  if (!surname.empty()) return {surname, text_tax_id, SOURCE_PDF_TEXT};

  if (status) status("Το PDF δεν έχει αναγνώσιμο κείμενο. Εκτέλεση τοπικού ελληνικού OCR…");
  const std::string ocr_text = read_with_ocr(pdf_path, status, ocr_settings);
  std::string tax_id = extract_tax_id_from_text(ocr_text);
  if (tax_id.empty()) tax_id = text_tax_id;
  return {extract_surname_from_text(ocr_text), tax_id, ocr_text.empty() ? SOURCE_NONE : SOURCE_OCR};
}

}  // namespace velmora::pdf_identity
