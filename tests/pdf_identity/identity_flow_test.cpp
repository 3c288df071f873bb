// The identity read from generated PDFs: embedded text, the OCR page loop with a scripted engine
// (real rendering, real temporary folder), and PDFs that cannot be read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poppler-document.h>
#include <poppler-global.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>

#include "pdf_identity/candidate_identity.h"
#include "pdf_identity/detail.h"
#include "pdf_identity/pdf_document.h"
#include "tests/pdf_identity/fixtures.h"

namespace velmora::pdf_identity {
namespace {

using namespace velmora::pdf_identity::testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// ---- Text declarations: read from the text layer, no OCR, no status line.

struct TextDeclaration {
  const char* file;
  CandidateIdentity expected;
  // Stays null in the Layouts rows. SeededDeclarations passes it to std::string::find, which must
  // not be given a null pointer, so that suite may take only rows that set it.
  const char* lessons = nullptr;  // the line saying which lessons, where the declaration has one
};
// GoogleTest finds this overload through the parameter's namespace and shows the file name in its
// messages; without it a failing case would be printed as raw bytes.
void PrintTo(const TextDeclaration& c, std::ostream* os) { *os << c.file; }

// Instantiated twice below, with the Layouts and the SeededCandidates rows, so a row added to
// either runs through both tests of this suite.
class TextDeclarations : public ::testing::TestWithParam<TextDeclaration> {};

TEST_P(TextDeclarations, AreReadFromTheirTextWithoutOcr) {
  ScratchFolder temp;
  ScriptedOcr ocr;
  StatusRecorder status;
  // The scripted engine is offered but must stay unused. The expectations after the call show this
  // from three sides: no engine made, no status line, and nothing left in the folder meant for
  // page images.
  const auto identity = extract_candidate_identity_in_process(
      fixture(GetParam().file), status.callback(), ocr.settings(temp.path()));
  EXPECT_EQ(identity, GetParam().expected);
  EXPECT_EQ(ocr.engines_made, 0);
  EXPECT_THAT(status.lines, IsEmpty());
  EXPECT_TRUE(temp.empty());
}

// The rules' bounds leave room to spare on real declarations: with a tenth of the step limit,
// and even with the text fifty times over, they read what the unbounded rules read.
TEST_P(TextDeclarations, ReadAsWithoutBoundsWithATenthOfTheStepLimit) {
  const std::string text = detail::read_embedded_text(fixture(GetParam().file));
  std::string fifty_times;
  // The separator goes between the copies so that they look like joined pages. The rules must
  // still return the first declaration's values, not a mixture of neighbouring copies.
  for (int i = 0; i < 50; ++i) fifty_times += text + OCR_PAGE_SEPARATOR;
  // Zero switches a bound off. The copy named tight keeps the default bounds and lowers just the
  // step limit.
  const detail::RuleBounds unbounded{0, 0};
  detail::RuleBounds tight;
  tight.regex_step_limit /= 10;
  // The cast gives both pointers the type const std::string*; text is const and fifty_times is
  // not, and the list in a range-for needs a single type.
  for (const std::string* t : {&text, static_cast<const std::string*>(&fifty_times)}) {
    const auto surname = detail::read_surname(*t, unbounded);
    const auto tax_id = detail::read_tax_id(*t, unbounded);
    // The unbounded reading is checked against the known values first. Otherwise the comparison
    // with the tight bounds would also pass if both readings failed in the same way.
    EXPECT_EQ(surname, std::optional<std::string>(GetParam().expected.surname));
    EXPECT_EQ(tax_id, std::optional<std::string>(GetParam().expected.tax_id));
    EXPECT_EQ(detail::read_surname(*t, tight), surname);
    EXPECT_EQ(detail::read_tax_id(*t, tight), tax_id);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, TextDeclarations,
    ::testing::Values(
        TextDeclaration{"text_one_line.pdf", {"ΠΑΠΑΔΟΠΟΥΛΟΣ", "123456789", SOURCE_PDF_TEXT}},
        TextDeclaration{"text_two_columns.pdf", {"ΒΛΑΧΟΥ-ΜΑΚΡΗ", "045123987", SOURCE_PDF_TEXT}},
        TextDeclaration{"text_next_line.pdf", {"ΟΙΚΟΝΟΜΟΥ", "998877665", SOURCE_PDF_TEXT}},
        TextDeclaration{"text_mixed_case.pdf", {"Παπαδοπουλος", "112233445", SOURCE_PDF_TEXT}},
        TextDeclaration{"text_second_page.pdf", {"ΝΙΚΟΛΑΙΔΗΣ", "204060801", SOURCE_PDF_TEXT}}));

// ---- Declarations naming the simulator's seeded candidates, which the whole-run tests certify
// and then search for.

const TextDeclaration SEEDED_DECLARATIONS[] = {
    {"candidate-papadopoulos-text.pdf",
     {"ΠΑΠΑΔΟΠΟΥΛΟΣ", "123456783", SOURCE_PDF_TEXT},
     "Δήλωση παρακολούθησης θεωρητικών μαθημάτων"},
    {"candidate-laiou-text.pdf",
     {"ΛΑΙΟΥ", "567812340", SOURCE_PDF_TEXT},
     "Δήλωση παρακολούθησης πρακτικών μαθημάτων"},
    {"candidate-nikolaou-text.pdf",
     {"ΝΙΚΟΛΑΟΥ", "234567897", SOURCE_PDF_TEXT},
     "Δήλωση παρακολούθησης θεωρητικών μαθημάτων"},
    {"candidate-mavrogianni-text.pdf",
     {"ΜΑΥΡΟΓΙΑΝΝΗ", "321654987", SOURCE_PDF_TEXT},
     "Δήλωση παρακολούθησης πρακτικών μαθημάτων"},
};

// A second instantiation of the suite needs a prefix of its own. ValuesIn copies the rows, and the
// same array also feeds SeededDeclarations.
INSTANTIATE_TEST_SUITE_P(SeededCandidates, TextDeclarations,
                         ::testing::ValuesIn(SEEDED_DECLARATIONS));

class SeededDeclarations : public ::testing::TestWithParam<TextDeclaration> {};

TEST_P(SeededDeclarations, SayWhichLessonsTheyConcern) {
  const std::string text = detail::read_embedded_text(fixture(GetParam().file));
  EXPECT_NE(text.find(GetParam().lessons), std::string::npos) << text;
}

// The certified copy in "certified/" carries the page the certification service appends; the
// candidate must be read the same from it.
TEST_P(SeededDeclarations, ReadTheSameWithTheCertificationPageAppended) {
  const fs::path certified = fixture("certified") / GetParam().file;
  const std::string text = detail::read_embedded_text(certified);
  const auto declaration = text.find("ΥΠΕΥΘΥΝΗ ΔΗΛΩΣΗ");
  const auto certificate = text.find("Ψηφιακή βεβαίωση εγγράφου — gov.gr");
  ASSERT_NE(declaration, std::string::npos) << text;
  ASSERT_NE(certificate, std::string::npos) << text;
  EXPECT_LT(declaration, certificate);
  // The search starts at the certificate's heading, so a number printed on the declaration's own
  // page would not satisfy it.
  EXPECT_NE(text.find("Αριθμός βεβαίωσης: VLM-", certificate), std::string::npos);

  ScratchFolder temp;
  ScriptedOcr ocr;
  StatusRecorder status;
  // Compared with the very row used for the uncertified file, so the appended page may not change
  // the surname, the tax number or the source.
  EXPECT_EQ(extract_candidate_identity_in_process(certified, status.callback(),
                                                  ocr.settings(temp.path())),
            GetParam().expected);
  EXPECT_EQ(ocr.engines_made, 0);
  EXPECT_THAT(status.lines, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Candidates, SeededDeclarations, ::testing::ValuesIn(SEEDED_DECLARATIONS));

// The certification service takes files up to 3 MiB; the fixtures stay far below it.
TEST(SeededDeclarationFiles, StayUnderOneMegabyte) {
  for (const char* name : {"candidate-papadopoulos-text.pdf", "candidate-laiou-text.pdf",
                           "candidate-nikolaou-text.pdf", "candidate-mavrogianni-text.pdf",
                           "candidate-oikonomou-scan.pdf", "candidate-papadopoulos-scan.pdf"}) {
    const fs::path file = fixture(name);
    // Stops at a missing fixture with its path; fs::file_size would throw on it.
    ASSERT_TRUE(fs::is_regular_file(file)) << file;
    EXPECT_LT(fs::file_size(file), 1'000'000u) << file;
  }
}

TEST(EmbeddedText, KeepsPagesInOrderWithABlankLineBetweenThem) {
  const std::string text = detail::read_embedded_text(fixture("text_second_page.pdf"));
  const auto cover = text.find("Συνημμένα έγγραφα");
  // The search for the blank line starts at the last words of the cover page, so an empty line
  // higher up on that page is not taken for the page break. If those words are missing the result
  // is npos, and the order check below fails.
  const auto separator = text.find("\n\n", text.find("δικαιολογητικών."));
  const auto declaration = text.find("ΥΠΕΥΘΥΝΗ ΔΗΛΩΣΗ");
  ASSERT_NE(cover, std::string::npos);
  ASSERT_NE(declaration, std::string::npos);
  EXPECT_LT(cover, separator);
  EXPECT_LT(separator, declaration);
  EXPECT_EQ(text.find('\f'), std::string::npos) << "page breaks are not page text";
}

// ---- PDFs without readable text: empty text, OCR does not even open them.

class UnreadablePdfs : public ::testing::TestWithParam<const char*> {};

TEST_P(UnreadablePdfs, GiveAnEmptyIdentityWithoutCrashingOrOcr) {
  ScratchFolder temp;
  ScriptedOcr ocr;
  StatusRecorder status;
  // Checked on its own first: an unreadable file must give empty text here, not an exception.
  EXPECT_EQ(detail::read_embedded_text(fixture(GetParam())), "");
  const auto identity = extract_candidate_identity_in_process(
      fixture(GetParam()), status.callback(), ocr.settings(temp.path()));
  EXPECT_EQ(identity, (CandidateIdentity{"", "", SOURCE_NONE}));
  // The announcement of OCR appears because it follows from the empty text alone. No page line
  // comes after it and no engine is made, since there is no page to read.
  EXPECT_THAT(status.lines, ElementsAre(NO_TEXT_LINE));
  EXPECT_EQ(ocr.engines_made, 0);
  EXPECT_TRUE(temp.empty());
}

INSTANTIATE_TEST_SUITE_P(Files, UnreadablePdfs,
                         ::testing::Values("empty_file.pdf", "damaged_not_pdf.pdf",
                                           "damaged_truncated.pdf", "encrypted.pdf", "no_pages.pdf",
                                           "no_such_file.pdf"));

TEST(UnreadablePdfs, TheEncryptedFixtureIsPasswordLockedNotBroken) {
  // Replaces poppler's error output with a function that does nothing. The setting belongs to the
  // library and is not undone here.
  poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
  const std::unique_ptr<poppler::document> document(
      poppler::document::load_from_file(fixture("encrypted.pdf").string()));
  // load_from_file returns null for a file it cannot parse, so a document that loads and is locked
  // proves that the password is the obstacle.
  ASSERT_NE(document, nullptr);
  EXPECT_TRUE(document->is_locked());
}

// ---- A page that cannot be rendered: the error reaches the caller, the folder is removed.

TEST(PageRendering, AFailureLeavesTheReadAfterCleanUp) {
  ScratchFolder temp;
  ScriptedOcr ocr;
  StatusRecorder status;
  // A page that cannot be rendered ends the whole read with an exception, unlike a failure of the
  // engine, which the page loop absorbs and answers with the pages read so far.
  EXPECT_THROW(extract_candidate_identity_in_process(fixture("missing_page.pdf"), status.callback(),
                                                     ocr.settings(temp.path())),
               PageRenderError);
  // The page's line is sent before rendering starts, so it is reported although no image reached
  // the engine.
  EXPECT_THAT(status.lines, ElementsAre(NO_TEXT_LINE, page_line(1, 1)));
  EXPECT_TRUE(ocr.images.empty());
  EXPECT_TRUE(temp.empty());
}

TEST(PageRendering, WritesA144DpiPngPerPageInAKalvorOcrFolder) {
  ScratchFolder temp;
  ScriptedOcr ocr;
  // An empty status callback is accepted, and the limit of 2 keeps the other pages of the file
  // from being rendered.
  read_with_ocr(fixture("scan_ten_pages_no_surname.pdf"), {}, ocr.settings(temp.path(), 2));
  ASSERT_EQ(ocr.images.size(), 2u);
  EXPECT_EQ(ocr.images[0].filename(), "page-1.png");
  EXPECT_EQ(ocr.images[1].filename(), "page-2.png");
  EXPECT_EQ(ocr.images[0].parent_path(), ocr.images[1].parent_path());
  EXPECT_EQ(ocr.images[0].parent_path().parent_path(), temp.path());
  // Calling rfind with position 0 tests for a prefix; the rest of the folder name is left open.
  EXPECT_EQ(ocr.images[0].parent_path().filename().string().rfind("kalvor-ocr-", 0), 0u);
  // Noted by the engine while it was reading. The files cannot be checked now, because the folder
  // is gone once the read returns, as the next line confirms.
  EXPECT_THAT(ocr.image_existed, ElementsAre(true, true));
  EXPECT_TRUE(temp.empty());
}

TEST(PageRendering, APageOf595By842PointsBecomes1190By1684Pixels) {
  ScratchFolder temp;
  ScriptedOcr ocr;
  std::string header;
  // The header is read inside the callback because the image is removed afterwards. The engine
  // stores the path before it asks for the page text, so back() is the page being read.
  ocr.page_text = [&](int) {
    std::ifstream png(ocr.images.back(), std::ios::binary);
    header.assign(24, '\0');
    png.read(header.data(), 24);
    return std::string();
  };
  read_with_ocr(fixture("blank_page.pdf"), {}, ocr.settings(temp.path()));
  ASSERT_EQ(header.substr(1, 3), "PNG");
  // PNG stores numbers with the highest byte first. The width starts at byte 16 and the height at
  // byte 20, after the signature and the start of the first chunk. At 144 dpi a point becomes two
  // pixels, so 595 by 842 gives 1190 by 1684.
  const auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>(header[at]) << 24) |
           (static_cast<unsigned char>(header[at + 1]) << 16) |
           (static_cast<unsigned char>(header[at + 2]) << 8) |
           static_cast<unsigned char>(header[at + 3]);
  };
  EXPECT_EQ(be32(16), 1190u);
  EXPECT_EQ(be32(20), 1684u);
}

// Width and height from a PNG file's header.
std::pair<unsigned, unsigned> png_size(const fs::path& png) {
  std::ifstream in(png, std::ios::binary);
  std::string header(24, '\0');
  in.read(header.data(), 24);
  // Each byte passes through unsigned char first, because a plain char may be negative and would
  // fill the upper bits with ones when widened.
  const auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned>(static_cast<unsigned char>(header[at])) << 24) |
           (static_cast<unsigned>(static_cast<unsigned char>(header[at + 1])) << 16) |
           (static_cast<unsigned>(static_cast<unsigned char>(header[at + 2])) << 8) |
           static_cast<unsigned>(static_cast<unsigned char>(header[at + 3]));
  };
  // A file that is not a PNG gives 0 by 0, which fails the size checks of the caller.
  return header.substr(1, 3) == "PNG" ? std::pair(be32(16), be32(20)) : std::pair(0u, 0u);
}

