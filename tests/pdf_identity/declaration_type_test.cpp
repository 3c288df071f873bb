// The lessons a declaration is for, guessed from its words: theory or practice when it names
// exactly one kind of lessons, nothing when it names neither or both; and read from the
// generated declarations together with their identity.

#include <gtest/gtest.h>

#include <string>

#include "pdf_identity/declaration_reading.h"

namespace velmora::pdf_identity {
namespace {

// An empty expected value means that no guess is made. Several rows guard against guessing too
// much: a stem inside a longer word, an adjective with no lessons after it, and a practical
// examination must all give nothing.
TEST(DeclarationType, GuessedOnlyWhenTheTextNamesOneKindOfLessons) {
  struct Case {
    const char* name;
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"theory, capitals with accents", "ΘΕΜΑ: Δήλωση παρακολούθησης ΘΕΩΡΗΤΙΚΏΝ ΜΑΘΗΜΆΤΩΝ",
       TYPE_THEORY},
      {"theory, lower case", "βεβαιώνω ότι παρακολούθησε θεωρητικά μαθήματα κ.ο.κ.", TYPE_THEORY},
      {"practice, lower case with accents", "Δήλωση παρακολούθησης πρακτικών μαθημάτων",
       TYPE_PRACTICE},
      {"practice, training", "ολοκλήρωση πρακτικής εκπαίδευσης οδήγησης", TYPE_PRACTICE},
      {"words split over lines", "δήλωση θεωρητικών\n   μαθημάτων", TYPE_THEORY},
      {"OCR's Latin look-alikes", "ΔΗΛΩΣΗ ΠPAKTIKΩN MAΘHMATΩN", TYPE_PRACTICE},
      {"OCR's final sigma and symbol forms", "θεωρητικὼν μαθημάτων", TYPE_THEORY},
      {"both kinds named", "θεωρητικών μαθημάτων και πρακτικών μαθημάτων", ""},
      {"neither", "ΥΠΕΥΘΥΝΗ ΔΗΛΩΣΗ ΕΠΩΝΥΜΟ: ΚΑΡΑΛΗ Α.Φ.Μ.: 987654324", ""},
      {"the examination is not the lessons", "προσέλευση στην πρακτική εξέταση", ""},
      {"a stem inside another word", "αθεωρητικών μαθημάτων", ""},
      {"adjective at the very end", "θεωρητικών", ""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The text goes in as it stands, with its accents, line breaks and Latin look-alike letters,
    // so any folding has to happen inside guess_declaration_type.
    EXPECT_EQ(guess_declaration_type(c.text), c.expected);
  }
}

TEST(DeclarationType, ReadWithTheIdentityFromTextAndScans) {
  struct Case {
    const char* file;
    const char* surname;
    const char* source;
    const char* type;
  };
  // Identity and type are independent: the third declaration yields a surname from its text but no
  // type, and that is a valid reading.
  const Case cases[] = {
      {"candidate-papadopoulos-text.pdf", "ΠΑΠΑΔΟΠΟΥΛΟΣ", SOURCE_PDF_TEXT, TYPE_THEORY},
      {"candidate-laiou-text.pdf", "ΛΑΙΟΥ", SOURCE_PDF_TEXT, TYPE_PRACTICE},
      {"candidate-karali-text.pdf", "ΚΑΡΑΛΗ", SOURCE_PDF_TEXT, ""},
      {"candidate-oikonomou-scan.pdf", "ΟΙΚΟΝΟΜΟΥ", SOURCE_OCR, TYPE_PRACTICE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Just the path is passed, with no scripted engine, so the scan row depends on real
    // recognition for both its surname and its type.
    const DeclarationReading read =
        read_declaration(std::filesystem::path(PDF_IDENTITY_FIXTURES_DIR) / c.file);
    EXPECT_EQ(read.identity.surname, c.surname);
    EXPECT_EQ(read.identity.source, c.source);
    EXPECT_EQ(read.declaration_type, c.type);
  }
}

}  // namespace
}  // namespace velmora::pdf_identity
