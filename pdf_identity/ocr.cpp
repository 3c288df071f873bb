/*
 * Reads the first pages of a PDF by rendering each one and passing it to an OCR engine, until a
 * page yields a surname or the page bound is reached. The engine decides the route: it takes page
 * images in memory or, failing that, PNG files in a temporary folder that lives as long as the
 * read. Page texts are gathered in order and joined at the end, so a page that fails in
 * recognition costs only itself and the pages after it. The language data is looked up only when
 * the settings name no folder.
 */
#include "pdf_identity/ocr.h"

#include <poppler-document.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "pdf_identity/candidate_identity.h"
#include "pdf_identity/detail.h"
#include "pdf_identity/pdf_document.h"

namespace velmora::pdf_identity {
namespace {

namespace fs = std::filesystem;

// A new "kalvor-ocr-…" folder, removed with its contents however the read ends.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(const fs::path& parent_or_empty) {
    const fs::path parent = parent_or_empty.empty() ? fs::temp_directory_path() : parent_or_empty;
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
      // Sixteen hexadecimal digits and the terminating zero.
      char suffix[17];
      std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
      const fs::path candidate = parent / (std::string(OCR_TEMP_FOLDER_PREFIX) + suffix);
      // Made for the user alone from the start (never a looser folder narrowed afterwards),
      // and never a folder that already exists.
      if (::mkdir(candidate.c_str(), 0700) == 0) {
        path_ = candidate;
        return;
      }
      // Only a name already taken is worth another try; other errors, such as a missing parent,
      // would come back on each attempt.
      if (errno != EEXIST) {
        throw fs::filesystem_error("cannot create a temporary folder", candidate,
                                   std::error_code(errno, std::generic_category()));
      }
    }
    throw fs::filesystem_error("cannot create a temporary folder", parent,
                               std::make_error_code(std::errc::file_exists));
  }
  ~TemporaryFolder() {
    // The error_code form keeps a failed removal from throwing out of the destructor, which may be
    // running while another exception unwinds.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string join_pages(const std::vector<std::string>& texts) {
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Empty texts keep their place: "a", "" and "b" are joined with two separators between the
    // letters.
    if (i > 0) joined += OCR_PAGE_SEPARATOR;
    joined += texts[i];
  }
  return joined;
}

}  // namespace

fs::path find_tessdata_dir() {
  const auto has_greek = [](const fs::path& folder) {
    std::error_code ignored;
    return fs::is_regular_file(folder / "ell.traineddata", ignored);
  };
  // An unset or empty variable is passed over, and so is one whose folders lack the Greek data;
  // the search then goes on below.
  if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix != nullptr && *prefix != '\0') {
    const fs::path folder(prefix);
    if (has_greek(folder)) return folder;
    if (has_greek(folder / "tessdata")) return folder / "tessdata";
  }
  for (const char* folder :
       {"/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata",
        "/usr/share/tessdata", "/usr/local/share/tessdata", "/opt/homebrew/share/tessdata"}) {
    if (has_greek(folder)) return folder;
  }
  return {};
}

std::string read_with_ocr(const fs::path& pdf_path, const StatusCallback& status,
                          const OcrSettings& settings) {
  const auto document = detail::open_pdf(pdf_path);
  if (!document) return {};
  return detail::read_with_ocr(*document, status, settings);
}

std::string detail::read_with_ocr(const poppler::document& document, const StatusCallback& status,
                                  const OcrSettings& settings) {
  // A document without pages or a page bound of zero or less stops before an engine is made.
  const int page_count = std::min(document.pages(), settings.max_pages);
  if (page_count <= 0) return {};

  const std::unique_ptr<OcrEngine> engine =
      settings.make_engine
          ? settings.make_engine()
          : make_tesseract_engine(
                settings.tessdata_dir.empty() ? find_tessdata_dir() : settings.tessdata_dir,
                settings.languages);
  // Page images go through files only for an engine that cannot take them in memory.
  std::optional<TemporaryFolder> folder;
  // From here on, whether the folder exists also tells the loop which route to take.
  if (!engine->reads_pixels()) folder.emplace(settings.temp_parent);

  std::vector<std::string> texts;
  for (int page = 1; page <= page_count; ++page) {
    if (status) {
      status("Τοπική αναγνώριση κειμένου PDF, σελίδα " + std::to_string(page) + "/" +
             std::to_string(page_count) + "…");
    }
    // Made anew for each page, so the previous page's image is released before the next one is
    // rendered.
    detail::PagePixels pixels(nullptr, detail::destroy_pix);
    fs::path image;
    bool rendered = false;
    if (folder) {
      image = folder->path() / ("page-" + std::to_string(page) + ".png");
      // Pages count from 1 for the user and in file names, but from 0 for the renderer. Rendering
      // stays outside the try block below, so a PageRenderError is not mistaken for a recognition
      // failure.
      rendered = detail::render_page_to_png(document, page - 1, image, settings.max_page_pixels);
    } else {
      pixels = detail::render_page(document, page - 1, settings.max_page_pixels);
      rendered = pixels != nullptr;
    }
    if (!rendered) {
      if (status) {
        status("Η σελίδα " + std::to_string(page) +
               " του PDF είναι υπερβολικά μεγάλη για αναγνώριση και παραλείπεται.");
      }
      texts.emplace_back();
      continue;
    }
    std::string text;
    try {
      text = detail::normalize_ocr_text(folder ? engine->recognize_image(image)
                                               : engine->recognize_pixels(pixels.get()));
    } catch (...) {
      // A page that cannot be recognized ends the read with what the earlier pages gave.
      break;
    }
    texts.push_back(text);
    // Only this page's text is tested, not the joined text; the caller searches the joined pages
    // itself.
    if (!extract_surname_from_text(texts.back()).empty()) break;
  }
  return join_pages(texts);
}

}  // namespace velmora::pdf_identity
