// The surname and tax-number rules on lines with long runs of blanks or line feeds, the shapes a
// wide page in physical layout or a crafted PDF produces. Prints the time of one call and what
// it read.
//   text_rules_bench [run length]...      (default: 1000 2000 20000)
// Target: every shape answers within 0.5 s at 20,000 on one core. The rules' results on these
// shapes are fixed by tests/pdf_identity (the rules read the same with and without bounds, or
// read nothing where a bound stops them); here only the time is measured.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pdf_identity/candidate_identity.h"

namespace {

using namespace velmora::pdf_identity;
using Clock = std::chrono::steady_clock;

std::string repeated(const std::string& unit, int count) {
  std::string out;
  out.reserve(unit.size() * static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) out += unit;
  return out;
}

struct Shape {
  const char* name;
  bool tax;  // which rule reads it
  std::string (*make)(int run);
};

const Shape SHAPES[] = {
    {"surname, blanks, another word", false,
     [](int n) { return "ΕΠΩΝΥΜΟ: ΠΑΠΑΔΟΠΟΥΛΟΣ" + std::string(n, ' ') + "ΓΕΩΡΓΙΟΣ\n"; }},
    {"surname, blanks, next label", false,
     [](int n) { return "ΕΠΩΝΥΜΟ: ΠΑΠΑΔΟΠΟΥΛΟΣ" + std::string(n, ' ') + "ΟΝΟΜΑ: ΓΕΩΡΓΙΟΣ\n"; }},
    {"label, blanks, surname", false,
     [](int n) { return "ΕΠΩΝΥΜΟ:" + std::string(n, ' ') + "ΠΑΠΑΔΟΠΟΥΛΟΣ\n"; }},
    {"label, blanks, tabs", false,
     [](int n) { return "ΕΠΩΝΥΜΟ: Χ" + repeated(" \t", n / 2) + "Ψ\n"; }},
    {"candidate line, blanks", false,
     [](int n) { return "ΥΠΟΨΗΦΙΟΣ: Α" + std::string(n, ' ') + "Β\n"; }},
    {"surname, blanks and carriage returns", false,
     [](int n) { return "ΕΠΩΝΥΜΟ: Χ" + repeated(" \r", n / 2) + "Ψ\n"; }},
    {"line feeds, no label", false, [](int n) { return std::string(n, '\n') + "Χ"; }},
    {"surname, dots, another word", false,
     [](int n) { return "ΕΠΩΝΥΜΟ: ΠΑΠΑΣ" + std::string(n, '.') + "Χ\n"; }},
    {"surname, a wide gap every 300", false,
     [](int n) { return "ΕΠΩΝΥΜΟ: Α" + repeated(std::string(299, ' ') + "Β", n / 300) + "\n"; }},
    {"tax label, blanks, no number", true,
     [](int n) { return "Α.Φ.Μ.:" + std::string(n, ' ') + "Χ\n"; }},
    {"tax label, blanks, number", true,
     [](int n) { return "Α.Φ.Μ.:" + std::string(n, ' ') + "123456789\n"; }},
    {"tax label, line feeds, no number", true,
     [](int n) { return "Α.Φ.Μ." + std::string(n, '\n') + "Χ"; }},
    {"tax label, carriage returns, no number", true,
     [](int n) { return "Α.Φ.Μ." + std::string(n, '\r') + "Χ"; }},
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> runs;
  for (int i = 1; i < argc; ++i) runs.push_back(std::atoi(argv[i]));
  if (runs.empty()) runs = {1000, 2000, 20000};
  std::printf("%-36s %7s %10s  %s\n", "shape", "run", "ms", "read");
  for (const Shape& shape : SHAPES) {
    for (int run : runs) {
      const std::string text = shape.make(run);
      const auto start = Clock::now();
      const std::string read =
          shape.tax ? extract_tax_id_from_text(text) : extract_surname_from_text(text);
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      std::printf("%-36s %7d %10.1f  \"%s\"\n", shape.name, run, ms, read.c_str());
      std::fflush(stdout);
    }
  }
  return 0;
}
