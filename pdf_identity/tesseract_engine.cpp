// Tesseract is loaded at its first use, not linked. Its OpenMP runtime reads OMP_THREAD_LIMIT once,
// when it is loaded, which for a linked library is before any of our code runs; left unlimited,
// OpenMP's waiting threads made every page several times slower on two busy cores. Loading late
// lets the program set the limit itself, with no wrapper script around it.
#include <dlfcn.h>
#include <leptonica/allheaders.h>
#include <tesseract/capi.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "pdf_identity/detail.h"
#include "pdf_identity/ocr.h"

namespace velmora::pdf_identity {
namespace {

struct TesseractLibrary {
  bool loaded = false;
  decltype(&TessBaseAPICreate) create = nullptr;
  decltype(&TessBaseAPIDelete) destroy = nullptr;
  decltype(&TessBaseAPISetVariable) set_variable = nullptr;
  decltype(&TessBaseAPIInit2) init = nullptr;
  decltype(&TessBaseAPIGetLoadedLanguagesAsVector) loaded_languages = nullptr;
  decltype(&TessDeleteTextArray) delete_text_array = nullptr;
  decltype(&TessBaseAPISetPageSegMode) set_page_seg_mode = nullptr;
  decltype(&TessBaseAPISetImage2) set_image = nullptr;
  decltype(&TessBaseAPISetSourceResolution) set_source_resolution = nullptr;
  decltype(&TessBaseAPIGetUTF8Text) get_utf8_text = nullptr;
  decltype(&TessDeleteText) delete_text = nullptr;
  decltype(&TessBaseAPIClear) clear = nullptr;
  decltype(&TessBaseAPIEnd) end = nullptr;
  decltype(&TessBaseAPISetRectangle) set_rectangle = nullptr;
  decltype(&TessBaseAPIGetIterator) get_iterator = nullptr;
  decltype(&TessResultIteratorGetPageIterator) page_iterator = nullptr;
  decltype(&TessResultIteratorGetUTF8Text) iterator_text = nullptr;
  decltype(&TessPageIteratorBoundingBox) bounding_box = nullptr;
  decltype(&TessPageIteratorIsAtBeginningOf) is_at_beginning_of = nullptr;
  decltype(&TessResultIteratorNext) next = nullptr;
  decltype(&TessResultIteratorDelete) delete_iterator = nullptr;
  decltype(&TessResultIteratorConfidence) confidence = nullptr;
};

// Below 1 darkens the mid-tones: 0.7 turns the gray of a stroke thinner than a pixel (about 190)
// into about 160. At 144 dpi the strokes of light and serif faces and of small type render that
// gray, and the recognizer's binarization dropped them (Δ read as Λ, a colon lost). 0.5 read the
// light faces better still but thickened normal type into misreadings.
constexpr float MID_TONE_GAMMA = 0.7f;
// How the tax number's label is written out with its number.
constexpr const char* TAX_NUMBER_LABEL = "Α.Φ.Μ.:";
// The tax number is read again at this size when its first reading does not give nine digits.
constexpr float TAX_NUMBER_RETRY_SCALE = 2.0f;
// Specks: darker than this gray level, at most this large, this far from anything else dark.
constexpr int SPECK_DARKNESS = 128;
constexpr double SPECK_LARGEST_MM = 1.0;
constexpr double SPECK_CLEARANCE_MM = 1.6;
// A speck's solid middle: a square this wide that is dark throughout. Strokes of text are about
// half as wide, so only a blot holds one.
constexpr double SPECK_CORE_MM = 0.85;
// A page with this many isolated specks is dusty, and specks lie on its text too. On a cleaner
// page a blot is more likely a letter's own (the joint of a blurred Μ holds a speck's core).
constexpr int DUSTY_PAGE_SPECKS = 50;
// Below this confidence (0 to 100) a word of a small letter or two is taken for a speck.
constexpr float SPECK_WORD_CONFIDENCE = 40.0f;
// Two words of one line this many line heights apart stand in two columns of the form.
constexpr int COLUMN_GAP_LINE_HEIGHTS = 2;
// The paper's level is the page's median gray (a form is mostly paper), the ink's the level
// this share of the page is darker than. A page of grey type on grey paper is stretched so
// that they become black and white: the fixed darkness thresholds below expect that (a speck
// test at a level the ink itself straddles took whole letters for specks). Only such a page:
// on white paper, faint ink is thin or blurred type, and stretching it thickened the blur and
// merged letters (measured).
constexpr float INK_RANK = 0.001f;
constexpr l_uint32 GREY_PAPER_BELOW = 215;
constexpr l_uint32 LOW_CONTRAST_BELOW = 110;
// Ruled lines: dark runs at least this long, across or down, are a table's borders, not type
// (the longest stroke of a letter is its height, a few millimetres; across, the letters of a
// word of heavy type run together, and 9 mm took some of them for rules). They are painted over
// with paper: the recognizer otherwise reads a cell's border into its text ("|", "Ι").
constexpr double RULE_SHORTEST_ACROSS_MM = 25.0;
constexpr double RULE_SHORTEST_DOWN_MM = 8.0;
constexpr int RULE_DARKNESS = 160;
// A page turned by less than this is read as it is: the recognizer follows a slight skew, and
// turning the image back costs a little sharpness.
constexpr float DESKEW_FROM_DEGREES = 0.5f;
constexpr float DESKEW_CONFIDENCE = 3.0f;
// A page with more single-pixel dark spots than this share of its pixels is covered in salt and
// pepper (a dusty page has a tenth as many, a clean one none) and is read through a 3×3 median
// from its first reading on: the spots are too close together for the speck tests.
constexpr double SALT_AND_PEPPER_SHARE = 0.003;
// Sauvola's local threshold for the last readings: its window and its factor (the library's
// usual values; a window of about two letters' height).
constexpr double LOCAL_THRESHOLD_WINDOW_MM = 3.5;
// A page with fewer mid-tone pixels (64 to 191) than this share of its ink's (below 128) is
// black and white (see bilevel): a fax had a twentieth, gray scans at least a quarter.
constexpr double BILEVEL_MID_TONES_BELOW = 0.1;
constexpr float LOCAL_THRESHOLD_FACTOR = 0.35f;

// Set before main, while the process has one thread (setenv races with getenv on other threads),
// and before the OpenMP runtime is loaded with Tesseract. A limit the user set is kept.
const bool omp_thread_limit_set = [] { return setenv("OMP_THREAD_LIMIT", "1", 0) == 0; }();

template <typename Function>
bool bind(void* handle, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(handle, name));
  return function != nullptr;
}

// Loaded once per process and never unloaded. Null members when Tesseract is not installed.
const TesseractLibrary& tesseract_library() {
  static const TesseractLibrary library = [] {
    TesseractLibrary lib;
    setMsgSeverity(L_SEVERITY_NONE);
    void* handle = dlopen("libtesseract.so.5", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return lib;
    lib.loaded = bind(handle, "TessBaseAPICreate", lib.create) &&
                 bind(handle, "TessBaseAPIDelete", lib.destroy) &&
                 bind(handle, "TessBaseAPISetVariable", lib.set_variable) &&
                 bind(handle, "TessBaseAPIInit2", lib.init) &&
                 bind(handle, "TessBaseAPIGetLoadedLanguagesAsVector", lib.loaded_languages) &&
                 bind(handle, "TessDeleteTextArray", lib.delete_text_array) &&
                 bind(handle, "TessBaseAPISetPageSegMode", lib.set_page_seg_mode) &&
                 bind(handle, "TessBaseAPISetImage2", lib.set_image) &&
                 bind(handle, "TessBaseAPISetSourceResolution", lib.set_source_resolution) &&
                 bind(handle, "TessBaseAPIGetUTF8Text", lib.get_utf8_text) &&
                 bind(handle, "TessDeleteText", lib.delete_text) &&
                 bind(handle, "TessBaseAPIClear", lib.clear) &&
                 bind(handle, "TessBaseAPIEnd", lib.end) &&
                 bind(handle, "TessBaseAPISetRectangle", lib.set_rectangle) &&
                 bind(handle, "TessBaseAPIGetIterator", lib.get_iterator) &&
                 bind(handle, "TessResultIteratorGetPageIterator", lib.page_iterator) &&
                 bind(handle, "TessResultIteratorGetUTF8Text", lib.iterator_text) &&
                 bind(handle, "TessPageIteratorBoundingBox", lib.bounding_box) &&
                 bind(handle, "TessPageIteratorIsAtBeginningOf", lib.is_at_beginning_of) &&
                 bind(handle, "TessResultIteratorNext", lib.next) &&
                 bind(handle, "TessResultIteratorDelete", lib.delete_iterator) &&
                 bind(handle, "TessResultIteratorConfidence", lib.confidence);
    return lib;
  }();
  return library;
}

struct PixDeleter {
  void operator()(Pix* pix) const { pixDestroy(&pix); }
};

// The recognizer's text is UTF-8; ICU decodes and encodes it.
icu::UnicodeString from_utf8(const std::string& text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

int character_count(const std::string& text) { return from_utf8(text).countChar32(); }

// The word as Unicode code points, for comparing letters rather than bytes.
std::u32string code_points(const std::string& text) {
  const icu::UnicodeString unicode = from_utf8(text);
  std::u32string points;
  for (int32_t i = 0; i < unicode.length(); i = unicode.moveIndex32(i, 1)) {
    points.push_back(static_cast<char32_t>(unicode.char32At(i)));
  }
  return points;
}

// The word's code points back as UTF-8.
std::string utf8_of(const std::u32string& points) {
  std::string text;
  icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(points.data()),
                                static_cast<int32_t>(points.size()))
      .toUTF8String(text);
  return text;
}

// The word's characters without ASCII punctuation and blanks: "Α.Φ.Μ.:" gives "ΑΦΜ".
std::string without_ascii_punctuation(const std::string& word) {
  std::u32string kept;
  for (char32_t point : code_points(word)) {
    if (point >= 0x80 || std::isalnum(static_cast<int>(point))) kept += point;
  }
  return utf8_of(kept);
}

// A word of the number after the label: digits with separators, at least one digit, and no more
// other signs than digits (a blurred digit comes out as "/" or "|": "833 894 7/3", a handwritten
// one as a letter: "ὅ25"). Signs are counted as code points, not as bytes of UTF-8.
bool is_number_word(const std::string& word) {
  int digits = 0, others = 0;
  for (char32_t c : code_points(word)) {
    if (c >= U'0' && c <= U'9') {
      ++digits;
    } else if (c != U'.' && c != U'-' && c != U':' && c != U';') {
      ++others;
    }
  }
  return digits > 0 && others <= digits;
}

// The letters and digits of a word: no accents, no ASCII punctuation, no quotation marks or
// middle dot (a speck or a stroke of the pen is often read as one of those).
std::string letters_of(const std::string& word) {
  std::string letters = without_ascii_punctuation(detail::without_accents(word));
  for (const char* mark : {"«", "»", "“", "”", "„", "‘", "’", "·", "΄"}) {
    for (auto at = letters.find(mark); at != std::string::npos; at = letters.find(mark, at)) {
      letters.erase(at, std::string(mark).size());
    }
  }
  return letters;
}

// Whether the word holds a Greek or Latin capital letter (accents aside).
bool has_capital(const std::string& word) {
  for (char32_t point : code_points(detail::without_accents(word))) {
    if ((point >= U'A' && point <= U'Z') || (point >= U'Α' && point <= U'Ω')) return true;
  }
  return false;
}

// How many letters must be changed, added or dropped to make `a` into `b`.
std::size_t letters_apart(const std::u32string& a, const std::u32string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// How far a misread word may be from a label of this length: one letter, two from nine up.
std::size_t misread_letters_allowed(const std::u32string& label) {
  return label.size() >= 9 ? 2 : 1;
}

// The form's labels that end in a colon: the surname's, and those that end a surname's value.
// The recognizer misreads a letter or two of a label on a dirty scan ("ΥΠΟΨΗΦΙΑ:") and reads
// its colon as a semicolon ("ΟΝΟΜΑ;"); either hides a field from the rules. A word of at least
// five letters that ends in a colon or semicolon and is close to a label (one letter, two for
// the long ones) is that label with a colon; so is the word after "ΕΠΩΝΥΜΟ" close to
// "ΥΠΟΨΗΦΙΟΥ", whose colon may stand after it or not. Shorter labels are left alone: one letter
// away from them is another word.
std::string with_label_repaired(const std::string& word, bool after_surname_label) {
  static const std::vector<std::u32string> labels = [] {
    std::vector<std::u32string> points;
    for (const char* label :
         {"ΕΠΩΝΥΜΟ", "ΥΠΟΨΗΦΙΟΥ", "ΟΝΟΜΑ", "ΠΑΤΕΡΑ", "ΜΗΤΕΡΑΣ", "ΠΑΤΡΩΝΥΜΟ", "ΜΗΤΡΩΝΥΜΟ",
          "ΗΜΕΡΟΜΗΝΙΑ", "ΓΕΝΝΗΣΗΣ", "ΑΡΙΘΜΟΣ", "ΚΙΝΗΤΟ", "ΤΗΛΕΦΩΝΟ", "ΔΙΕΥΘΥΝΣΗ", "ΤΟΠΟΣ"}) {
      points.push_back(code_points(label));
    }
    return points;
  }();
  static const std::u32string candidate = code_points("ΥΠΟΨΗΦΙΟΥ");
  if (word.empty()) return word;
  const bool colon = word.back() == ':' || word.back() == ';';
  const std::u32string letters =
      code_points(detail::without_accents(colon ? word.substr(0, word.size() - 1) : word));
  if (!colon) {
    const bool repair = after_surname_label && letters != candidate &&
                        letters_apart(letters, candidate) <= misread_letters_allowed(candidate);
    return repair ? utf8_of(candidate) : word;
  }
  if (letters.size() < 5) return word;
  const std::u32string* closest = nullptr;
  std::size_t closest_distance = 0;
  for (const std::u32string& label : labels) {
    const std::size_t distance = letters_apart(letters, label);
    if (distance <= misread_letters_allowed(label) && (!closest || distance < closest_distance)) {
      closest = &label;
      closest_distance = distance;
    }
  }
  return closest ? utf8_of(*closest) + ":" : word;
}

// A word where the number should stand, as long as one, that the recognizer read as letters
// ("9ΤΟΞΡΡΖΡΤ"): the digits reader may still read it.
bool could_be_unread_number(const std::string& word) {
  const int characters = character_count(word);
  return characters >= 8 && characters <= 12;
}

int digit_count(const std::string& text) {
  int count = 0;
  for (char c : text) count += c >= '0' && c <= '9';
  return count;
}

// The resolution the page was rendered at (lower than usual for a very large page).
int resolution_of(Pix* pix) {
  const int resolution = pixGetXRes(pix);
  return resolution > 0 ? resolution : OCR_RENDER_DPI;
}

struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// Dust and toner specks scattered over a scan: the recognizer reads them as letters ("ο", "'")
// and lets them break up lines and labels. A dark spot no larger than SPECK_LARGEST_MM with
// nothing else dark within SPECK_CLEARANCE_MM around it is painted over with paper. A letter is
// larger, and the small marks of text (dots, colons, accents, hyphens) lie close to letters.
// Gives the number of specks removed.
int remove_isolated_specks(Pix* gray) {
  const double pixels_per_mm = resolution_of(gray) / 25.4;
  const int largest = std::max(2, static_cast<int>(std::lround(SPECK_LARGEST_MM * pixels_per_mm)));
  const int clearance =
      std::max(2, static_cast<int>(std::lround(SPECK_CLEARANCE_MM * pixels_per_mm)));
  const std::unique_ptr<Pix, PixDeleter> dark(pixThresholdToBinary(gray, SPECK_DARKNESS));
  if (!dark) return 0;
  BOXA* spots = pixConnCompBB(dark.get(), 8);
  if (spots == nullptr) return 0;
  const int width = static_cast<int>(pixGetWidth(gray));
  const int height = static_cast<int>(pixGetHeight(gray));
  const int count = boxaGetCount(spots);
  int removed = 0;
  for (int i = 0; i < count; ++i) {
    int x = 0, y = 0, w = 0, h = 0;
    if (boxaGetBoxGeometry(spots, i, &x, &y, &w, &h) != 0 || w > largest || h > largest) continue;
    const int left = std::max(0, x - clearance), top = std::max(0, y - clearance);
    const int right = std::min(width, x + w + clearance),
              bottom = std::min(height, y + h + clearance);
    BOX* own = boxCreate(x, y, w, h);
    BOX* around = boxCreate(left, top, right - left, bottom - top);
    l_int32 own_dark = 0, around_dark = 0;
    const bool counted = pixCountPixelsInRect(dark.get(), own, &own_dark, nullptr) == 0 &&
                         pixCountPixelsInRect(dark.get(), around, &around_dark, nullptr) == 0;
    if (counted && around_dark == own_dark) {
      pixSetInRectArbitrary(gray, own, 255);
      ++removed;
    }
    boxDestroy(&own);
    boxDestroy(&around);
  }
  boxaDestroy(&spots);
  return removed;
}

// Specks that touch or nearly touch a letter escape remove_isolated_specks, and the recognizer
// reads them into the letter (Γ with a speck beside it read as Π, a digit's loop closed). A
// speck is a solid blot, a letter is strokes: the dark parts that hold a SPECK_CORE_MM square,
// no larger than SPECK_LARGEST_MM across, are painted over with paper. A stroke under the speck
// loses that much, which the recognizer bore better than the blot.
void remove_specks_on_text(Pix* gray) {
  const double pixels_per_mm = resolution_of(gray) / 25.4;
  const int largest = std::max(2, static_cast<int>(std::lround(SPECK_LARGEST_MM * pixels_per_mm)));
  const int core = std::max(3, static_cast<int>(std::lround(SPECK_CORE_MM * pixels_per_mm)));
  const std::unique_ptr<Pix, PixDeleter> dark(pixThresholdToBinary(gray, SPECK_DARKNESS));
  if (!dark) return;
  const std::unique_ptr<Pix, PixDeleter> solid(pixOpenBrick(nullptr, dark.get(), core, core));
  if (!solid) return;
  BOXA* blots = pixConnCompBB(solid.get(), 8);
  if (blots == nullptr) return;
  const int count = boxaGetCount(blots);
  for (int i = 0; i < count; ++i) {
    int x = 0, y = 0, w = 0, h = 0;
    if (boxaGetBoxGeometry(blots, i, &x, &y, &w, &h) != 0 || w > largest || h > largest) continue;
    BOX* blot = boxCreate(x, y, w, h);
    pixSetInRectArbitrary(gray, blot, 255);
    boxDestroy(&blot);
  }
  boxaDestroy(&blots);
}

// Table borders painted over with paper (see RULE_SHORTEST_ACROSS_MM). A line tilted with the page
// is a staircase of short runs; thickened downwards first, the steps join into one run.
void remove_ruled_lines(Pix* gray) {
  const double pixels_per_mm = resolution_of(gray) / 25.4;
  const int shortest_across =
      static_cast<int>(std::lround(RULE_SHORTEST_ACROSS_MM * pixels_per_mm));
  const int shortest_down = static_cast<int>(std::lround(RULE_SHORTEST_DOWN_MM * pixels_per_mm));
  const std::unique_ptr<Pix, PixDeleter> dark(pixThresholdToBinary(gray, RULE_DARKNESS));
  if (!dark) return;
  const std::unique_ptr<Pix, PixDeleter> across_steps(pixDilateBrick(nullptr, dark.get(), 1, 3));
  const std::unique_ptr<Pix, PixDeleter> down_steps(pixDilateBrick(nullptr, dark.get(), 3, 1));
  if (!across_steps || !down_steps) return;
  const std::unique_ptr<Pix, PixDeleter> across(
      pixOpenBrick(nullptr, across_steps.get(), shortest_across, 1));
  const std::unique_ptr<Pix, PixDeleter> down(
      pixOpenBrick(nullptr, down_steps.get(), 1, shortest_down));
  if (!across || !down) return;
  const std::unique_ptr<Pix, PixDeleter> rules(pixOr(nullptr, across.get(), down.get()));
  if (!rules) return;
  l_int32 count = 0;
  if (pixCountPixels(rules.get(), &count, nullptr) != 0 || count == 0) return;
  // The line's soft edges too.
  const std::unique_ptr<Pix, PixDeleter> wider(pixDilateBrick(nullptr, rules.get(), 3, 3));
  if (wider) pixPaintThroughMask(gray, wider.get(), 0, 0, 255);
}

// The page turned upright when it lies askew by more than DESKEW_FROM_DEGREES and the skew
// is clear; null when it stays as it is.
Pix* deskewed(Pix* gray) {
  const std::unique_ptr<Pix, PixDeleter> dark(pixThresholdToBinary(gray, SPECK_DARKNESS));
  if (!dark) return nullptr;
  l_float32 angle = 0, confidence = 0;
  if (pixFindSkew(dark.get(), &angle, &confidence) != 0 || confidence < DESKEW_CONFIDENCE ||
      std::fabs(angle) < DESKEW_FROM_DEGREES) {
    return nullptr;
  }
  Pix* upright = pixRotate(gray, static_cast<l_float32>(angle * M_PI / 180.0), L_ROTATE_AREA_MAP,
                           L_BRING_IN_WHITE, 0, 0);
  if (upright != nullptr) pixCopyResolution(upright, gray);
  return upright;
}

// How many of the page's dark spots are a pixel or two: scanner noise of single pixels (salt
// and pepper), which text, specks of dust and even the dots of punctuation are larger than.
int single_pixel_spots(Pix* gray) {
  const std::unique_ptr<Pix, PixDeleter> dark(pixThresholdToBinary(gray, SPECK_DARKNESS));
  if (!dark) return 0;
  BOXA* spots = pixConnCompBB(dark.get(), 8);
  if (spots == nullptr) return 0;
  int count = 0;
  for (int i = 0; i < boxaGetCount(spots); ++i) {
    int x = 0, y = 0, w = 0, h = 0;
    if (boxaGetBoxGeometry(spots, i, &x, &y, &w, &h) == 0 && w <= 2 && h <= 2) ++count;
  }
  boxaDestroy(&spots);
  return count;
}

// The page's paper and ink levels stretched to white and black when they are far from them
// (see INK_RANK), with the mid-tones darkened (see MID_TONE_GAMMA).
Pix* with_levels_stretched(Pix* gray) {
  l_uint32 paper = 255, ink = 0;
  if (pixGetRankValue(gray, 4, 0.5f, &paper) != 0 ||
      pixGetRankValue(gray, 4, INK_RANK, &ink) != 0 || paper <= ink + 16) {
    paper = 255;
    ink = 0;
  }
  const bool stretch = paper < GREY_PAPER_BELOW || paper - ink < LOW_CONTRAST_BELOW;
  return pixGammaTRC(nullptr, gray, MID_TONE_GAMMA, stretch ? static_cast<l_int32>(ink) : 0,
                     stretch ? static_cast<l_int32>(paper) : 255);
}

// Whether the page is black and white (a fax, a bilevel scan): hardly any of its pixels are
// mid-tones, where the soft edges of gray type give at least a quarter as many as its ink
// (measured). Its letters' edges are then stairs of whole pixels, and the recognizer misread
// digits by them (2 as 7, 5 as 8); a 3×3 mean gives the edges back their gray.
bool bilevel(Pix* gray) {
  NUMA* histogram = pixGetGrayHistogram(gray, 1);
  if (histogram == nullptr) return false;
  double ink = 0, mid = 0;
  for (int v = 0; v < 256; ++v) {
    l_float32 n = 0;
    numaGetFValue(histogram, v, &n);
    if (v < 128) ink += n;
    if (v >= 64 && v < 192) mid += n;
  }
  numaDestroy(&histogram);
  return ink > 0 && mid < BILEVEL_MID_TONES_BELOW * ink;
}

// How a page is cleaned before it is read.
struct Cleaning {
  bool even_paper = false;       // stains taken out of the paper
  bool specks_on_text = true;    // remove_specks_on_text
  bool median = false;           // every pixel the median of its 3×3 neighbours: salt and pepper
  bool local_threshold = false;  // black and white by Sauvola's local threshold
};

// The page as the recognizer gets it: gray, grey paper and ink stretched to white and black
// (with_levels_stretched), its mid-tones darkened (see MID_TONE_GAMMA), turned upright when it
// lies askew (deskewed: the layout analysis then finds whole lines and the rules' test below
// finds straight ones), ruled lines removed, salt and pepper smoothed away, isolated specks
// removed, and on a dusty page (`dusty` tells) those on text too unless told otherwise. With
// `median` the page is smoothed even without salt and pepper found; with `local_threshold` it
// is made black and white by each neighbourhood's own threshold, for type that is faint in
// places only (uneven light, a shadow). With `even_paper`, the paper is first made evenly white: a
// stain darkens the paper under a few lines, the noise there then comes out dark as a whole, and
// the layout analysis drops those lines as a picture. Not done on every page: on clean paper it
// thinned strokes into misread letters (measured), so it serves a second reading only.
Pix* prepare(Pix* page, const Cleaning& cleaning, bool& dusty) {
  Pix* gray = pixGetDepth(page) == 8 ? pixClone(page) : pixConvertTo8(page, 0);
  if (gray == nullptr) return nullptr;
  Pix* darker = with_levels_stretched(gray);
  pixDestroy(&gray);
  if (darker == nullptr) return nullptr;
  pixCopyResolution(darker, page);
  if (Pix* upright = deskewed(darker)) {
    pixDestroy(&darker);
    darker = upright;
  }
  remove_ruled_lines(darker);
  if (bilevel(darker)) {
    Pix* soft = pixBlockconvGray(darker, nullptr, 1, 1);
    if (soft != nullptr) {
      pixCopyResolution(soft, page);
      pixDestroy(&darker);
      darker = soft;
    }
  }
  const double pixels = static_cast<double>(pixGetWidth(darker)) * pixGetHeight(darker);
  if (cleaning.median || single_pixel_spots(darker) > SALT_AND_PEPPER_SHARE * pixels) {
    Pix* smooth = pixMedianFilter(darker, 3, 3);
    if (smooth != nullptr) {
      pixCopyResolution(smooth, page);
      pixDestroy(&darker);
      darker = smooth;
    }
  }
  if (cleaning.even_paper) {
    Pix* even = pixBackgroundNorm(darker, nullptr, nullptr, 10, 15, 100, 50, 255, 2, 1);
    if (even != nullptr) {
      pixCopyResolution(even, page);
      pixDestroy(&darker);
      darker = even;
    }
  }
  dusty = remove_isolated_specks(darker) >= DUSTY_PAGE_SPECKS;
  if (cleaning.specks_on_text && dusty) remove_specks_on_text(darker);
  if (cleaning.local_threshold) {
    const int window = std::max(
        7, static_cast<int>(std::lround(LOCAL_THRESHOLD_WINDOW_MM * resolution_of(page) / 25.4)));
    Pix* binary = nullptr;
    if (pixSauvolaBinarize(darker, window, LOCAL_THRESHOLD_FACTOR, 1, nullptr, nullptr, nullptr,
                           &binary) == 0 &&
        binary != nullptr) {
      Pix* black_and_white = pixConvert1To8(nullptr, binary, 255, 0);
      pixDestroy(&binary);
      if (black_and_white != nullptr) {
        pixCopyResolution(black_and_white, page);
        pixDestroy(&darker);
        darker = black_and_white;
      }
    }
  }
  return darker;
}

// Δ and Λ differ only by Δ's base, a stroke that at a page's size is often a pixel of light
// gray, and the recognizer then reads Λ (and now and then Δ for a Λ with wide serifs). The
// middle third of the letter's lowest rows decides: dark across for Δ, paper for Λ. Anything
// between keeps the recognizer's reading.
std::string delta_or_lambda(Pix* gray, const Box& box, const std::string& read) {
  const int width = box.right - box.left, height = box.bottom - box.top;
  if (width < 6 || height < 8 || box.left < 0 || box.top < 0 ||
      box.right > static_cast<int>(pixGetWidth(gray)) ||
      box.bottom > static_cast<int>(pixGetHeight(gray))) {
    return read;
  }
  l_uint32 darkest = 255, lightest = 0;
  for (int y = box.top; y < box.bottom; ++y) {
    for (int x = box.left; x < box.right; ++x) {
      l_uint32 value = 0;
      pixGetPixel(gray, x, y, &value);
      darkest = std::min(darkest, value);
      lightest = std::max(lightest, value);
    }
  }
  if (lightest < darkest + 64) return read;  // no contrast to judge by
  const l_uint32 threshold = (darkest + lightest) / 2;
  const int from = box.left + width / 3, to = box.right - width / 3;
  const int band = std::max(2, height / 5);
  double base = 0;  // the darkest share of one row of the middle third, in the lowest rows
  for (int y = box.bottom - band; y < box.bottom; ++y) {
    int dark = 0;
    for (int x = from; x < to; ++x) {
      l_uint32 value = 0;
      pixGetPixel(gray, x, y, &value);
      dark += value < threshold;
    }
    base = std::max(base, static_cast<double>(dark) / std::max(1, to - from));
  }
  if (base >= 0.75) return "Δ";
  if (base <= 0.25) return "Λ";
  return read;
}

// The letters of a word's box, left to right: the boxes of its ink's connected pieces, those one
// above the other (a colon's dots, an accent over its letter) taken as one. The recognizer's own
// boxes of a word's symbols are often off by half a letter or span several letters, and when
// the pieces are as many as the symbols, the n-th piece is the n-th symbol's letter. Letters that
// touch (heavy or blurred type) or a speck make the count differ.
std::vector<Box> letter_boxes(Pix* gray, const Box& word) {
  std::vector<Box> letters;
  const Box area{std::max(0, word.left), std::max(0, word.top),
                 std::min(static_cast<int>(pixGetWidth(gray)), word.right),
                 std::min(static_cast<int>(pixGetHeight(gray)), word.bottom)};
  if (area.right - area.left < 4 || area.bottom - area.top < 4) return letters;
  BOX* clip = boxCreate(area.left, area.top, area.right - area.left, area.bottom - area.top);
  const std::unique_ptr<Pix, PixDeleter> image(pixClipRectangle(gray, clip, nullptr));
  boxDestroy(&clip);
  if (!image) return letters;
  l_int32 darkest = 0, lightest = 0;
  if (pixGetExtremeValue(image.get(), 1, L_SELECT_MIN, nullptr, nullptr, nullptr, &darkest) != 0 ||
      pixGetExtremeValue(image.get(), 1, L_SELECT_MAX, nullptr, nullptr, nullptr, &lightest) != 0 ||
      lightest < darkest + 64) {
    return letters;
  }
  const std::unique_ptr<Pix, PixDeleter> ink(
      pixThresholdToBinary(image.get(), (darkest + lightest) / 2));
  if (!ink) return letters;
  BOXA* pieces = pixConnCompBB(ink.get(), 8);
  if (pieces == nullptr) return letters;
  for (int i = 0; i < boxaGetCount(pieces); ++i) {
    int x = 0, y = 0, w = 0, h = 0;
    if (boxaGetBoxGeometry(pieces, i, &x, &y, &w, &h) != 0) continue;
    letters.push_back({area.left + x, area.top + y, area.left + x + w, area.top + y + h});
  }
  boxaDestroy(&pieces);
  std::sort(letters.begin(), letters.end(),
            [](const Box& a, const Box& b) { return a.left < b.left; });
  std::vector<Box> merged;
  for (const Box& letter : letters) {
    if (!merged.empty()) {
      Box& last = merged.back();
      const int overlap = std::min(last.right, letter.right) - std::max(last.left, letter.left);
      const int narrower = std::min(last.right - last.left, letter.right - letter.left);
      if (2 * overlap >= narrower) {
        last = {std::min(last.left, letter.left), std::min(last.top, letter.top),
                std::max(last.right, letter.right), std::max(last.bottom, letter.bottom)};
        continue;
      }
    }
    merged.push_back(letter);
  }
  return merged;
}

// Recognizes `box` of `page` again with `api`, enlarged `scale` times: its text on one line.
std::string read_region(const TesseractLibrary& lib, TessBaseAPI* api, Pix* page, const Box& box,
                        float scale) {
  const int pad = std::max(4, (box.bottom - box.top) / 3);
  const int left = std::max(0, box.left - pad);
  const int top = std::max(0, box.top - pad);
  const int right = std::min(static_cast<int>(pixGetWidth(page)), box.right + pad);
  const int bottom = std::min(static_cast<int>(pixGetHeight(page)), box.bottom + pad);
  if (right <= left || bottom <= top) return {};
  const int resolution = static_cast<int>(std::lround(resolution_of(page) * scale));
  std::unique_ptr<Pix, PixDeleter> region;
  if (scale == 1.0f) {
    region.reset(pixClone(page));
    lib.set_image(api, region.get());
    lib.set_rectangle(api, left, top, right - left, bottom - top);
  } else {
    BOX* clip = boxCreate(left, top, right - left, bottom - top);
    const std::unique_ptr<Pix, PixDeleter> part(pixClipRectangle(page, clip, nullptr));
    boxDestroy(&clip);
    if (!part) return {};
    region.reset(pixScaleGrayLI(part.get(), scale, scale));
    if (!region) return {};
    lib.set_image(api, region.get());
  }
  lib.set_source_resolution(api, resolution);
  char* raw = lib.get_utf8_text(api);
  lib.clear(api);
  if (raw == nullptr) return {};
  std::string text(raw);
  lib.delete_text(raw);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// How many of the two fields a page's reading holds: the surname's label, and the tax number's
// label (as the tax number's reading writes it) with nine digits after it.
int fields_found(const std::string& text) {
  std::string upper;
  from_utf8(detail::without_accents(text)).toUpper(icu::Locale::getRoot()).toUTF8String(upper);
  int found = upper.find("ΕΠΩΝΥΜΟ") != std::string::npos ? 1 : 0;
  const std::string label = TAX_NUMBER_LABEL;
  for (auto at = text.find(label); at != std::string::npos; at = text.find(label, at + 1)) {
    std::size_t end = at + label.size();
    while (end < text.size() && (text[end] == ' ' || (text[end] >= '0' && text[end] <= '9'))) {
      ++end;
    }
    if (digit_count(text.substr(at, end - at)) == 9) return found + 1;
  }
  return found;
}

class TesseractEngine final : public OcrEngine {
 public:
  TesseractEngine(const std::filesystem::path& tessdata_dir, const std::string& languages,
                  bool plain)
      : lib_(tesseract_library()), plain_(plain) {
    if (!lib_.loaded || tessdata_dir.empty()) return;
    api_ = lib_.create();
    if (api_ == nullptr) return;
    // Without this, Tesseract writes diagnostics ("Detected N diacritics") to stderr.
    lib_.set_variable(api_, "debug_file", "/dev/null");
    const std::string folder = tessdata_dir.string();
    if (lib_.init(api_, folder.c_str(), languages.c_str(), tesseract::OEM_LSTM_ONLY) != 0) return;
    // Init succeeds when only some of "a+b" load; the first language must be there.
    const std::string first = languages.substr(0, languages.find('+'));
    if (char** loaded = lib_.loaded_languages(api_)) {
      for (char** language = loaded; *language != nullptr; ++language) {
        ready_ = ready_ || first == *language;
      }
      lib_.delete_text_array(loaded);
    }
    // The API's default is a single block; a form page needs the full layout analysis.
    lib_.set_page_seg_mode(api_, tesseract::PSM_AUTO);
    if (ready_ && !plain_) init_digit_reader(folder);
  }
  ~TesseractEngine() override {
    for (TessBaseAPI* api : {api_, digits_}) {
      if (api != nullptr) {
        lib_.end(api);
        lib_.destroy(api);
      }
    }
  }
  TesseractEngine(const TesseractEngine&) = delete;
  TesseractEngine& operator=(const TesseractEngine&) = delete;

  std::string recognize_image(const std::filesystem::path& png_path) override {
    if (!ready_) return {};
    const std::unique_ptr<Pix, PixDeleter> read(pixRead(png_path.string().c_str()));
    if (!read) throw std::runtime_error("image not readable");
    return recognize_page(read.get());
  }

  // The page loop hands over the rendered page itself: no image file to write and read back.
  bool reads_pixels() const override { return true; }
  std::string recognize_pixels(Pix* page) override {
    if (!ready_) return {};
    if (page == nullptr || pixGetDepth(page) != 8) throw std::runtime_error("image not readable");
    return recognize_page(page);
  }

 private:
  // A page whose reading lacks the surname's label or a nine-digit tax number may have lost it
  // to dirt: it is read again, cleaned otherwise (see prepare), until a reading holds both, and
  // the reading that holds the most is kept, the earliest of equals. The first reading is the
  // cheap one that a clean page needs; each later one costs a whole reading and is made only
  // while a field is missing. Two keep the specks on the text of a dusty page (now and then
  // their removal cuts into a label). A clean page with neither field is another page of the
  // file (a cover letter, an attachment) and is read once: a last reading by local thresholds
  // for such pages found no field that the first had missed and doubled their cost (measured);
  // on a dusty page both may be lost.
  std::string recognize_page(Pix* page) {
    if (plain_) return recognize_plainly(page);
    struct Rung {
      Cleaning cleaning;
      bool dusty_only = false;
    };
    static const Rung ladder[] = {
        {{false, true, false, false}},        {{true, true, false, false}},
        {{false, false, false, false}, true}, {{true, false, false, false}, true},
        {{false, true, true, false}},         {{true, true, false, true}},
    };
    std::string best;
    int best_found = -1;
    bool dusty = false;
    for (const Rung& rung : ladder) {
      if (rung.dusty_only && !dusty) continue;
      std::string text = recognize(page, rung.cleaning, dusty);
      const int found = fields_found(text);
      if (found > best_found) {
        best = std::move(text);
        best_found = found;
      }
      if (best_found == 2 || (best_found == 0 && !dusty)) break;
    }
    return best;
  }

  std::string recognize_plainly(Pix* page) {
    lib_.set_image(api_, page);
    lib_.set_source_resolution(api_, resolution_of(page));
    char* text = lib_.get_utf8_text(api_);
    lib_.clear(api_);
    if (text == nullptr) throw std::runtime_error("recognition failed");
    std::string result(text);
    lib_.delete_text(text);
    return result;
  }

  std::string recognize(Pix* page, const Cleaning& cleaning, bool& dusty) {
    const std::unique_ptr<Pix, PixDeleter> pix(prepare(page, cleaning, dusty));
    if (!pix) throw std::runtime_error("image not readable");
    lib_.set_image(api_, pix.get());
    lib_.set_source_resolution(api_, resolution_of(pix.get()));
    char* text = lib_.get_utf8_text(api_);
    if (text == nullptr) {
      lib_.clear(api_);
      throw std::runtime_error("recognition failed");
    }
    std::string result(text);
    lib_.delete_text(text);
    const std::vector<Line> lines = page_lines(pix.get());
    correct_lines(lines, result);
    reread_tax_number(pix.get(), lines, result);
    lib_.clear(api_);
    return result;
  }

  // The fast Greek model inserts or drops digits in runs of digits ("241004833" read as
  // "2410064833"). A second reader (English, one line, digits only) reads again the words after
  // the "Α.Φ.Μ." label, at twice the size when the page's size does not give nine digits, and
  // its reading replaces the first when it has exactly nine digits.
  void init_digit_reader(const std::string& folder) {
    digits_ = lib_.create();
    if (digits_ == nullptr) return;
    lib_.set_variable(digits_, "debug_file", "/dev/null");
    bool english = false;
    if (lib_.init(digits_, folder.c_str(), "eng", tesseract::OEM_LSTM_ONLY) == 0) {
      if (char** loaded = lib_.loaded_languages(digits_)) {
        for (char** language = loaded; *language != nullptr; ++language) {
          english = english || std::string(*language) == "eng";
        }
        lib_.delete_text_array(loaded);
      }
    }
    if (!english) {
      lib_.end(digits_);
      lib_.destroy(digits_);
      digits_ = nullptr;
      return;
    }
    lib_.set_variable(digits_, "tessedit_char_whitelist", "0123456789 ");
    lib_.set_page_seg_mode(digits_, tesseract::PSM_SINGLE_LINE);
  }

  struct Word {
    std::string text;       // as the recognizer read it
    std::string corrected;  // with Δ and Λ told apart by their shape
    Box box;
    bool speck = false;  // a speck or smudge read as a letter or two
    float confidence = 0;
    bool moved = false;     // a value read under its label, written after the label instead
    bool moved_in = false;  // that value, after its label
  };
  using Line = std::vector<Word>;

  // The word's symbols with each Δ and Λ told apart by its shape (delta_or_lambda) in its own
  // letter of the word (letter_boxes). Letters that touch make one piece about as wide as two:
  // a piece is taken for as many letters as its width holds the median piece's, and when those
  // add up to the symbols, each symbol alone in its piece has its letter. Otherwise the symbol
  // keeps its reading: its own box judged too many a Δ as Λ (it takes in a neighbour's strokes).
  static std::string with_delta_and_lambda(Pix* pix, const Box& word,
                                           const std::vector<std::string>& symbols) {
    std::string corrected;
    std::vector<Box> letters;
    std::vector<int> letter_of;  // each symbol's piece, -1 when it does not stand alone in one
    for (std::size_t i = 0; i < symbols.size(); ++i) {
      const std::string& symbol = symbols[i];
      if (symbol != "Δ" && symbol != "Λ") {
        corrected += symbol;
        continue;
      }
      if (letter_of.empty()) {
        letters = letter_boxes(pix, word);
        letter_of = letters_of_symbols(letters, symbols.size());
      }
      const int letter = letter_of[i];
      corrected += letter >= 0
                       ? delta_or_lambda(pix, letters[static_cast<std::size_t>(letter)], symbol)
                       : symbol;
    }
    return corrected;
  }

  // Which piece of the word each of its `symbols` symbols stands in, alone (see
  // with_delta_and_lambda); all -1 when the pieces do not add up to the symbols.
  static std::vector<int> letters_of_symbols(const std::vector<Box>& letters, std::size_t symbols) {
    std::vector<int> letter_of(symbols, -1);
    if (letters.empty()) return letter_of;
    std::vector<int> widths;
    for (const Box& letter : letters) widths.push_back(letter.right - letter.left);
    std::vector<int> sorted = widths;
    std::nth_element(sorted.begin(),
                     sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    const double median = std::max(1, sorted[sorted.size() / 2]);
    std::vector<int> holds;
    std::size_t total = 0;
    for (int width : widths) {
      holds.push_back(std::max(1, static_cast<int>(std::lround(width / median))));
      total += static_cast<std::size_t>(holds.back());
    }
    if (total != symbols) return letter_of;
    std::size_t symbol = 0;
    for (std::size_t letter = 0; letter < letters.size(); ++letter) {
      if (holds[letter] == 1) letter_of[symbol] = static_cast<int>(letter);
      symbol += static_cast<std::size_t>(holds[letter]);
    }
    return letter_of;
  }

  // The words of the recognized page, line by line, with their boxes.
  std::vector<Line> page_lines(Pix* pix) {
    std::vector<Line> lines;
    TessResultIterator* iterator = lib_.get_iterator(api_);
    if (iterator == nullptr) return lines;
    const TessPageIterator* page = lib_.page_iterator(iterator);
    std::vector<std::string> symbols;  // the current word's, as read
    auto finish_word = [&] {
      if (!lines.empty() && !lines.back().empty()) {
        Word& word = lines.back().back();
        std::string read;
        for (const std::string& symbol : symbols) read += symbol;
        // Symbols that do not make the word leave it as read.
        word.corrected =
            read == word.text ? with_delta_and_lambda(pix, word.box, symbols) : word.text;
      }
      symbols.clear();
    };
    do {
      if (lines.empty() || lib_.is_at_beginning_of(page, tesseract::RIL_WORD)) {
        finish_word();
        char* raw = lib_.iterator_text(iterator, tesseract::RIL_WORD);
        if (raw == nullptr) continue;
        Word word{raw, {}, {}, false, lib_.confidence(iterator, tesseract::RIL_WORD)};
        lib_.delete_text(raw);
        lib_.bounding_box(page, tesseract::RIL_WORD, &word.box.left, &word.box.top, &word.box.right,
                          &word.box.bottom);
        if (lines.empty() || lib_.is_at_beginning_of(page, tesseract::RIL_TEXTLINE)) {
          lines.emplace_back();
        }
        lines.back().push_back(std::move(word));
      }
      char* raw = lib_.iterator_text(iterator, tesseract::RIL_SYMBOL);
      if (raw == nullptr) continue;
      symbols.emplace_back(raw);
      lib_.delete_text(raw);
    } while (lib_.next(iterator, tesseract::RIL_SYMBOL));
    finish_word();
    lib_.delete_iterator(iterator);
    mark_specks(lines, resolution_of(pix));
    for (Line& line : lines) {
      for (std::size_t i = 0; i < line.size(); ++i) {
        const bool after_surname_label =
            i > 0 && letters_of(line[i - 1].corrected).rfind("ΕΠΩΝΥΜΟ", 0) == 0;
        line[i].corrected = with_label_repaired(line[i].corrected, after_surname_label);
      }
    }
    move_values_up(lines);
    return lines;
  }

  // A form that prints each label small at the top of its box and the value under it is read
  // as a line of labels over a line of values ("ΕΠΩΝΥΜΟ ΟΝΟΜΑ" over "ΠΑΠΑΔΑΚΗΣ ΓΕΩΡΓΙΟΣ"), and no
  // rule pairs them. For the surname's and the tax number's labels with no value after them
  // on their line (nothing, or the next field's label), the words right under the label, in its
  // column, are written after it instead of on their own line: by position on the page, so
  // that neither the next label nor the line's other values are taken for the value.
  static void move_values_up(std::vector<Line>& lines) {
    for (std::size_t l = 0; l < lines.size(); ++l) {
      for (std::size_t i = 0; i < lines[l].size(); ++i) {
        const std::string label = upper_letters(lines[l][i].corrected);
        const bool surname = label.rfind("ΕΠΩΝΥΜΟ", 0) == 0 && label.size() <= 2 * 7 + 2;
        const bool tax_number = label == "ΑΦΜ";
        if (!surname && !tax_number) continue;
        std::size_t next = i + 1;
        while (next < lines[l].size() &&
               (lines[l][next].speck || upper_letters(lines[l][next].corrected).empty() ||
                (surname && upper_letters(lines[l][next].corrected) == "ΥΠΟΨΗΦΙΟΥ"))) {
          ++next;
        }
        if (next < lines[l].size() && !is_field_label(lines[l][next].corrected)) continue;
        const int column_end =
            next < lines[l].size() ? lines[l][next].box.left : std::numeric_limits<int>::max();
        std::vector<Word> value = take_words_below(lines, lines[l][i].box, column_end);
        if (value.empty()) continue;
        lines[l].insert(lines[l].begin() + static_cast<std::ptrdiff_t>(next), value.begin(),
                        value.end());
        i = next + value.size() - 1;
      }
    }
  }

  // The word's letters in capitals, without accents or punctuation.
  static std::string upper_letters(const std::string& word) {
    std::string upper;
    from_utf8(letters_of(word)).toUpper(icu::Locale::getRoot()).toUTF8String(upper);
    return upper;
  }

  // Whether the word is the label of a field of the form (the next field after a value).
  static bool is_field_label(const std::string& word) {
    static const char* const labels[] = {"ΟΝΟΜΑ",    "ΠΑΤΡΩΝΥΜΟ", "ΜΗΤΡΩΝΥΜΟ", "ΗΜΕΡΟΜΗΝΙΑ",
                                         "ΑΦΜ",      "ΑΔΤ",       "ΑΡΙΘΜΟΣ",   "ΚΙΝΗΤΟ",
                                         "ΤΗΛΕΦΩΝΟ", "ΔΙΕΥΘΥΝΣΗ", "ΤΟΠΟΣ",     "ΕΠΩΝΥΜΟ"};
    const std::string upper = upper_letters(word);
    for (const char* label : labels) {
      if (upper == label) return true;
    }
    return false;
  }

  // The words of the nearest line under `label`, within a few of its heights, that stand in its
  // column (from a little left of it up to `column_end`), up to the first column gap; taken from
  // their line (marked moved) and given back as the value.
  static std::vector<Word> take_words_below(std::vector<Line>& lines, const Box& label,
                                            int column_end) {
    const int height = std::max(label.bottom - label.top, 1);
    const int left = label.left - 2 * height;
    Line* nearest = nullptr;
    int nearest_top = std::numeric_limits<int>::max();
    for (Line& line : lines) {
      for (const Word& word : line) {
        const bool in_column = word.box.right > left && word.box.left < column_end;
        const int below = word.box.top - label.bottom;
        if (!word.speck && !word.moved && !word.moved_in && in_column && below > -height / 3 &&
            below <= 3 * height && word.box.top < nearest_top) {
          nearest = &line;
          nearest_top = word.box.top;
        }
      }
    }
    std::vector<Word> value;
    if (nearest == nullptr) return value;
    const Word* previous = nullptr;
    for (Word& word : *nearest) {
      if (word.speck || word.moved || word.moved_in) continue;
      if (word.box.right <= left || word.box.left >= column_end) continue;
      if (previous != nullptr &&
          word.box.left - previous->box.right > COLUMN_GAP_LINE_HEIGHTS * height * 2) {
        break;
      }
      if (is_field_label(word.corrected)) break;
      word.moved = true;
      value.push_back(word);
      value.back().moved = false;
      value.back().moved_in = true;
      previous = &word;
    }
    return value;
  }

  // A speck near text survives the image's clean-up and comes out as a word of a small letter
  // or two ("ο", "τ", ":ν") that the recognizer itself doubts; it would stand in for a field's
  // value. Short words it is sure of, digits and capitals (a field's values are in capitals)
  // are kept, unless smaller than any letter that could be printed (SPECK_LARGEST_MM).
  static void mark_specks(std::vector<Line>& lines, int resolution) {
    const double largest = SPECK_LARGEST_MM * resolution / 25.4;
    for (Line& line : lines) {
      for (Word& word : line) {
        if (character_count(word.text) > 2 || letters_of(word.text).empty() ||
            digit_count(word.text) > 0) {
          continue;
        }
        const bool tiny =
            std::max(word.box.right - word.box.left, word.box.bottom - word.box.top) <= largest;
        word.speck = tiny || (word.confidence < SPECK_WORD_CONFIDENCE && !has_capital(word.text));
      }
    }
  }

  // The line without its specks.
  static std::vector<const Word*> kept_words(const Line& line) {
    std::vector<const Word*> kept;
    for (const Word& word : line) {
      if (!word.speck && !word.moved) kept.push_back(&word);
    }
    return kept;
  }

  static int line_height(const std::vector<const Word*>& line) {
    int height = 0;
    for (const Word* word : line) height = std::max(height, word->box.bottom - word->box.top);
    return height;
  }

  static bool column_gap_before(const std::vector<const Word*>& line, std::size_t i, int height) {
    return i > 0 && line[i]->box.left - line[i - 1]->box.right > COLUMN_GAP_LINE_HEIGHTS * height;
  }

  // Each line of the text as the words' corrected readings give it, with its column gaps marked.
  // The recognizer joins a form's two columns into one line when it sees no column break
  // ("ΠΑΠΑΔΑΚΗ ΟΝΟΜΑ ΓΕΩΡΓΙΟΣ", its colon lost), and a value then runs into the next field. A
  // gap of several line heights between two words becomes a wide gap (two blanks), as a column
  // gap is in a page's own text, and the rules end a value there.
  static void correct_lines(const std::vector<Line>& lines, std::string& text) {
    std::size_t search_from = 0;
    for (const Line& line : lines) {
      // The line as the recognizer wrote it: without the values moved in from below.
      std::string joined;
      for (const Word& word : line) {
        if (word.moved_in) continue;
        if (!joined.empty()) joined += " ";
        joined += word.text;
      }
      if (joined.empty()) continue;
      const std::vector<const Word*> kept = kept_words(line);
      const int height = line_height(kept);
      std::string corrected;
      for (std::size_t i = 0; i < kept.size(); ++i) {
        // A value moved in from below ends with a wide gap, as a column does.
        const bool wide = column_gap_before(kept, i, height) ||
                          (i > 0 && kept[i - 1]->moved_in && !kept[i]->moved_in);
        if (i > 0) corrected += wide ? "  " : " ";
        corrected += kept[i]->corrected;
      }
      if (corrected == joined) continue;
      const auto at = text.find(joined, search_from);
      if (at == std::string::npos) continue;
      text.replace(at, joined.size(), corrected);
      search_from = at + corrected.size();
    }
  }

  // The number after the first "Α.Φ.Μ." label: its number words (past a stray ":"), or the one
  // word there of a number's length that the page reader could not make digits of. The label is
  // written out in full with the number, so that a stray sign read into it ("Α.:Φ.Μ.", "Α.Φ.Μ.;:")
  // or an accent ("Ἀ.Φ.Μ.") does not hide the number from its rule.
  void reread_tax_number(Pix* pix, const std::vector<Line>& lines, std::string& text) {
    if (digits_ == nullptr) return;
    for (const Line& all_words : lines) {
      const std::vector<const Word*> line = kept_words(all_words);
      for (std::size_t label = 0; label < line.size(); ++label) {
        std::string letters = letters_of(line[label]->corrected);
        // A speck over the label's first letter comes out as "«Φ.Μ.:".
        if (letters == "ΦΜ" && line[label]->corrected.find("Φ.Μ") != std::string::npos) {
          letters = "ΑΦΜ";
        }
        if (letters.rfind("ΑΦΜ", 0) != 0) continue;
        if (letters != "ΑΦΜ") {
          // The number read into the label's word ("Α.Φ.Μ.;:517219900").
          const std::string digits = letters.substr(std::string("ΑΦΜ").size());
          if (digits.size() != 9 || digit_count(digits) != 9) continue;
          const auto at = text.find(line[label]->corrected);
          if (at == std::string::npos) return;
          text.replace(at, line[label]->corrected.size(),
                       std::string(TAX_NUMBER_LABEL) + " " + digits);
          return;
        }
        std::size_t next = label + 1;
        while (next < line.size() && digit_count(line[next]->corrected) == 0 &&
               character_count(letters_of(line[next]->corrected)) <= 1) {
          ++next;  // a stray ":" between the label and the number, or a speck read with it
        }
        std::vector<const Word*> number;
        for (std::size_t j = next; j < line.size() && is_number_word(line[j]->corrected); ++j) {
          number.push_back(line[j]);
        }
        const bool unread =
            number.empty() && next < line.size() && could_be_unread_number(line[next]->corrected);
        if (unread) number.push_back(line[next]);
        if (number.empty()) return;
        const std::size_t after = next + number.size();
        replace_tax_number(pix, *line[label], number, after < line.size() ? line[after] : nullptr,
                           unread, text);
        return;
      }
    }
  }

  // The number's words read again by the digits reader, at the page's size and then larger; and
  // when neither gives nine digits, the whole stretch from the label to the next word read again
  // the same way: a handwritten digit or two that the page reader did not take for a word lies
  // outside the number's words.
  void replace_tax_number(Pix* pix, const Word& label_word, const std::vector<const Word*>& number,
                          const Word* after, bool unread, std::string& text) {
    const std::string& label = label_word.corrected;
    Box box = number.front()->box;
    std::string first_reading = number.front()->corrected;
    for (std::size_t i = 1; i < number.size(); ++i) {
      box.left = std::min(box.left, number[i]->box.left);
      box.top = std::min(box.top, number[i]->box.top);
      box.right = std::max(box.right, number[i]->box.right);
      box.bottom = std::max(box.bottom, number[i]->box.bottom);
      first_reading += " " + number[i]->corrected;
    }
    std::string reread = read_region(lib_, digits_, pix, box, 1.0f);
    if (digit_count(reread) != 9) {
      reread = read_region(lib_, digits_, pix, box, TAX_NUMBER_RETRY_SCALE);
    }
    if (digit_count(reread) != 9) {
      const int height = box.bottom - box.top;
      Box stretch = box;
      stretch.left = std::min(box.left, label_word.box.right + 1);
      stretch.right = after != nullptr && after->box.left > box.right ? after->box.left - 1
                                                                      : box.right + 2 * height;
      for (float scale : {1.0f, TAX_NUMBER_RETRY_SCALE}) {
        std::string wider = read_region(lib_, digits_, pix, stretch, scale);
        if (digit_count(wider) == 9) {
          reread = std::move(wider);
          break;
        }
      }
    }
    const bool read_again = digit_count(reread) == 9;
    if (!read_again && unread) return;
    const auto label_at = text.find(label);
    if (label_at == std::string::npos) return;
    const auto number_at = text.find(first_reading, label_at + label.size());
    if (number_at == std::string::npos) return;
    text.replace(label_at, number_at + first_reading.size() - label_at,
                 std::string(TAX_NUMBER_LABEL) + " " + (read_again ? reread : first_reading));
  }

 private:
  const TesseractLibrary& lib_;
  TessBaseAPI* api_ = nullptr;
  TessBaseAPI* digits_ = nullptr;
  bool ready_ = false;
  bool plain_ = false;
};

}  // namespace

std::unique_ptr<OcrEngine> make_tesseract_engine(const std::filesystem::path& tessdata_dir,
                                                 const std::string& languages) {
  return std::make_unique<TesseractEngine>(tessdata_dir, languages, false);
}

std::unique_ptr<OcrEngine> make_plain_tesseract_engine(const std::filesystem::path& tessdata_dir,
                                                       const std::string& languages) {
  return std::make_unique<TesseractEngine>(tessdata_dir, languages, true);
}

}  // namespace velmora::pdf_identity