struct PageSize {
  double width, height;  // PDF units
  double dpi;            // expected, 0 for a skipped page
};
void PrintTo(const PageSize& c, std::ostream* os) { *os << c.width << " x " << c.height; }

class RenderResolution : public ::testing::TestWithParam<PageSize> {};

TEST_P(RenderResolution, Is144DpiOrLowerWithinThePixelCap) {
  const auto& c = GetParam();
  const double dpi = detail::ocr_render_dpi(c.width, c.height, MAX_OCR_PAGE_PIXELS);
  // The expected values are rounded to two decimals, which is what the tolerance allows for.
  EXPECT_NEAR(dpi, c.dpi, 0.01);
  // A result of 0 means that the page is skipped, so there is no image size to check.
  if (dpi > 0) {
    // Partial pixels are rounded up on both sides. For the A1 row, 1684 units at 101.64 dpi give
    // 2378 pixels and 2382 units give 3363, about 8.0 million together.
    const double pixels = std::ceil(c.width * dpi / 72) * std::ceil(c.height * dpi / 72);
    EXPECT_LE(pixels, static_cast<double>(MAX_OCR_PAGE_PIXELS));
    if (dpi < OCR_RENDER_DPI) {
      // The margin allows for rounding on narrow pages: the strip, 10 units high, needs 8.46 rows
      // at 60.90 dpi and gets 9, so it ends near 7.6 million pixels where the A1 page reaches 8.0
      // million.
      EXPECT_GT(pixels, 0.9 * static_cast<double>(MAX_OCR_PAGE_PIXELS)) << "needlessly small";
    }
  }
}

