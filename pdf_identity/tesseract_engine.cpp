// Tesseract is loaded at its first use, not linked. Its OpenMP runtime reads OMP_THREAD_LIMIT once,
// when it is loaded; left unlimited, OpenMP's waiting threads made every page about three times
// slower on two cores. Loading late lets us limit it without a wrapper script around the program.
#include <dlfcn.h>
#include <leptonica/allheaders.h>
#include <tesseract/capi.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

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
};

template <typename Function>
bool bind(void* handle, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(handle, name));
  return function != nullptr;
}

// Loaded once per process and never unloaded. Null members when Tesseract is not installed.
const TesseractLibrary& tesseract_library() {
  static const TesseractLibrary library = [] {
    TesseractLibrary lib;
    // Runs before the OpenMP runtime is loaded with Tesseract; a limit the user set is kept.
    setenv("OMP_THREAD_LIMIT", "1", 0);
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
                 bind(handle, "TessBaseAPIEnd", lib.end);
    return lib;
  }();
  return library;
}

struct PixDeleter {
  void operator()(Pix* pix) const { pixDestroy(&pix); }
};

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
  }
  ~TesseractEngine() override {
    if (api_ != nullptr) {
      lib_.end(api_);
      lib_.destroy(api_);
    }
  }
  TesseractEngine(const TesseractEngine&) = delete;
  TesseractEngine& operator=(const TesseractEngine&) = delete;

  std::string recognize_image(const std::filesystem::path& png_path) override {
    if (!ready_) return {};
    const std::unique_ptr<Pix, PixDeleter> pix(pixRead(png_path.string().c_str()));
    if (!pix) throw std::runtime_error("image not readable");
    lib_.set_image(api_, pix.get());
    lib_.set_source_resolution(api_, OCR_RENDER_DPI);
    char* text = lib_.get_utf8_text(api_);
    lib_.clear(api_);
    if (text == nullptr) throw std::runtime_error("recognition failed");
    std::string result(text);
    lib_.delete_text(text);
    return result;
  }

 private:
  const TesseractLibrary& lib_;
  TessBaseAPI* api_ = nullptr;
  bool ready_ = false;
};

}  // namespace

std::unique_ptr<OcrEngine> make_tesseract_engine(const std::filesystem::path& tessdata_dir,
                                                 const std::string& languages) {
  return std::make_unique<TesseractEngine>(tessdata_dir, languages);
}

}  // namespace velmora::pdf_identity
