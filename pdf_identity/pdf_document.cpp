#include "pdf_identity/pdf_document.h"

#include <leptonica/allheaders.h>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <mutex>
#include <string>
#include <vector>

#include "pdf_identity/detail.h"
#include "pdf_identity/ocr.h"

namespace velmora::pdf_identity::detail {
namespace {

void ignore_poppler_message(const std::string& /*message*/, void* /*closure*/) {}

// Damaged files make poppler (and a failed write Leptonica) write to stderr; the user sees only our
// own status lines.
void silence_libraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    poppler::set_debug_error_function(ignore_poppler_message, nullptr);
    setMsgSeverity(L_SEVERITY_NONE);
  });
}

}  // namespace

std::unique_ptr<poppler::document> open_pdf(const std::filesystem::path& pdf_path) {
  silence_libraries();
  std::unique_ptr<poppler::document> document(poppler::document::load_from_file(pdf_path.string()));
  if (!document || document->is_locked()) return nullptr;
  return document;
}

void render_page_to_png(const poppler::document& document, int index,
                        const std::filesystem::path& png_path) {
  const std::string page_number = std::to_string(index + 1);
  std::unique_ptr<poppler::page> page(document.create_page(index));
  if (!page) {
    throw PageRenderError("Η σελίδα " + page_number + " του PDF δεν μπορεί να διαβαστεί.");
  }
  poppler::page_renderer renderer;
  renderer.set_render_hints(poppler::page_renderer::antialiasing |
                            poppler::page_renderer::text_antialiasing);
  renderer.set_image_format(poppler::image::format_gray8);
  const poppler::image image = renderer.render_page(page.get(), OCR_RENDER_DPI, OCR_RENDER_DPI);
  if (!image.is_valid()) {
    throw PageRenderError("Η σελίδα " + page_number + " του PDF δεν μπορεί να αποδοθεί ως εικόνα.");
  }
  // Written through Leptonica at zlib level 1: poppler's own PNG writer compresses so hard that a
  // noisy scan took seconds to write, several times longer than recognizing it.
  const int width = image.width();
  const int height = image.height();
  std::unique_ptr<Pix, void (*)(Pix*)> pix(pixCreate(width, height, 8),
                                           [](Pix* p) { pixDestroy(&p); });
  bool written = false;
  if (pix) {
    const char* rows = image.const_data();
    l_uint32* data = pixGetData(pix.get());
    const int words_per_line = pixGetWpl(pix.get());
    for (int y = 0; y < height; ++y) {
      const auto* row = reinterpret_cast<const unsigned char*>(rows + y * image.bytes_per_row());
      l_uint32* line = data + y * words_per_line;
      for (int x = 0; x < width; ++x) SET_DATA_BYTE(line, x, row[x]);
    }
    pixSetResolution(pix.get(), OCR_RENDER_DPI, OCR_RENDER_DPI);
    pixSetZlibCompression(pix.get(), 1);
    written = pixWrite(png_path.string().c_str(), pix.get(), IFF_PNG) == 0;
  }
  if (!written) {
    throw PageRenderError("Η εικόνα της σελίδας " + page_number +
                          " του PDF δεν μπορεί να αποθηκευτεί.");
  }
}

std::string read_embedded_text(const std::filesystem::path& pdf_path) {
  try {
    const auto document = open_pdf(pdf_path);
    if (!document) return {};
    const int page_count = document->pages();
    std::string text;
    for (int index = 0; index < page_count; ++index) {
      std::unique_ptr<poppler::page> page(document->create_page(index));
      // A page that cannot be loaded spoils the whole document.
      if (!page) return {};
      // The physical layout keeps a form row's label and value on one line, in reading order,
      // with line feeds between lines and blanks between words.
      const std::vector<char> utf8 =
          page->text(poppler::rectf(), poppler::page::physical_layout).to_utf8();
      std::string page_text(utf8.begin(), utf8.end());
      // Poppler closes every page with a form feed; it is a page break, not page text.
      if (!page_text.empty() && page_text.back() == '\f') page_text.pop_back();
      if (index > 0) text += OCR_PAGE_SEPARATOR;
      text += page_text;
    }
    return text;
  } catch (...) {
    return {};
  }
}

}  // namespace velmora::pdf_identity::detail