// The last rows cover sizes that are no real page: zero, negative, so large that the area
// overflows a double, and not a number. They must give 0, and the checks on pixels are then passed
// over.
INSTANTIATE_TEST_SUITE_P(
    Pages, RenderResolution,
    ::testing::Values(PageSize{595, 842, 144},        // A4
                      PageSize{842, 1191, 144},       // A3
                      PageSize{1684, 2382, 101.64},   // A1
                      PageSize{14400, 14400, 14.14},  // the largest page PDF readers allow
                      PageSize{4960, 7016, 34.51},    // a 600 dpi scan with pixels as units
                      PageSize{1e6, 10, 60.90},       // a strip
                      PageSize{200000, 200000, 0},    // beyond reading
                      PageSize{0, 842, 0}, PageSize{-595, 842, 0}, PageSize{1e308, 1e308, 0},
                      PageSize{std::nan(""), 842, 0}));

// A page that asks for a gigabyte is read smaller, one beyond any reading is skipped with a
// status line, and the read goes on to the next page.
TEST(PageRendering, HugePagesAreReadSmallerOrSkippedAndTheReadGoesOn) {
  ScratchFolder temp;
  ScriptedOcr ocr;
  std::vector<std::pair<unsigned, unsigned>> sizes;
  ocr.page_text = [&](int) {
    sizes.push_back(png_size(ocr.images.back()));
    return std::string();
  };
  StatusRecorder status;
  const std::string text =
      read_with_ocr(fixture("huge_pages.pdf"), status.callback(), ocr.settings(temp.path()));
  // The file has three pages but two images: the second page did not reach the engine.
  ASSERT_EQ(sizes.size(), 2u);
  // Multiplied as double, so that the product of two large sides cannot wrap around in unsigned
  // arithmetic.
  const double first_pixels = double(sizes[0].first) * sizes[0].second;
  EXPECT_LE(first_pixels, double(MAX_OCR_PAGE_PIXELS));
  EXPECT_GT(first_pixels, 0.97 * double(MAX_OCR_PAGE_PIXELS));
  // The third page is back at full resolution, so the reduction worked out for the first page is
  // not carried over.
  EXPECT_EQ(sizes[1], std::pair(1190u, 1684u));
  // The file name follows the page number in the PDF, not the number of images made, so page-3
  // comes directly after page-1.
  EXPECT_THAT(ocr.images,
              ElementsAre(::testing::Property(&fs::path::filename, fs::path("page-1.png")),
                          ::testing::Property(&fs::path::filename, fs::path("page-3.png"))));
  EXPECT_THAT(status.lines,
              ElementsAre(page_line(1, 3), page_line(2, 3),
                          "Η σελίδα 2 του PDF είναι υπερβολικά μεγάλη για αναγνώριση και "
                          "παραλείπεται.",
                          page_line(3, 3)));
  EXPECT_EQ(text, "\n\n\n\n") << "three pages, the skipped one empty";
  EXPECT_TRUE(temp.empty());
}

