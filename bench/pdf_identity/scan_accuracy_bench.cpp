// Greek OCR on the large set of degraded scans: per condition and overall, the share of exact
// surnames (compared without accents), exact tax numbers and both, and the median and
// 90th-percentile seconds per page (render, PNG and recognition, the whole read divided by the
// pages it read), with the processor seconds beside them: on a shared machine the wall clock
// also counts other people's work. Reads the PDFs exactly as the program does.
//   pdf_identity_scan_accuracy_bench [--only cond,cond] [--first N] [--list] [--results FILE]
//                                    [folder]
// --first N takes the first N scans of each condition (a quick subset while iterating);
// --list prints every scan's reading; --results writes them as TSV for comparing two runs.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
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

struct Tally {
  int scans = 0, surnames = 0, tax_ids = 0, both = 0;
  std::vector<double> page_seconds;
  std::vector<double> page_cpu_seconds;
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Nearest rank.
  const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

double share(int part, int whole) { return whole ? 100.0 * part / whole : 0.0; }

void print_row(const std::string& name, const Tally& t) {
  std::printf("%-16s %5d %8.1f %8.1f %8.1f %9.2f %9.2f %9.2f %9.2f\n", name.c_str(), t.scans,
              share(t.surnames, t.scans), share(t.tax_ids, t.scans), share(t.both, t.scans),
              percentile(t.page_seconds, 0.5), percentile(t.page_seconds, 0.9),
              percentile(t.page_cpu_seconds, 0.5), percentile(t.page_cpu_seconds, 0.9));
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

}  // namespace

int main(int argc, char** argv) {
  fs::path folder = fs::path(PDF_IDENTITY_DEGRADED_SCANS_DIR);
  std::set<std::string> only;
  int first = 0;
  bool list = false;
  fs::path results;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--only" && i + 1 < argc) {
      only = split(argv[++i]);
    } else if (arg == "--first" && i + 1 < argc) {
      first = std::stoi(argv[++i]);
    } else if (arg == "--list") {
      list = true;
    } else if (arg == "--results" && i + 1 < argc) {
      results = argv[++i];
    } else {
      folder = arg;
    }
  }
  const auto truth = read_truth(folder / "truth.tsv");
  if (truth.empty()) {
    std::cerr << "no scans listed in " << (folder / "truth.tsv") << "\n";
    return 1;
  }
  if (find_tessdata_dir().empty()) {
    std::cerr << "Greek OCR data not found (install tesseract-ocr-ell)\n";
    return 1;
  }

  std::ofstream results_out;
  if (!results.empty()) results_out.open(results);
  std::vector<std::string> order;
  std::map<std::string, Tally> by_condition;
  std::map<std::string, int> taken;
  Tally overall;
  for (const auto& scan : truth) {
    if (!only.empty() && !only.count(scan.condition)) continue;
    if (first > 0 && taken[scan.condition] >= first) continue;
    ++taken[scan.condition];
    if (!by_condition.count(scan.condition)) order.push_back(scan.condition);

    int pages = 0;
    const StatusCallback count_pages = [&pages](const std::string&) { ++pages; };
    const auto start = Clock::now();
    const std::clock_t cpu_start = std::clock();
    const std::string text = read_with_ocr(folder / scan.file, count_pages);
    const double cpu_seconds = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const std::string surname = extract_surname_from_text(text);
    const std::string tax_id = extract_tax_id_from_text(text);
    const bool surname_ok = detail::without_accents(surname) == detail::without_accents(scan.surname);
    const bool tax_ok = tax_id == scan.tax_id;

    for (Tally* t : {&by_condition[scan.condition], &overall}) {
      ++t->scans;
      t->surnames += surname_ok;
      t->tax_ids += tax_ok;
      t->both += surname_ok && tax_ok;
      for (int p = 0; p < std::max(pages, 1); ++p) {
        t->page_seconds.push_back(seconds / std::max(pages, 1));
        t->page_cpu_seconds.push_back(cpu_seconds / std::max(pages, 1));
      }
    }
    if (list) {
      std::printf("%-22s %5.2f s %5.2f cpu %-3s %-3s %s | %s\n", scan.file.c_str(), seconds,
                  cpu_seconds,
                  surname_ok ? "ok" : "--", tax_ok ? "ok" : "--", surname.c_str(),
                  tax_id.c_str());
      std::fflush(stdout);
    }
    if (results_out) {
      results_out << scan.file << '\t' << scan.condition << '\t' << surname_ok << '\t' << tax_ok
                  << '\t' << seconds << '\t' << cpu_seconds << '\t' << surname << '\t' << tax_id << '\n';
    }
  }

  std::printf("\n%-16s %5s %8s %8s %8s %9s %9s %9s %9s\n", "condition", "scans", "surname%",
              "taxno%", "both%", "median s", "p90 s", "cpu med", "cpu p90");
  for (const auto& name : order) print_row(name, by_condition[name]);
  print_row("overall", overall);
  return 0;
}
