// Greek OCR on two sets of generated scans: the tuning set (the degraded scans the recognizer's
// steps were chosen on) and the judging set (made apart, with other fonts, layouts, faults and
// seeds; a step is kept only when it helps there too). Per condition and overall: the share of
// exact surnames (compared without accents) and tax numbers, the same for one plain Tesseract
// reading of the same pages, and the engine's recognition time as a multiple of that plain
// reading's, page by page in the same sitting (median and 90th percentile). Only recognition is
// timed, not rendering or loading the model: a ratio holds on a shared machine where seconds do
// not. Reads the PDFs as the program does.
//   pdf_identity_scan_accuracy_bench [--set tuning|judging|both] [--only cond,cond] [--first N]
//                                    [--no-plain] [--list [--text]] [--results FILE] [folder…]
// --first N takes the first N scans of each condition (a quick subset while iterating);
// --no-plain skips the plain reading (no time ratio); --list prints every scan's reading, and
// with --text also the recognized text;
// --results writes them as TSV for comparing two runs. Folders given replace the two sets.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pdf_identity/candidate_identity.h"
#include "pdf_identity/detail.h"
#include "pdf_identity/ocr.h"

namespace {

namespace fs = std::filesystem;
using namespace velmora::pdf_identity;
using Clock = std::chrono::steady_clock;

struct Scan {
  std::string file;
  std::string condition;
  std::string surname;
  std::string tax_id;
};

std::vector<Scan> read_truth(const fs::path& file) {
  std::vector<Scan> rows;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Scan row;
    if (std::getline(fields, row.file, '\t') && std::getline(fields, row.condition, '\t') &&
        std::getline(fields, row.surname, '\t') && std::getline(fields, row.tax_id)) {
      rows.push_back(row);
    }
  }
  return rows;
}

// An engine that adds up the seconds its pages took to recognize; made outside the timing, so
// that loading the model is not counted.
class TimedEngine final : public OcrEngine {
 public:
  TimedEngine(std::unique_ptr<OcrEngine> engine, double& seconds)
      : engine_(std::move(engine)), seconds_(seconds) {}
  std::string recognize_image(const fs::path& png_path) override {
    const auto start = Clock::now();
    std::string text = engine_->recognize_image(png_path);
    seconds_ += std::chrono::duration<double>(Clock::now() - start).count();
    return text;
  }
  bool reads_pixels() const override { return engine_->reads_pixels(); }
  std::string recognize_pixels(Pix* page) override {
    const auto start = Clock::now();
    std::string text = engine_->recognize_pixels(page);
    seconds_ += std::chrono::duration<double>(Clock::now() - start).count();
    return text;
  }

 private:
  std::unique_ptr<OcrEngine> engine_;
  double& seconds_;
};

struct Reading {
  std::string text;
  int pages = 0;
  double seconds = 0;
  bool surname_ok = false, tax_ok = false;
  std::string surname, tax_id;
};

Reading read(const fs::path& pdf, const Scan& scan, bool plain, int max_pages) {
  Reading r;
  const StatusCallback count_pages = [&r](const std::string&) { ++r.pages; };
  OcrSettings settings;
  settings.max_pages = max_pages;
  const fs::path tessdata = find_tessdata_dir();
  settings.make_engine = [&]() -> std::unique_ptr<OcrEngine> {
    return std::make_unique<TimedEngine>(
        plain ? make_plain_tesseract_engine(tessdata, DEFAULT_OCR_LANGUAGES)
              : make_tesseract_engine(tessdata, DEFAULT_OCR_LANGUAGES),
        r.seconds);
  };
  r.text = read_with_ocr(pdf, count_pages, settings);
  r.surname = extract_surname_from_text(r.text);
  r.tax_id = extract_tax_id_from_text(r.text);
  r.surname_ok = detail::without_accents(r.surname) == detail::without_accents(scan.surname);
  r.tax_ok = r.tax_id == scan.tax_id;
  return r;
}

struct Tally {
  int scans = 0, surnames = 0, tax_ids = 0, both = 0, plain_surnames = 0, plain_tax_ids = 0;
  std::vector<double> ratios;  // engine time / plain time, one a scan
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Nearest rank.
  const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

double share(int part, int whole) { return whole ? 100.0 * part / whole : 0.0; }

void print_row(const std::string& name, const Tally& t, bool plain) {
  std::printf("%-18s %5d %8.1f %8.1f %8.1f", name.c_str(), t.scans, share(t.surnames, t.scans),
              share(t.tax_ids, t.scans), share(t.both, t.scans));
  if (plain) {
    std::printf(" %8.1f %8.1f %9.2f %9.2f", share(t.plain_surnames, t.scans),
                share(t.plain_tax_ids, t.scans), percentile(t.ratios, 0.5),
                percentile(t.ratios, 0.9));
  }
  std::printf("\n");
}

std::set<std::string> split(const std::string& list) {
  std::set<std::string> items;
  std::istringstream in(list);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (!item.empty()) items.insert(item);
  }
  return items;
}