// The page images show the candidate's name, tax number and address: the folder is the user's
// alone (0700) and so is every image (0600), even with a umask that would allow everyone.
TEST(PageRendering, TheFolderAndItsImagesArePrivateWhateverTheUmask) {
  ScratchFolder temp;
  ScriptedOcr ocr;
  std::vector<fs::perms> folder_modes, image_modes;
  // The modes are collected while the engine runs, because the folder and its images no longer
  // exist after the read.
  ocr.page_text = [&](int) {
    image_modes.push_back(fs::status(ocr.images.back()).permissions());
    folder_modes.push_back(fs::status(ocr.images.back().parent_path()).permissions());
    return std::string();
  };
  // With a mask of 0 nothing is taken away from the modes asked for, so private modes can come
  // only from the code itself. The mask applies to the whole process and is therefore put back
  // right after the read.
  const mode_t previous = ::umask(0);
  read_with_ocr(fixture("scan_ten_pages_no_surname.pdf"), {}, ocr.settings(temp.path(), 2));
  ::umask(previous);
  EXPECT_THAT(folder_modes, ElementsAre(fs::perms::owner_all, fs::perms::owner_all));
  const auto owner_rw = fs::perms::owner_read | fs::perms::owner_write;
  EXPECT_THAT(image_modes, ElementsAre(owner_rw, owner_rw));
  EXPECT_TRUE(temp.empty());
}

