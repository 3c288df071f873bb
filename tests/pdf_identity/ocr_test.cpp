// Real Greek OCR (Tesseract) on generated scans without a text layer. Each scan is its own test
// case so that they run in parallel; the pages are few because each takes a second or more.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>

#include "pdf_identity/candidate_identity.h"
#include "tests/pdf_identity/fixtures.h"

namespace velmora::pdf_identity {
namespace {

using namespace velmora::pdf_identity::testing;
using ::testing::ElementsAre;

struct Scan {
  const char* file;
  std::string surname;
  std::optional<std::string> tax_id;  // nothing: not read reliably from this scan
};
void PrintTo(const Scan& c, std::ostream* os) { *os << c.file; }

class ScannedDeclarations : public ::testing::TestWithParam<Scan> {
 protected:
  void SetUp() override {
    if (find_tessdata_dir().empty()) GTEST_SKIP() << "Greek OCR data (tesseract-ocr-ell) missing";
  }
};

// The file name without ".pdf", in the letters a test name may hold.
std::string scan_test_name(const ::testing::TestParamInfo<Scan>& info) {
  std::string name = info.param.file;
  name = name.substr(name.find('/') + 1);
  name = name.substr(0, name.find('.'));
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

TEST_P(ScannedDeclarations, YieldTheSurnameAndTaxNumberThroughOcr) {
  ScratchFolder temp;
  OcrSettings settings;
  settings.temp_parent = temp.path();
  StatusRecorder status;
  const auto identity =
      extract_candidate_identity(fixture(GetParam().file), status.callback(), settings);
  EXPECT_EQ(identity.surname, GetParam().surname);
  if (GetParam().tax_id) {
    EXPECT_EQ(identity.tax_id, *GetParam().tax_id);
  }
  EXPECT_EQ(identity.source, SOURCE_OCR);
  EXPECT_THAT(status.lines, ElementsAre(NO_TEXT_LINE, page_line(1, 1)));
  EXPECT_TRUE(temp.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Scans, ScannedDeclarations,
    ::testing::Values(Scan{"scan_clean.pdf", "ΜΑΥΡΟΜΑΤΗ", "667788990"},
                      Scan{"scan_rotated.pdf", "ΓΕΩΡΓΙΑΔΗΣ", "741852963"},
                      Scan{"scan_low_contrast.pdf", "ΖΑΦΕΙΡΙΟΥ", "159357246"},
                      // The noise turns the label "Α.Φ.Μ." into "ἈιΦ.Μ.", so only the surname.
                      Scan{"scan_noisy.pdf", "ΧΑΤΖΗΔΑΚΗΣ", std::nullopt}),
    scan_test_name);

// Forms whose values only their place on the page ties to their labels: the surname's label
// and value in one cell of a ruled table (the cell's border once came out as "|" and the label
// "ΥΠΟΨΗΦΙΟΥ" with the surname), and each label printed small above its value (read as a line of
// labels over a line of values).
INSTANTIATE_TEST_SUITE_P(
    FormLayouts, ScannedDeclarations,
    ::testing::Values(Scan{"scan_ruled_cell.pdf", "ΚΑΡΑΙΣΚΟΣ", "402118937"},
                      Scan{"scan_label_above.pdf", "ΔΗΜΟΠΟΥΛΟΥ", "318204556"}),
    scan_test_name);

// Clean scans naming the simulator's seeded candidates, which the whole-run tests certify.
INSTANTIATE_TEST_SUITE_P(
    SeededCandidates, ScannedDeclarations,
    ::testing::Values(Scan{"candidate-oikonomou-scan.pdf", "ΟΙΚΟΝΟΜΟΥ", "135792468"},
                      Scan{"candidate-papadopoulos-scan.pdf", "ΠΑΠΑΔΟΠΟΥΛΟΣ", "123456783"}),
    scan_test_name);

// Degraded scans from the benchmark's set that the recognizer once misread: thin strokes of a
// serif or light face and of 8-point type (Δ read as Λ or ΛΔ, a letter doubled, and a serif Λ
// read as Δ), a blurred digit of a low-contrast tax number read as "/", a tax number lost to
// JPEG artefacts or read as letters ("9ΤΟΞΡΡΖΡΤ"), a form's two columns read as one line with
// the next label's colon lost (the surname ran into "ΟΝΟΜΑ ΓΕΩΡΓΙΟΣ"), stray signs and accents
// read into the tax label ("Α.:Φ.Μ.:", "Ἀ.Φ.Μ.:", "Α.Φ.Μ.;:517219900"), dust specks read as
// letters in place of the surname, a label misread ("ΥΠΟΨΗΦΙΑ:"), and stains on a speckled page
// under which the layout analysis dropped the tax number's line or the reading lost its label.
INSTANTIATE_TEST_SUITE_P(
    Degraded, ScannedDeclarations,
    ::testing::Values(Scan{"degraded/font_serif_04.pdf", "ΖΑΦΕΙΡΙΟΥ", "636209116"},
                      Scan{"degraded/small_type_02.pdf", "ΘΕΟΔΩΡΟΠΟΥΛΟΥ", "801616463"},
                      Scan{"degraded/low_contrast_03.pdf", "ΚΩΝΣΤΑΝΤΙΝΟΥ", "833894773"},
                      Scan{"degraded/jpeg_150dpi_05.pdf", "ΛΑΙΟΥ", "438852998"},
                      Scan{"degraded/font_light_20.pdf", "ΒΛΑΧΟΥ-ΔΗΜΟΥ", "193016446"},
                      Scan{"degraded/small_type_19.pdf", "ΘΕΟΔΩΡΟΠΟΥΛΟΥ", "095320415"},
                      Scan{"degraded/font_serif_12.pdf", "ΗΛΙΟΠΟΥΛΟΥ", "247961788"},
                      Scan{"degraded/font_light_14.pdf", "ΦΡΑΓΚΙΑΔΑΚΗ", "970595221"},
                      Scan{"degraded/font_light_02.pdf", "ΑΓΓΕΛΟΠΟΥΛΟΥ-ΚΩΣΤΑ", "192048573"},
                      Scan{"degraded/low_contrast_14.pdf", "ΠΑΠΑΔΟΠΟΥΛΟΣ", "971151123"},
                      Scan{"degraded/low_contrast_12.pdf", "ΦΡΑΓΚΙΑΔΑΚΗ", "117657553"},
                      Scan{"degraded/speckled_12.pdf", "ΦΩΤΙΑΔΟΥ", "517219900"},
                      Scan{"degraded/speckled_03.pdf", "ΑΓΓΕΛΟΠΟΥΛΟΥ-ΚΩΣΤΑ", "849568033"},
                      Scan{"degraded/speckled_01.pdf", "ΖΑΦΕΙΡΙΟΥ", "058885510"},
                      Scan{"degraded/speckled_15.pdf", "ΖΑΦΕΙΡΙΟΥ", "241925116"},
                      Scan{"degraded/speckled_02.pdf", "ΠΑΠΑΔΟΠΟΥΛΟΣ", "631037397"},
                      // Letters that touch: the recognizer's boxes of Δ and Λ span two letters.
                      Scan{"degraded/toner_heavy_01.pdf", "ΠΑΠΑΔΟΠΟΥΛΟΣ", "790531138"},
                      Scan{"degraded/blurred_05.pdf", "ΘΕΟΔΩΡΟΠΟΥΛΟΥ", "510349234"},
                      // A speck sits on a digit of its tax number: only the surname.
                      Scan{"degraded/speckled_18.pdf", "ΘΩΜΑΙΔΟΥ", std::nullopt}),
    scan_test_name);

TEST(ScannedBundle, StopsAtTheFirstPageWithASurname) {
  if (find_tessdata_dir().empty()) GTEST_SKIP() << "Greek OCR data missing";
  ScratchFolder temp;
  OcrSettings settings;
  settings.temp_parent = temp.path();
  StatusRecorder status;
  const auto identity =
      extract_candidate_identity(fixture("scan_ten_pages.pdf"), status.callback(), settings);
  EXPECT_EQ(identity, (CandidateIdentity{"ΨΑΡΡΑΣ", "550011223", SOURCE_OCR}));
  EXPECT_THAT(status.lines, ElementsAre(NO_TEXT_LINE, page_line(1, 6), page_line(2, 6)));
}

TEST(ScannedBundle, ABlankPageGivesNoIdentity) {
  if (find_tessdata_dir().empty()) GTEST_SKIP() << "Greek OCR data missing";
  ScratchFolder temp;
  OcrSettings settings;
  settings.temp_parent = temp.path();
  StatusRecorder status;
  const auto identity =
      extract_candidate_identity(fixture("blank_page.pdf"), status.callback(), settings);
  EXPECT_EQ(identity, (CandidateIdentity{"", "", SOURCE_NONE}));
  EXPECT_THAT(status.lines, ElementsAre(NO_TEXT_LINE, page_line(1, 1)));
}

}  // namespace
}  // namespace velmora::pdf_identity
