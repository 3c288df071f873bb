// What a declaration says before it is certified: whom it concerns and, when its text names
// them, which lessons it is for. The queue reads every PDF this way before Start, so that the
// run need not ask what the paper already tells.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "pdf_identity/candidate_identity.h"
#include "pdf_identity/ocr.h"
#include "pdf_identity/reading_limits.h"

namespace velmora::pdf_identity {

inline constexpr const char* TYPE_THEORY = "theory";
inline constexpr const char* TYPE_PRACTICE = "practice";

struct DeclarationReading {
  CandidateIdentity identity;
  // TYPE_THEORY or TYPE_PRACTICE when the text names exactly one of them; empty otherwise.
  std::string declaration_type;
};

// "theory" when the text speaks of theory lessons only, "practice" of practical lessons only,
// empty when it names neither or both. Accents, case and the OCR's symbol forms do not matter.
std::string guess_declaration_type(std::string_view text);

// The identity as extract_candidate_identity reads it, and the type guessed from the same text
// (the embedded text, or the OCR's when the PDF has none that yields a surname). The reading
// runs in the reader program (see reading_limits.h), which gets the opened file and nothing
// else of this process; its status lines reach `status` as they come. A file past a bound, a
// reader that fails and a missing reader each give a status line and an empty identity; this
// never throws for what a file holds. `ocr_settings.make_engine` must be empty: an engine made
// here cannot read in another process (read_declaration_in_process takes one).
DeclarationReading read_declaration(const std::filesystem::path& pdf_path,
                                    const StatusCallback& status = {},
                                    const OcrSettings& ocr_settings = {},
                                    const ReadingLimits& limits = {});

// The same reading in this process, within the page and text bounds of `limits` only: for the
// reader program itself, and for tests that give their own OCR engine. A PageRenderError from
// the OCR passes through.
DeclarationReading read_declaration_in_process(const std::filesystem::path& pdf_path,
                                               const StatusCallback& status = {},
                                               const OcrSettings& ocr_settings = {},
                                               const ReadingLimits& limits = {});
// The PDF given as its bytes.
DeclarationReading read_declaration_in_process(const std::string& pdf_bytes,
                                               const StatusCallback& status,
                                               const OcrSettings& ocr_settings,
                                               const ReadingLimits& limits);

}  // namespace velmora::pdf_identity