struct Options {
  std::set<std::string> only;
  int first = 0;
  bool plain = true;
  bool list = false;
  bool text = false;
};

// Reads one set and prints its table; false when the set has no scans.
bool run_set(const std::string& title, const fs::path& folder, const Options& options,
             std::ofstream& results_out) {
  const auto truth = read_truth(folder / "truth.tsv");
  if (truth.empty()) {
    std::cerr << "no scans listed in " << (folder / "truth.tsv") << "\n";
    return false;
  }
  std::vector<std::string> order;
  std::map<std::string, Tally> by_condition;
  std::map<std::string, int> taken;
  Tally overall;
  for (const auto& scan : truth) {
    if (!options.only.empty() && !options.only.count(scan.condition)) continue;
    if (options.first > 0 && taken[scan.condition] >= options.first) continue;
    ++taken[scan.condition];
    if (!by_condition.count(scan.condition)) order.push_back(scan.condition);

    const Reading engine = read(folder / scan.file, scan, false, MAX_OCR_PAGES);
    // The plain reading reads the very pages the engine read.
    Reading plain;
    if (options.plain) plain = read(folder / scan.file, scan, true, std::max(engine.pages, 1));

    for (Tally* t : {&by_condition[scan.condition], &overall}) {
      ++t->scans;
      t->surnames += engine.surname_ok;
      t->tax_ids += engine.tax_ok;
      t->both += engine.surname_ok && engine.tax_ok;
      t->plain_surnames += plain.surname_ok;
      t->plain_tax_ids += plain.tax_ok;
      if (options.plain && plain.seconds > 0) t->ratios.push_back(engine.seconds / plain.seconds);
    }
    if (options.list) {
      std::printf("%-26s %5.2f s %5.2f plain %-3s %-3s %s | %s\n", scan.file.c_str(),
                  engine.seconds, plain.seconds, engine.surname_ok ? "ok" : "--",
                  engine.tax_ok ? "ok" : "--", engine.surname.c_str(), engine.tax_id.c_str());
      if (options.text) std::printf("%s\n\n", engine.text.c_str());
      std::fflush(stdout);
    }
    if (results_out) {
      results_out << title << '\t' << scan.file << '\t' << scan.condition << '\t'
                  << engine.surname_ok << '\t' << engine.tax_ok << '\t' << engine.seconds << '\t'
                  << plain.seconds << '\t' << engine.surname << '\t' << engine.tax_id << '\n';
    }
  }

  std::printf("\n%s set (%s)\n", title.c_str(), folder.c_str());
  std::printf("%-18s %5s %8s %8s %8s", "condition", "scans", "surname%", "taxno%", "both%");
  if (options.plain) {
    std::printf(" %8s %8s %9s %9s", "plain s%", "plain t%", "ratio med", "ratio p90");
  }
  std::printf("\n");
  for (const auto& name : order) print_row(name, by_condition[name], options.plain);
  print_row("overall", overall, options.plain);
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string set = "both";
  std::vector<fs::path> folders;
  fs::path results;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--only" && i + 1 < argc) {
      options.only = split(argv[++i]);
    } else if (arg == "--first" && i + 1 < argc) {
      options.first = std::stoi(argv[++i]);
    } else if (arg == "--set" && i + 1 < argc) {
      set = argv[++i];
    } else if (arg == "--no-plain") {
      options.plain = false;
    } else if (arg == "--list") {
      options.list = true;
    } else if (arg == "--text") {
      options.text = true;
    } else if (arg == "--results" && i + 1 < argc) {
      results = argv[++i];
    } else {
      folders.emplace_back(arg);
    }
  }
  if (find_tessdata_dir().empty()) {
    std::cerr << "Greek OCR data not found (install tesseract-ocr-ell)\n";
    return 1;
  }
  std::vector<std::pair<std::string, fs::path>> sets;
  for (const fs::path& folder : folders) sets.emplace_back(folder.filename().string(), folder);
  if (folders.empty()) {
    if (set == "tuning" || set == "both") {
      sets.emplace_back("tuning", fs::path(PDF_IDENTITY_DEGRADED_SCANS_DIR));
    }
    if (set == "judging" || set == "both") {
      sets.emplace_back("judging", fs::path(PDF_IDENTITY_JUDGING_SCANS_DIR));
    }
  }
  std::ofstream results_out;
  if (!results.empty()) results_out.open(results);
  bool all = true;
  for (const auto& [title, folder] : sets)
    all = run_set(title, folder, options, results_out) && all;
  return all ? 0 : 1;
}