// ---- The page loop.

TEST(OcrPageLoop, ReadsAtMostSixPagesAndCountsThemInTheStatusLines) {
  ScratchFolder temp;
  ScriptedOcr ocr;
  StatusRecorder status;
  const std::string text = read_with_ocr(fixture("scan_ten_pages_no_surname.pdf"),
                                         status.callback(), ocr.settings(temp.path()));
  EXPECT_EQ(ocr.images.size(), 6u);
  // The total in the lines is the number of pages that will be tried, 6, and not the 10 pages of
  // the file.
  EXPECT_THAT(status.lines, ElementsAre(page_line(1, 6), page_line(2, 6), page_line(3, 6),
                                        page_line(4, 6), page_line(5, 6), page_line(6, 6)));
  // Six empty pages have five gaps of two line breaks each, which makes ten.
  EXPECT_EQ(text, "\n\n\n\n\n\n\n\n\n\n") << "empty pages are joined too";
  EXPECT_TRUE(temp.empty());
}

TEST(OcrPageLoop, StopsAtThePageThatYieldsASurname) {
  ScratchFolder temp;
  ScriptedOcr ocr;
  ocr.page_text = [](int page) {
    return page == 3 ? std::string("ΕΠΩΝΥΜΟ: ΤΡΙΤΟΣ") : "σελίδα " + std::to_string(page);
  };
  StatusRecorder status;
  const std::string text = read_with_ocr(fixture("scan_ten_pages_no_surname.pdf"),
                                         status.callback(), ocr.settings(temp.path()));
  // The earlier pages stay in the result and the surname's page comes last. Pages 4 to 6 are not
  // announced or read, although the total in the status lines remains 6.
  EXPECT_EQ(text, "σελίδα 1\n\nσελίδα 2\n\nΕΠΩΝΥΜΟ: ΤΡΙΤΟΣ");
  EXPECT_THAT(status.lines, ElementsAre(page_line(1, 6), page_line(2, 6), page_line(3, 6)));
}

