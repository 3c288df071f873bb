#include "pdf_identity/pdf_document.h"

#include <fcntl.h>
#include <leptonica/allheaders.h>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <new>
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

void destroy_pix(Pix* pix) { pixDestroy(&pix); }

std::unique_ptr<poppler::document> open_pdf(const std::filesystem::path& pdf_path) {
  silence_libraries();
  std::unique_ptr<poppler::document> document(poppler::document::load_from_file(pdf_path.string()));
  if (!document || document->is_locked()) return nullptr;
  return document;
}

std::unique_ptr<poppler::document> open_pdf_data(const std::string& bytes) {
  silence_libraries();
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return nullptr;
  std::unique_ptr<poppler::document> document(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!document || document->is_locked()) return nullptr;
  return document;
}

double ocr_render_dpi(double width, double height, long long max_pixels) {
  if (!(width > 0) || !(height > 0) || max_pixels <= 0) return 0;
  const auto cap = static_cast<double>(max_pixels);
  const double scale = OCR_RENDER_DPI / 72.0;
  if (std::ceil(width * scale) * std::ceil(height * scale) <= cap) return OCR_RENDER_DPI;
  // The largest scale s with (width * s + 1) * (height * s + 1) <= cap: each side rounds up by
  // less than a pixel, so the bitmap stays within the cap.
  const double a = width * height;
  const double b = width + height;
  const double s = (-b + std::sqrt(b * b + 4 * a * (cap - 1))) / (2 * a);
  const double dpi = 72.0 * s;
  return std::isfinite(dpi) && dpi >= MIN_OCR_RENDER_DPI ? dpi : 0;
}

PagePixels render_page(const poppler::document& document, int index, long long max_pixels) {
  const std::string page_number = std::to_string(index + 1);
  std::unique_ptr<poppler::page> page(document.create_page(index));
  if (!page) {
    throw PageRenderError("Η σελίδα " + page_number + " του PDF δεν μπορεί να διαβαστεί.");
  }
  // The renderer draws the crop box; its size decides the bitmap's before anything is drawn.
  const poppler::rectf box = page->page_rect(poppler::crop_box);
  const double dpi = ocr_render_dpi(box.width(), box.height(), max_pixels);
  if (dpi <= 0) return PagePixels(nullptr, destroy_pix);
  poppler::page_renderer renderer;
  renderer.set_render_hints(poppler::page_renderer::antialiasing |
                            poppler::page_renderer::text_antialiasing);
  renderer.set_image_format(poppler::image::format_gray8);
  const poppler::image image = renderer.render_page(page.get(), dpi, dpi);
  if (!image.is_valid()) {
    throw PageRenderError("Η σελίδα " + page_number + " του PDF δεν μπορεί να αποδοθεί ως εικόνα.");
  }
  const int width = image.width();
  const int height = image.height();
  PagePixels pix(pixCreate(width, height, 8), destroy_pix);
  if (!pix) {
    throw PageRenderError("Η σελίδα " + page_number + " του PDF δεν μπορεί να αποδοθεί ως εικόνα.");
  }
  const char* rows = image.const_data();
  l_uint32* data = pixGetData(pix.get());
  const int words_per_line = pixGetWpl(pix.get());
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const unsigned char*>(rows + y * image.bytes_per_row());
    l_uint32* line = data + y * words_per_line;
    for (int x = 0; x < width; ++x) SET_DATA_BYTE(line, x, row[x]);
  }
  const auto resolution = static_cast<l_int32>(std::lround(dpi));
  pixSetResolution(pix.get(), resolution, resolution);
  return pix;
}

bool render_page_to_png(const poppler::document& document, int index,
                        const std::filesystem::path& png_path, long long max_pixels) {
  const PagePixels pix = render_page(document, index, max_pixels);
  if (!pix) return false;
  // Written through Leptonica at zlib level 1: poppler's own PNG writer compresses so hard that a
  // noisy scan took seconds to write, several times longer than recognizing it.
  pixSetZlibCompression(pix.get(), 1);
  bool written = false;
  // The image shows the candidate's name and tax number: created for the user alone, never
  // through an existing file. Leptonica's own writer would leave the mode to the umask.
  const int fd = ::open(png_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    if (FILE* stream = ::fdopen(fd, "wb")) {
      written = pixWriteStream(stream, pix.get(), IFF_PNG) == 0;
      written = std::fclose(stream) == 0 && written;
    } else {
      ::close(fd);
    }
  }
  if (!written) {
    throw PageRenderError("Η εικόνα της σελίδας " + std::to_string(index + 1) +
                          " του PDF δεν μπορεί να αποθηκευτεί.");
  }
  return true;
}

EmbeddedText read_embedded_text(const poppler::document& document, int max_pages,
                                std::size_t max_bytes) {
  EmbeddedText read;
  try {
    read.page_count = document.pages();
    const int page_count = std::min(read.page_count, std::max(max_pages, 0));
    for (int index = 0; index < page_count; ++index) {
      std::unique_ptr<poppler::page> page(document.create_page(index));
      // A page that cannot be loaded spoils the whole document.
      if (!page) return {{}, read.page_count, false};
      // The physical layout keeps a form row's label and value on one line, in reading order,
      // with line feeds between lines and blanks between words.
      const std::vector<char> utf8 =
          page->text(poppler::rectf(), poppler::page::physical_layout).to_utf8();
      std::size_t length = utf8.size();
      // Poppler closes every page with a form feed; it is a page break, not page text.
      if (length > 0 && utf8[length - 1] == '\f') --length;
      if (index > 0) read.text += OCR_PAGE_SEPARATOR;
      if (read.text.size() + length > max_bytes) {
        read.over_limit = true;
        return read;
      }
      read.text.append(utf8.data(), length);
    }
    return read;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    return {{}, read.page_count, false};
  }
}

std::string read_embedded_text(const std::filesystem::path& pdf_path) {
  try {
    const auto document = open_pdf(pdf_path);
    if (!document) return {};
    return read_embedded_text(*document, std::numeric_limits<int>::max(),
                              std::numeric_limits<std::size_t>::max())
        .text;
  } catch (...) {
    return {};
  }
}

}  // namespace velmora::pdf_identity::detail
