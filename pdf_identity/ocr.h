// Greek OCR of a PDF without a text layer: the first pages rendered at 144 dpi and read by an OCR
// engine, page by page, until one page yields a surname.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

struct Pix;  // Leptonica's image

namespace velmora::pdf_identity {

// Receives one status line (a finished Greek sentence); must not block.
using StatusCallback = std::function<void(const std::string&)>;

inline constexpr int MAX_OCR_PAGES = 6;
// Two pixels per PDF unit of 1/72 inch.
inline constexpr double OCR_RENDER_SCALE = 2.0;
inline constexpr int OCR_RENDER_DPI = 144;
// The largest bitmap a page is rendered to: four A4 pages at 144 dpi (an A4 page is 2.0
// million pixels, A3 4.0). A page's size is whatever the PDF says, and a small file can ask for
// a gigabyte; a larger page is rendered at the lower resolution that keeps it within this.
inline constexpr long long MAX_OCR_PAGE_PIXELS = 8'000'000;
// Below this a page's text is lost anyway (a page over 16 times an A4 page's side): the page is
// skipped, and the read goes on with the next one.
inline constexpr double MIN_OCR_RENDER_DPI = 9.0;
inline constexpr const char* OCR_TEMP_FOLDER_PREFIX = "kalvor-ocr-";
inline constexpr const char* OCR_PAGE_SEPARATOR = "\n\n";
// Greek alone reads Greek capitals better than Greek plus English (measured on the scans).
inline constexpr const char* DEFAULT_OCR_LANGUAGES = "ell";

// The recognizer behind the page loop, one per read. `recognize_image` gives the text read from
// a PNG file, possibly empty, and throws when the image cannot be opened, decoded or read. An
// engine that reads page images in memory (8 bits of gray a pixel, the resolution recorded)
// says so, and the pages are then handed to `recognize_pixels` without a file.
class OcrEngine {
 public:
  virtual ~OcrEngine() = default;
  virtual std::string recognize_image(const std::filesystem::path& png_path) = 0;
  virtual bool reads_pixels() const { return false; }
  virtual std::string recognize_pixels(Pix* /*page*/) { return {}; }
};

struct OcrSettings {
  int max_pages = MAX_OCR_PAGES;
  std::string languages = DEFAULT_OCR_LANGUAGES;
  // Folder holding the language data; empty means find_tessdata_dir().
  std::filesystem::path tessdata_dir;
  // Where the "kalvor-ocr-" folder is made; empty means the user's temporary folder.
  std::filesystem::path temp_parent;
  // Makes the engine for one read; empty means Tesseract with the settings above.
  std::function<std::unique_ptr<OcrEngine>()> make_engine;
  long long max_page_pixels = MAX_OCR_PAGE_PIXELS;
};

// A page that could not be loaded, rendered or written as an image. It ends the read after the
// temporary folder is removed and reaches the caller.
class PageRenderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The folder with the Tesseract language data: TESSDATA_PREFIX when it holds "ell.traineddata"
// (either the folder itself or its "tessdata" child), else the usual system folders. Empty when
// no folder holds the Greek data.
std::filesystem::path find_tessdata_dir();

// Tesseract 5 reading `languages`. Without the language data it reads every image as empty text.
std::unique_ptr<OcrEngine> make_tesseract_engine(const std::filesystem::path& tessdata_dir,
                                                 const std::string& languages);

// Tesseract reading each page once as it comes, with its full layout analysis and none of the
// cleaning, re-reading or correction around it: the yardstick that the engine's cost is measured
// against.
std::unique_ptr<OcrEngine> make_plain_tesseract_engine(const std::filesystem::path& tessdata_dir,
                                                       const std::string& languages);

// Reads at most `max_pages` pages, a status line per page, and stops after the first page whose
// text alone yields a surname. Page texts are joined by a blank line, empty ones included (a
// page too large to render is skipped with a status line and counts as empty). An unreadable or
// locked PDF gives empty text and no status line; a recognition failure gives the pages read
// before it; a PageRenderError passes through. The page images stay in memory for an engine that
// reads them there (Tesseract); otherwise they live in a folder and files that only the user can
// open (they show the candidate's name, tax number and address).
std::string read_with_ocr(const std::filesystem::path& pdf_path, const StatusCallback& status = {},
                          const OcrSettings& settings = {});

}  // namespace velmora::pdf_identity