TEST(OcrPageLoop, ASurnameOnTheFirstOfTwoPagesReadsOnlyThatPage) {
  ScratchFolder temp;
  ScriptedOcr ocr;
  ocr.page_text = [](int) { return std::string("ΕΠΩΝΥΜΟ: ΠΡΩΤΟΣ"); };
  StatusRecorder status;
  // This PDF has readable text, but read_with_ocr does not look at that; choosing between text and
  // OCR is left to the caller. With two pages the total is 2, below the limit.
  read_with_ocr(fixture("text_second_page.pdf"), status.callback(), ocr.settings(temp.path()));
  EXPECT_THAT(status.lines, ElementsAre(page_line(1, 2)));
}

TEST(OcrPageLoop, ARecognitionFailureReturnsTheEarlierPages) {
  ScratchFolder temp;
  ScriptedOcr ocr;
  ocr.page_text = [](int page) -> std::string {
    if (page == 2) throw std::runtime_error("engine failed");
    return "πρώτη σελίδα";
  };
  StatusRecorder status;
  const std::string text = read_with_ocr(fixture("scan_ten_pages_no_surname.pdf"),
                                         status.callback(), ocr.settings(temp.path()));
  // The failure ends the loop without reaching the caller, and no separator is left behind the
  // last good page. The second page had already been announced when its engine call failed.
  EXPECT_EQ(text, "πρώτη σελίδα");
  EXPECT_THAT(status.lines, ElementsAre(page_line(1, 6), page_line(2, 6)));
  EXPECT_TRUE(temp.empty());
}

