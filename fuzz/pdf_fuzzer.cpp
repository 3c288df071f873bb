// A PDF from anywhere through our PDF layer: open it (damaged, locked, page-less), read every
// page's text in physical layout, apply the identity rules to it, and render the first page as
// the OCR would (with a small pixel cap, so that each input stays quick). Nothing may crash;
// a page that cannot be rendered is a PageRenderError or a skipped page, nothing else.
#include <poppler-document.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "pdf_identity/candidate_identity.h"
#include "pdf_identity/detail.h"
#include "pdf_identity/pdf_document.h"

namespace {

namespace fs = std::filesystem;
using namespace velmora::pdf_identity;

// A hundredth of an A4 page at 144 dpi (about 14 dpi): the rendering takes the same paths as at
// full size, and small bitmaps keep each input quick.
constexpr long long FUZZ_PAGE_PIXELS = 20'000;

struct Folder {
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "velmora-fuzz-pdf-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

}  // namespace

// Fontconfig, which poppler asks for substitute fonts, keeps its configuration for the whole
// process: not a leak of one input.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

// Poppler sets up its global tables with the first open document and drops them with the
// last; one document kept open for the whole run spares every input that start-up (it was most
// of the time of a run).
const poppler::document* keep_poppler_set_up() {
  static constexpr char MINIMAL[] =
      "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
      "2 0 obj << /Type /Pages /Count 0 /Kids [] >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";
  static const std::unique_ptr<poppler::document> document(
      poppler::document::load_from_raw_data(MINIMAL, sizeof MINIMAL - 1));
  return document.get();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Folder folder;
  (void)keep_poppler_set_up();
  const fs::path pdf = folder.path / "input.pdf";
  const fs::path png = folder.path / "page-1.png";
  {
    std::ofstream out(pdf, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }

  const std::string text = detail::read_embedded_text(pdf);
  (void)extract_surname_from_text(text);
  (void)extract_tax_id_from_text(text);

  if (const auto document = detail::open_pdf(pdf); document && document->pages() > 0) {
    std::error_code ignored;
    fs::remove(png, ignored);
    try {
      (void)detail::render_page_to_png(*document, 0, png, FUZZ_PAGE_PIXELS);
    } catch (const PageRenderError&) {
    }
  }
  return 0;
}
