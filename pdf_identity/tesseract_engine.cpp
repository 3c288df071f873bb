// Tesseract is loaded at its first use, not linked. Its OpenMP runtime reads OMP_THREAD_LIMIT once,
// when it is loaded, which for a linked library is before any of our code runs; left unlimited,
// OpenMP's waiting threads made every page several times slower on two busy cores. Loading late
// lets the program set the limit itself, with no wrapper script around it.
#include <dlfcn.h>
#include <leptonica/allheaders.h>
#include <tesseract/capi.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "pdf_identity/ocr.h"

namespace velmora::pdf_identity {
namespace {

struct TesseractLibrary {
  bool loaded = false;
  decltype(&TessBaseAPICreate) create = nullptr;
  decltype(&TessBaseAPIDelete) destroy = nullptr;
  decltype(&TessBaseAPISetVariable) set_variable = nullptr;
  decltype(&TessBaseAPIInit2) init = nullptr;
  decltype(&TessBaseAPIGetLoadedLanguagesAsVector) loaded_languages = nullptr;
  decltype(&TessDeleteTextArray) delete_text_array = nullptr;
  decltype(&TessBaseAPISetPageSegMode) set_page_seg_mode = nullptr;
  decltype(&TessBaseAPISetImage2) set_image = nullptr;
  decltype(&TessBaseAPISetSourceResolution) set_source_resolution = nullptr;
  decltype(&TessBaseAPIGetUTF8Text) get_utf8_text = nullptr;
  decltype(&TessDeleteText) delete_text = nullptr;
  decltype(&TessBaseAPIClear) clear = nullptr;
  decltype(&TessBaseAPIEnd) end = nullptr;
  decltype(&TessBaseAPISetRectangle) set_rectangle = nullptr;
  decltype(&TessBaseAPIGetIterator) get_iterator = nullptr;
  decltype(&TessResultIteratorGetPageIterator) page_iterator = nullptr;
  decltype(&TessResultIteratorGetUTF8Text) iterator_text = nullptr;
  decltype(&TessPageIteratorBoundingBox) bounding_box = nullptr;
  decltype(&TessPageIteratorIsAtBeginningOf) is_at_beginning_of = nullptr;
  decltype(&TessResultIteratorNext) next = nullptr;
  decltype(&TessResultIteratorDelete) delete_iterator = nullptr;
};

// Below 1 darkens the mid-tones: 0.7 turns the gray of a stroke thinner than a pixel (about 190)
// into about 160. At 144 dpi the strokes of light and serif faces and of small type render that
// gray, and the recognizer's binarization dropped them (Δ read as Λ, a colon lost). 0.5 read the
// light faces better still but thickened normal type into misreadings.
constexpr float MID_TONE_GAMMA = 0.7f;
// The tax number is read again at this size when its first reading does not give nine digits.
constexpr float TAX_NUMBER_RETRY_SCALE = 2.0f;

// Set before main, while the process has one thread (setenv races with getenv on other threads),
// and before the OpenMP runtime is loaded with Tesseract. A limit the user set is kept.
const bool omp_thread_limit_set = [] { return setenv("OMP_THREAD_LIMIT", "1", 0) == 0; }();

template <typename Function>
bool bind(void* handle, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(handle, name));
  return function != nullptr;
}

// Loaded once per process and never unloaded. Null members when Tesseract is not installed.
const TesseractLibrary& tesseract_library() {
  static const TesseractLibrary library = [] {
    TesseractLibrary lib;
    setMsgSeverity(L_SEVERITY_NONE);
    void* handle = dlopen("libtesseract.so.5", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return lib;
    lib.loaded = bind(handle, "TessBaseAPICreate", lib.create) &&
                 bind(handle, "TessBaseAPIDelete", lib.destroy) &&
                 bind(handle, "TessBaseAPISetVariable", lib.set_variable) &&
                 bind(handle, "TessBaseAPIInit2", lib.init) &&
                 bind(handle, "TessBaseAPIGetLoadedLanguagesAsVector", lib.loaded_languages) &&
                 bind(handle, "TessDeleteTextArray", lib.delete_text_array) &&
                 bind(handle, "TessBaseAPISetPageSegMode", lib.set_page_seg_mode) &&
                 bind(handle, "TessBaseAPISetImage2", lib.set_image) &&
                 bind(handle, "TessBaseAPISetSourceResolution", lib.set_source_resolution) &&
                 bind(handle, "TessBaseAPIGetUTF8Text", lib.get_utf8_text) &&
                 bind(handle, "TessDeleteText", lib.delete_text) &&
                 bind(handle, "TessBaseAPIClear", lib.clear) &&
                 bind(handle, "TessBaseAPIEnd", lib.end) &&
                 bind(handle, "TessBaseAPISetRectangle", lib.set_rectangle) &&
                 bind(handle, "TessBaseAPIGetIterator", lib.get_iterator) &&
                 bind(handle, "TessResultIteratorGetPageIterator", lib.page_iterator) &&
                 bind(handle, "TessResultIteratorGetUTF8Text", lib.iterator_text) &&
                 bind(handle, "TessPageIteratorBoundingBox", lib.bounding_box) &&
                 bind(handle, "TessPageIteratorIsAtBeginningOf", lib.is_at_beginning_of) &&
                 bind(handle, "TessResultIteratorNext", lib.next) &&
                 bind(handle, "TessResultIteratorDelete", lib.delete_iterator);
    return lib;
  }();
  return library;
}

struct PixDeleter {
  void operator()(Pix* pix) const { pixDestroy(&pix); }
};

// The word's characters without ASCII punctuation and blanks: "Α.Φ.Μ.:" gives "ΑΦΜ".
std::string without_ascii_punctuation(const std::string& word) {
  std::string kept;
  for (char c : word) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || std::isalnum(byte)) kept += c;
  }
  return kept;
}

