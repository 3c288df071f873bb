// Poppler behind a narrow seam: opening quietly, page text, page rendering.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "pdf_identity/ocr.h"

namespace poppler {
class document;
}
struct Pix;

namespace velmora::pdf_identity::detail {

// Opens a PDF for reading, with poppler's messages silenced. Null when the file cannot be opened
// or is locked by a password (poppler crashes on any page access of a locked document).
std::unique_ptr<poppler::document> open_pdf(const std::filesystem::path& pdf_path);
// The same for a PDF held in memory; `bytes` must outlive the document (poppler reads them in
// place). Null also for more than 2 GB.
std::unique_ptr<poppler::document> open_pdf_data(const std::string& bytes);

// The text of a document's first pages, as read_embedded_text joins it.
struct EmbeddedText {
  std::string text;
  int page_count = 0;       // the document's
  bool over_limit = false;  // the pages' text passed `max_bytes`: `text` is incomplete
};
// At most `max_pages` pages, stopping once the text passes `max_bytes`. Empty text when a page
// fails; std::bad_alloc passes through (the reader program reports it as a memory bound).
EmbeddedText read_embedded_text(const poppler::document& document, int max_pages,
                                std::size_t max_bytes);

// read_with_ocr on an open document.
std::string read_with_ocr(const poppler::document& document, const StatusCallback& status,
                          const OcrSettings& settings);

// The resolution that renders a page of `width` by `height` PDF units (1/72 inch) at 144 dpi,
// or lower so that the bitmap has at most `max_pixels` pixels; 0 when that would be below
// MIN_OCR_RENDER_DPI.
double ocr_render_dpi(double width, double height, long long max_pixels);

void destroy_pix(Pix* pix);
using PagePixels = std::unique_ptr<Pix, void (*)(Pix*)>;

// Renders page `index` (from 0) in gray (8 bits a pixel) at ocr_render_dpi, which the image
// records. Null for a page too large to render; throws PageRenderError when the page cannot be
// loaded or rendered.
PagePixels render_page(const poppler::document& document, int index, long long max_pixels);

// Renders page `index` (from 0) in gray at ocr_render_dpi and writes it as a PNG file (mode
// 0600, created anew) recording that resolution. False, with nothing written, for a page too
// large to render; throws PageRenderError when the page cannot be loaded, rendered or written.
bool render_page_to_png(const poppler::document& document, int index,
                        const std::filesystem::path& png_path, long long max_pixels);

}  // namespace velmora::pdf_identity::detail
