// One declaration read as the program reads it (read_declaration with the production settings),
// for timing a whole read from outside and for trying a file by hand:
//   pdf_identity_read_once <pdf>...
// Prints each status line and the identity read.
#include <cstdio>

#include "pdf_identity/declaration_reading.h"

int main(int argc, char** argv) {
  using namespace velmora::pdf_identity;
  if (argc < 2) {
    std::fprintf(stderr, "usage: pdf_identity_read_once <pdf>...\n");
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    const DeclarationReading reading = read_declaration(
        argv[i], [](const std::string& line) { std::printf("  %s\n", line.c_str()); });
    std::printf("%s: surname '%s', tax number '%s', source %s, type '%s'\n", argv[i],
                reading.identity.surname.c_str(), reading.identity.tax_id.c_str(),
                reading.identity.source.c_str(), reading.declaration_type.c_str());
  }
  return 0;
}