// A word of the number after the label: digits with separators, at least one digit, and no more
// other signs than digits (a blurred digit comes out as "/" or "|": "833 894 7/3").
bool is_number_word(const std::string& word) {
  int digits = 0, others = 0;
  for (char c : word) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c != '.' && c != '-' && c != ':' && c != ';') {
      ++others;
    }
  }
  return digits > 0 && others <= digits;
}

int digit_count(const std::string& text) {
  int count = 0;
  for (char c : text) count += c >= '0' && c <= '9';
  return count;
}

// The resolution the page was rendered at (lower than usual for a very large page).
int resolution_of(Pix* pix) {
  const int resolution = pixGetXRes(pix);
  return resolution > 0 ? resolution : OCR_RENDER_DPI;
}

struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// The page as the recognizer gets it: gray, its mid-tones darkened (see MID_TONE_GAMMA).
Pix* prepare(Pix* page) {
  Pix* gray = pixGetDepth(page) == 8 ? pixClone(page) : pixConvertTo8(page, 0);
  if (gray == nullptr) return nullptr;
  Pix* darker = pixGammaTRC(nullptr, gray, MID_TONE_GAMMA, 0, 255);
  pixDestroy(&gray);
  if (darker != nullptr) pixCopyResolution(darker, page);
  return darker;
}

