// Greek OCR over the generated scans: time per page at 144 dpi (render and PNG, recognition) and
// how many surnames and tax numbers are read exactly.
//   pdf_identity_bench [--languages ell|ell+eng|...]... [fixture folder]
// Without --languages it compares "ell" and "ell+eng".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "pdf_identity/candidate_identity.h"

namespace {

namespace fs = std::filesystem;
using namespace velmora::pdf_identity;
using Clock = std::chrono::steady_clock;

// One row of truth.tsv: the scan's path relative to the fixture folder and the values its reading
// must match.
struct Truth {
  std::string file;
  std::string surname;
  std::string tax_id;
};

// A file that can't be opened gives an empty list, the same as one with no usable rows; main stops
// on either.
std::vector<Truth> read_truth(const fs::path& file) {
  std::vector<Truth> rows;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Truth row;
    // The last field has no tab delimiter, so it takes the rest of the line, further tabs
    // included. A row with a missing or empty tax number fails the third getline and is dropped
    // without a message.
    if (std::getline(fields, row.file, '\t') && std::getline(fields, row.surname, '\t') &&
        std::getline(fields, row.tax_id)) {
      rows.push_back(row);
    }
  }
  return rows;
}

// Times each recognition of the engine it wraps.
class TimedEngine : public OcrEngine {
 public:
  // The vector is held by reference and must outlive the engine; run passes one that collects the
  // times of all its scans.
  TimedEngine(std::unique_ptr<OcrEngine> inner, std::vector<double>& ms)
      : inner_(std::move(inner)), ms_(ms) {}
  std::string recognize_image(const fs::path& png) override {
    const auto start = Clock::now();
    std::string text = inner_->recognize_image(png);
    // Reached only when recognition returns, so a page that throws leaves no entry.
    ms_.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    return text;
  }

 private:
  std::unique_ptr<OcrEngine> inner_;
  std::vector<double>& ms_;
};

// Takes a copy because it sorts. An even count averages the middle two: 10, 20, 40, 80 gives 30.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double mean(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += v;
  return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

void run(const fs::path& folder, const std::vector<Truth>& truth, const std::string& languages) {
  const fs::path tessdata = find_tessdata_dir();
  std::printf("\nlanguages %s, data %s\n", languages.c_str(), tessdata.c_str());
  std::printf("%-26s %9s %9s  %-3s %-3s  %s | %s\n", "scan", "page ms", "ocr ms", "sur", "afm",
              "surname read", "tax number read");
  std::vector<double> page_ms, ocr_ms;
  int surnames = 0, tax_ids = 0;
  for (const auto& row : truth) {
    OcrSettings settings;
    settings.languages = languages;
    settings.make_engine = [&] {
      return std::unique_ptr<OcrEngine>(
          std::make_unique<TimedEngine>(make_tesseract_engine(tessdata, languages), ocr_ms));
    };
    // ocr_ms keeps growing from scan to scan, so the growth during this read is the number of
    // pages recognized in this scan.
    const std::size_t pages_before = ocr_ms.size();
    const auto start = Clock::now();
    const std::string text = read_with_ocr(folder / row.file, {}, settings);
    const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const std::size_t pages = ocr_ms.size() - pages_before;
    // Three pages in 2400 ms count as 800 ms a page. With no page recognized the divisor is 1,
    // which avoids a division by zero and records the whole elapsed time.
    page_ms.push_back(elapsed / static_cast<double>(std::max<std::size_t>(pages, 1)));
    const std::string surname = extract_surname_from_text(text);
    const std::string tax_id = extract_tax_id_from_text(text);
    // Compared byte for byte, so a differing accent or letter case counts as a miss.
    const bool surname_ok = surname == row.surname;
    const bool tax_ok = tax_id == row.tax_id;
    surnames += surname_ok;
    tax_ids += tax_ok;
    // The OCR column shows the scan's last page only, not an average. The check on pages keeps an
    // earlier scan's time from appearing here, and back() from being called on an empty vector.
    std::printf("%-26s %9.0f %9.0f  %-3s %-3s  %s | %s\n", row.file.c_str(), page_ms.back(),
                pages ? ocr_ms.back() : 0.0, surname_ok ? "ok" : "--", tax_ok ? "ok" : "--",
                surname.c_str(), tax_id.c_str());
  }
  // page_ms has one entry per scan and ocr_ms one per recognized page, so scans with more pages
  // weigh more in the recognition figures.
  std::printf(
      "per page (render 144 dpi + PNG + recognition): mean %.0f ms, median %.0f ms; "
      "recognition alone: mean %.0f ms, median %.0f ms\n",
      mean(page_ms), median(page_ms), mean(ocr_ms), median(ocr_ms));
  std::printf("exact: surname %d/%zu, tax number %d/%zu\n", surnames, truth.size(), tax_ids,
              truth.size());
}

}  // namespace

int main(int argc, char** argv) {
  fs::path folder = PDF_IDENTITY_BENCH_SCANS_DIR;
  std::vector<std::string> languages;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // The flag can be repeated; each value adds a separate run over all the scans, in the order
    // given.
    if (arg == "--languages" && i + 1 < argc) {
      languages.push_back(argv[++i]);
    } else {
      folder = arg;
    }
  }
  if (languages.empty()) languages = {"ell", "ell+eng"};
  const auto truth = read_truth(folder / "truth.tsv");
  if (truth.empty()) {
    std::cerr << "no scans listed in " << (folder / "truth.tsv") << "\n";
    return 1;
  }
  // Checked once here, before run looks up the same folder for its engines.
  if (find_tessdata_dir().empty()) {
    std::cerr << "Greek OCR data not found (install tesseract-ocr-ell)\n";
    return 1;
  }
  for (const auto& language : languages) run(folder, truth, language);
  return 0;
}
