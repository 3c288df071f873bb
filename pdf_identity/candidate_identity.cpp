/*
 * Narrows a whole declaration reading to the person it concerns: each function runs its matching
 * reader once and keeps the identity, dropping the type guessed from the same text.
 */
#include "pdf_identity/candidate_identity.h"

#include "pdf_identity/declaration_reading.h"

namespace velmora::pdf_identity {

CandidateIdentity extract_candidate_identity(const std::filesystem::path& pdf_path,
                                             const StatusCallback& status,
                                             const OcrSettings& ocr_settings,
                                             const ReadingLimits& limits) {
  return read_declaration(pdf_path, status, ocr_settings, limits).identity;
}

CandidateIdentity extract_candidate_identity_in_process(const std::filesystem::path& pdf_path,
                                                        const StatusCallback& status,
                                                        const OcrSettings& ocr_settings) {
  // No limits are passed, so the page and text bounds are the defaults of ReadingLimits.
  return read_declaration_in_process(pdf_path, status, ocr_settings).identity;
}

}  // namespace velmora::pdf_identity