// Recognizes `box` of `page` again with `api`, enlarged `scale` times: its text on one line.
std::string read_region(const TesseractLibrary& lib, TessBaseAPI* api, Pix* page, const Box& box,
                        float scale) {
  const int pad = std::max(4, (box.bottom - box.top) / 3);
  const int left = std::max(0, box.left - pad);
  const int top = std::max(0, box.top - pad);
  const int right = std::min(static_cast<int>(pixGetWidth(page)), box.right + pad);
  const int bottom = std::min(static_cast<int>(pixGetHeight(page)), box.bottom + pad);
  if (right <= left || bottom <= top) return {};
  const int resolution = static_cast<int>(std::lround(resolution_of(page) * scale));
  std::unique_ptr<Pix, PixDeleter> region;
  if (scale == 1.0f) {
    region.reset(pixClone(page));
    lib.set_image(api, region.get());
    lib.set_rectangle(api, left, top, right - left, bottom - top);
  } else {
    BOX* clip = boxCreate(left, top, right - left, bottom - top);
    const std::unique_ptr<Pix, PixDeleter> part(pixClipRectangle(page, clip, nullptr));
    boxDestroy(&clip);
    if (!part) return {};
    region.reset(pixScaleGrayLI(part.get(), scale, scale));
    if (!region) return {};
    lib.set_image(api, region.get());
  }
  lib.set_source_resolution(api, resolution);
  char* raw = lib.get_utf8_text(api);
  lib.clear(api);
  if (raw == nullptr) return {};
  std::string text(raw);
  lib.delete_text(raw);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

class TesseractEngine final : public OcrEngine {
 public:
  TesseractEngine(const std::filesystem::path& tessdata_dir, const std::string& languages)
      : lib_(tesseract_library()) {
    if (!lib_.loaded || tessdata_dir.empty()) return;
    api_ = lib_.create();
    if (api_ == nullptr) return;
    // Without this, Tesseract writes diagnostics ("Detected N diacritics") to stderr.
    lib_.set_variable(api_, "debug_file", "/dev/null");
    const std::string folder = tessdata_dir.string();
    if (lib_.init(api_, folder.c_str(), languages.c_str(), tesseract::OEM_LSTM_ONLY) != 0) return;
    // Init succeeds when only some of "a+b" load; the first language must be there.
    const std::string first = languages.substr(0, languages.find('+'));
    if (char** loaded = lib_.loaded_languages(api_)) {
      for (char** language = loaded; *language != nullptr; ++language) {
        ready_ = ready_ || first == *language;
      }
      lib_.delete_text_array(loaded);
    }
    // The API's default is a single block; a form page needs the full layout analysis.
    lib_.set_page_seg_mode(api_, tesseract::PSM_AUTO);
    if (ready_) init_digit_reader(folder);
  }
  ~TesseractEngine() override {
    for (TessBaseAPI* api : {api_, digits_}) {
      if (api != nullptr) {
        lib_.end(api);
        lib_.destroy(api);
      }
    }
  }
  TesseractEngine(const TesseractEngine&) = delete;
  TesseractEngine& operator=(const TesseractEngine&) = delete;

  std::string recognize_image(const std::filesystem::path& png_path) override {
    if (!ready_) return {};
    const std::unique_ptr<Pix, PixDeleter> read(pixRead(png_path.string().c_str()));
    if (!read) throw std::runtime_error("image not readable");
    const std::unique_ptr<Pix, PixDeleter> pix(prepare(read.get()));
    if (!pix) throw std::runtime_error("image not readable");
    lib_.set_image(api_, pix.get());
    lib_.set_source_resolution(api_, resolution_of(pix.get()));
    char* text = lib_.get_utf8_text(api_);
    if (text == nullptr) {
      lib_.clear(api_);
      throw std::runtime_error("recognition failed");
    }
    std::string result(text);
    lib_.delete_text(text);
    reread_tax_number(pix.get(), result);
    lib_.clear(api_);
    return result;
  }

 private:
  // The fast Greek model inserts or drops digits in runs of digits ("241004833" read as
  // "2410064833"). A second reader (English, one line, digits only) reads again the words after
  // the "Α.Φ.Μ." label, at twice the size when the page's size does not give nine digits, and
  // its reading replaces the first when it has exactly nine digits.
  void init_digit_reader(const std::string& folder) {
    digits_ = lib_.create();
    if (digits_ == nullptr) return;
    lib_.set_variable(digits_, "debug_file", "/dev/null");
    bool english = false;
    if (lib_.init(digits_, folder.c_str(), "eng", tesseract::OEM_LSTM_ONLY) == 0) {
      if (char** loaded = lib_.loaded_languages(digits_)) {
        for (char** language = loaded; *language != nullptr; ++language) {
          english = english || std::string(*language) == "eng";
        }
        lib_.delete_text_array(loaded);
      }
    }
    if (!english) {
      lib_.end(digits_);
      lib_.destroy(digits_);
      digits_ = nullptr;
      return;
    }
    lib_.set_variable(digits_, "tessedit_char_whitelist", "0123456789 ");
    lib_.set_page_seg_mode(digits_, tesseract::PSM_SINGLE_LINE);
  }

  void reread_tax_number(Pix* pix, std::string& text) {
    if (digits_ == nullptr) return;
    TessResultIterator* iterator = lib_.get_iterator(api_);
    if (iterator == nullptr) return;
    const TessPageIterator* page = lib_.page_iterator(iterator);
    std::string label;
    std::vector<std::string> number_words;
    Box box;
    bool after_label = false;
    do {
      char* raw = lib_.iterator_text(iterator, tesseract::RIL_WORD);
      if (raw == nullptr) continue;
      const std::string word(raw);
      lib_.delete_text(raw);
      if (after_label && lib_.is_at_beginning_of(page, tesseract::RIL_TEXTLINE)) break;
      if (!after_label) {
        after_label = without_ascii_punctuation(word) == "ΑΦΜ";
        if (after_label) label = word;
        continue;
      }
      if (number_words.empty() && without_ascii_punctuation(word).empty() && !word.empty() &&
          digit_count(word) == 0) {
        continue;  // a stray ":" between the label and the number
      }
      if (!is_number_word(word)) break;
      Box word_box;
      lib_.bounding_box(page, tesseract::RIL_WORD, &word_box.left, &word_box.top, &word_box.right,
                        &word_box.bottom);
      if (number_words.empty()) {
        box = word_box;
      } else {
        box.left = std::min(box.left, word_box.left);
        box.top = std::min(box.top, word_box.top);
        box.right = std::max(box.right, word_box.right);
        box.bottom = std::max(box.bottom, word_box.bottom);
      }
      number_words.push_back(word);
    } while (lib_.next(iterator, tesseract::RIL_WORD));
    lib_.delete_iterator(iterator);
    if (number_words.empty()) return;

    std::string reread = read_region(lib_, digits_, pix, box, 1.0f);
    if (digit_count(reread) != 9) {
      reread = read_region(lib_, digits_, pix, box, TAX_NUMBER_RETRY_SCALE);
    }
    if (digit_count(reread) != 9) return;

    std::string first_reading = number_words.front();
    for (std::size_t i = 1; i < number_words.size(); ++i) first_reading += " " + number_words[i];
    const auto label_at = text.find(label);
    if (label_at == std::string::npos) return;
    const auto number_at = text.find(first_reading, label_at + label.size());
    if (number_at == std::string::npos) return;
    text.replace(number_at, first_reading.size(), reread);
  }

 private:
  const TesseractLibrary& lib_;
  TessBaseAPI* api_ = nullptr;
  TessBaseAPI* digits_ = nullptr;
  bool ready_ = false;
};

}  // namespace

std::unique_ptr<OcrEngine> make_tesseract_engine(const std::filesystem::path& tessdata_dir,
                                                 const std::string& languages) {
  return std::make_unique<TesseractEngine>(tessdata_dir, languages);
}

}  // namespace velmora::pdf_identity
