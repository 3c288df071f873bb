// Poppler behind a narrow seam: opening quietly, page text, page rendering.
#pragma once

#include <filesystem>
#include <memory>

namespace poppler {
class document;
}

namespace velmora::pdf_identity::detail {

// Opens a PDF for reading, with poppler's messages silenced. Null when the file cannot be opened
// or is locked by a password (poppler crashes on any page access of a locked document).
std::unique_ptr<poppler::document> open_pdf(const std::filesystem::path& pdf_path);

// Renders page `index` (from 0) at 144 dpi in gray and writes it as a PNG file; throws
// PageRenderError when the page cannot be loaded, rendered or written.
void render_page_to_png(const poppler::document& document, int index,
                        const std::filesystem::path& png_path);

}  // namespace velmora::pdf_identity::detail
