// Shared helpers of the identity tests: fixture paths, a status recorder, a scripted OCR engine
// and a private temporary folder.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "pdf_identity/ocr.h"

namespace velmora::pdf_identity::testing {

namespace fs = std::filesystem;

inline fs::path fixture(const std::string& name) {
  return fs::path(PDF_IDENTITY_FIXTURES_DIR) / name;
}

inline const std::string NO_TEXT_LINE =
    "Το PDF δεν έχει αναγνώσιμο κείμενο. Εκτέλεση τοπικού ελληνικού OCR…";

inline std::string page_line(int page, int count) {
  return "Τοπική αναγνώριση κειμένου PDF, σελίδα " + std::to_string(page) + "/" +
         std::to_string(count) + "…";
}

struct StatusRecorder {
  std::vector<std::string> lines;
  StatusCallback callback() {
    return [this](const std::string& line) { lines.push_back(line); };
  }
};

// A folder of its own for each test, removed at the end.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::random_device seed;
    path_ = fs::temp_directory_path() /
            ("velmora-pdfid-test-" + std::to_string(seed()) + std::to_string(seed()));
    fs::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& path() const { return path_; }
  bool empty() const { return fs::is_empty(path_); }

 private:
  fs::path path_;
};

// Answers each page from a script; records the images it was given and whether each existed.
struct ScriptedOcr {
  std::function<std::string(int page)> page_text = [](int) { return std::string(); };
  std::vector<fs::path> images;
  std::vector<bool> image_existed;
  int engines_made = 0;

  OcrSettings settings(const fs::path& temp_parent, int max_pages = MAX_OCR_PAGES) {
    OcrSettings s;
    s.max_pages = max_pages;
    s.temp_parent = temp_parent;
    s.make_engine = [this] {
      ++engines_made;
      return std::unique_ptr<OcrEngine>(std::make_unique<Engine>(*this));
    };
    return s;
  }

 private:
  struct Engine : OcrEngine {
    explicit Engine(ScriptedOcr& owner) : owner(owner) {}
    std::string recognize_image(const fs::path& png) override {
      owner.images.push_back(png);
      owner.image_existed.push_back(fs::is_regular_file(png));
      return owner.page_text(static_cast<int>(owner.images.size()));
    }
    ScriptedOcr& owner;
  };
};

}  // namespace velmora::pdf_identity::testing
