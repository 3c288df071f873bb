// Rendering pages of any size for OCR: the resolution chosen, the bitmap's pixels, the time and
// the process's peak memory, page by page (default: the fixture with 5 m and 70 m pages).
//   page_render_bench [pdf]
// Target: no page raises the peak above 150 MB (an uncapped 5 m page asked for about 1.7 GB:
// 829 million gray pixels, rendered and then copied).
#include <poppler-document.h>
#include <poppler-page.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "pdf_identity/detail.h"
#include "pdf_identity/ocr.h"
#include "pdf_identity/pdf_document.h"

namespace {

namespace fs = std::filesystem;
using namespace velmora::pdf_identity;
using Clock = std::chrono::steady_clock;

double peak_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path pdf =
      argc > 1 ? fs::path(argv[1]) : fs::path(PDF_IDENTITY_FIXTURES_DIR) / "huge_pages.pdf";
  const auto document = detail::open_pdf(pdf);
  if (!document) {
    std::fprintf(stderr, "cannot open %s\n", pdf.c_str());
    return 1;
  }
  const fs::path folder = fs::temp_directory_path() / "velmora-page-render-bench";
  fs::create_directories(folder);
  std::printf("%-5s %21s %8s %12s %9s %9s\n", "page", "size (PDF units)", "dpi", "pixels", "ms",
              "peak MB");
  for (int index = 0; index < document->pages(); ++index) {
    const std::unique_ptr<poppler::page> page(document->create_page(index));
    const poppler::rectf box = page ? page->page_rect() : poppler::rectf();
    const double dpi = detail::ocr_render_dpi(box.width(), box.height(), MAX_OCR_PAGE_PIXELS);
    const fs::path png = folder / ("page-" + std::to_string(index + 1) + ".png");
    fs::remove(png);
    const auto start = Clock::now();
    const bool rendered = detail::render_page_to_png(*document, index, png, MAX_OCR_PAGE_PIXELS);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const double pixels =
        rendered ? std::ceil(box.width() * dpi / 72) * std::ceil(box.height() * dpi / 72) : 0;
    std::printf("%-5d %10.0f x %-10.0f %8.1f %12.0f %9.1f %9.1f%s\n", index + 1, box.width(),
                box.height(), dpi, pixels, ms, peak_mb(), rendered ? "" : "  skipped");
  }
  fs::remove_all(folder);
  return 0;
}
