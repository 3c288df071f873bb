// Stands for the program in the test of the reader's end: reads the PDF named by its argument
// through the reader program (found beside it), with a deadline that only a kill cuts short.
#include <chrono>

#include "pdf_identity/declaration_reading.h"

int main(int argc, char** argv) {
  using namespace velmora::pdf_identity;
  if (argc != 2) return 2;
  ReadingLimits limits;
  limits.deadline = std::chrono::minutes(10);
  return read_declaration(argv[1], {}, {}, limits).identity.surname.empty() ? 0 : 1;
}
