// Whom a certified declaration concerns: the candidate's surname and tax number (Α.Φ.Μ.), read
// from the PDF's embedded text or, for a scan, from Greek OCR. The user confirms what is read.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "pdf_identity/ocr.h"
#include "pdf_identity/reading_limits.h"

namespace velmora::pdf_identity {

inline constexpr const char* SOURCE_PDF_TEXT = "pdf_text";
inline constexpr const char* SOURCE_OCR = "ocr";
inline constexpr const char* SOURCE_NONE = "none";

struct CandidateIdentity {
  std::string surname;  // without accents, letter case as read; empty when none was found
  std::string tax_id;   // exactly nine ASCII digits, or empty
  std::string source = SOURCE_NONE;  // SOURCE_PDF_TEXT, SOURCE_OCR or SOURCE_NONE

  bool operator==(const CandidateIdentity&) const = default;
};

// read_declaration's identity: read by the reader program, never throws for what a file holds.
CandidateIdentity extract_candidate_identity(const std::filesystem::path& pdf_path,
                                             const StatusCallback& status = {},
                                             const OcrSettings& ocr_settings = {},
                                             const ReadingLimits& limits = {});

// read_declaration_in_process's identity (tests with their own OCR engine); a PageRenderError
// from the OCR passes through.
CandidateIdentity extract_candidate_identity_in_process(const std::filesystem::path& pdf_path,
                                                        const StatusCallback& status = {},
                                                        const OcrSettings& ocr_settings = {});

// The surname after the label "ΕΠΩΝΥΜΟ" (or on a line starting "ΥΠΟΨΗΦΙΟΣ"), without accents.
std::string extract_surname_from_text(std::string_view text);

// The nine digits after "Α.Φ.Μ.", or empty.
std::string extract_tax_id_from_text(std::string_view text);

}  // namespace velmora::pdf_identity