TEST(OcrPageLoop, APdfWithoutPagesGivesNothingAndNoStatus) {
  ScratchFolder temp;
  ScriptedOcr ocr;
  StatusRecorder status;
  // Called directly, so the line announcing OCR is missing as well; that line comes from
  // extract_candidate_identity_in_process.
  EXPECT_EQ(read_with_ocr(fixture("no_pages.pdf"), status.callback(), ocr.settings(temp.path())),
            "");
  EXPECT_THAT(status.lines, IsEmpty());
  EXPECT_EQ(ocr.engines_made, 0);
}

TEST(OcrPageLoop, WithoutGreekDataEveryPageIsTriedAndEmpty) {
  ScratchFolder temp;
  ScratchFolder no_language_data;
  OcrSettings settings;
  settings.max_pages = 3;
  settings.temp_parent = temp.path();
  // No make_engine is set, so the default engine is used and pointed at an empty folder.
  settings.tessdata_dir = no_language_data.path();
  StatusRecorder status;
  const std::string text =
      read_with_ocr(fixture("scan_ten_pages_no_surname.pdf"), status.callback(), settings);
  // Missing language data makes each page empty but does not end the loop, unlike an exception
  // from the engine. Three pages have two gaps, hence four line breaks.
  EXPECT_EQ(text, "\n\n\n\n");
  EXPECT_THAT(status.lines, ElementsAre(page_line(1, 3), page_line(2, 3), page_line(3, 3)));
  EXPECT_TRUE(temp.empty());
}

// ---- How the OCR result becomes the identity.

struct OcrOutcome {
  const char* name;
  const char* file;
  // Returned for whatever page is asked for, so a file with several pages receives the same text
  // repeatedly until a surname stops the loop.
  std::string ocr_page_text;
  CandidateIdentity expected;
};
void PrintTo(const OcrOutcome& c, std::ostream* os) { *os << c.name; }

class OcrIdentity : public ::testing::TestWithParam<OcrOutcome> {};

TEST_P(OcrIdentity, CombinesOcrAndTextAsDescribed) {
  ScratchFolder temp;
  ScriptedOcr ocr;
  ocr.page_text = [&](int) { return GetParam().ocr_page_text; };
  StatusRecorder status;
  const auto identity = extract_candidate_identity_in_process(
      fixture(GetParam().file), status.callback(), ocr.settings(temp.path()));
  EXPECT_EQ(identity, GetParam().expected) << GetParam().name;
  ASSERT_FALSE(status.lines.empty());
  // Just the first line is compared, because the page lines that follow depend on how many pages
  // the file has.
  EXPECT_EQ(status.lines.front(), NO_TEXT_LINE);
}

// The source describes the OCR text, not the tax number: a number from the text layer is kept
// under SOURCE_NONE when OCR gives nothing. Separators alone count as OCR text, so six empty pages
// give SOURCE_OCR. A number read by OCR replaces the one from the text layer, with its spaces
// removed.
INSTANTIATE_TEST_SUITE_P(
    Cases, OcrIdentity,
    ::testing::Values(OcrOutcome{"text tax number kept when OCR has none",
                                 "text_blank_fields.pdf",
                                 "ΕΠΩΝΥΜΟ: ΠΑΠΑΣ ΟΝΟΜΑ: ΝΙΚΟΣ",
                                 {"ΠΑΠΑΣ", "550011223", SOURCE_OCR}},
                      OcrOutcome{"text tax number kept when OCR gives nothing",
                                 "text_blank_fields.pdf",
                                 "",
                                 {"", "550011223", SOURCE_NONE}},
                      OcrOutcome{"OCR tax number wins",
                                 "text_blank_fields.pdf",
                                 "ΕΠΩΝΥΜΟ: ΠΑΠΑΣ\nΑ.Φ.Μ.: 111 222 333",
                                 {"ΠΑΠΑΣ", "111222333", SOURCE_OCR}},
                      OcrOutcome{"OCR text without a surname still counts as OCR",
                                 "blank_page.pdf",
                                 "ΥΠΕΥΘΥΝΗ ΔΗΛΩΣΗ",
                                 {"", "", SOURCE_OCR}},
                      OcrOutcome{"blank lines between empty pages are OCR text",
                                 "scan_ten_pages_no_surname.pdf",
                                 "",
                                 {"", "", SOURCE_OCR}},
                      OcrOutcome{"micro sign and polytonic accents repaired",
                                 "blank_page.pdf",
                                 "Επώνυμο: Σα\u00b5αρᾶς Όνομα: Ἡλίας",
                                 {"Σαμαρας", "", SOURCE_OCR}}));

// ---- Finding the language data.

class TessdataLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string, since the tests overwrite the variable and the pointer from getenv may
    // not survive that.
    if (const char* value = std::getenv("TESSDATA_PREFIX")) saved_ = value;
  }
  // Runs after a failed expectation too, so a changed variable does not leak into later tests.
  void TearDown() override {
    if (saved_) {
      setenv("TESSDATA_PREFIX", saved_->c_str(), 1);
    } else {
      unsetenv("TESSDATA_PREFIX");
    }
  }
  // Empty when the variable was not set at all, which is kept apart from a variable set to an
  // empty text.
  std::optional<std::string> saved_;
};

TEST_F(TessdataLookup, TakesTheEnvironmentFolderOrItsTessdataChildWhenItHoldsGreek) {
  ScratchFolder folder;
  fs::create_directories(folder.path() / "tessdata");
  // A single letter is no usable language data, so the lookup has to go by the file's presence and
  // not by loading it.
  std::ofstream(folder.path() / "tessdata" / "ell.traineddata") << "x";
  // First the variable names the parent folder, then the tessdata folder itself; both must lead to
  // the folder that directly holds the Greek file.
  setenv("TESSDATA_PREFIX", folder.path().c_str(), 1);
  EXPECT_EQ(find_tessdata_dir(), folder.path() / "tessdata");
  setenv("TESSDATA_PREFIX", (folder.path() / "tessdata").c_str(), 1);
  EXPECT_EQ(find_tessdata_dir(), folder.path() / "tessdata");
}

TEST_F(TessdataLookup, FallsBackToTheSystemFolderWhenTheEnvironmentHasNoGreek) {
  ScratchFolder folder;
  setenv("TESSDATA_PREFIX", folder.path().c_str(), 1);
  const fs::path found = find_tessdata_dir();
  // The outcome depends on the machine. Where the system folder has no Greek data, the test can
  // ask only that the empty folder from the environment is not returned.
  if (fs::exists("/usr/share/tesseract-ocr/5/tessdata/ell.traineddata")) {
    EXPECT_EQ(found, fs::path("/usr/share/tesseract-ocr/5/tessdata"));
  } else {
    EXPECT_NE(found, folder.path());
  }
}

}  // namespace
}  // namespace velmora::pdf_identity
