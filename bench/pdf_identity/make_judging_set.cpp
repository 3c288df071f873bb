// Writes the judging set of the OCR benchmark into the folder given: scanned declarations made
// apart from the tuning set (tests/pdf_identity/make_fixtures.cpp, --degraded-set), so that a
// change to the recognizer is judged on pages it was not tuned on. Nothing here is shared with
// that generator: other fonts (Liberation, FreeFont, GFS; the tuning set has only DejaVu), other
// form layouts (label and value in one ruled cell, label above its value, two columns at other
// places), other noise, blur, rotation and paper models (made with Leptonica), other surnames
// and other seeds. "truth.tsv" lists file, condition, surname as printed and the tax number.
// Deterministic: the same files on every run.
//   pdf_identity_make_judging_set <folder>
#include <cairo-pdf.h>
#include <cairo.h>
#include <leptonica/allheaders.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One unit is 1/72 inch, so this is about 210 x 297 mm. All drawing code works in these units;
// render() turns them into pixels and add_page() turns the pixels back.
constexpr double PAGE_WIDTH = 595.0;  // A4 in PDF units
constexpr double PAGE_HEIGHT = 842.0;

// The order counts: judging_set() casts the integers 0 to 2 to this type. A new layout also needs
// a case in declaration() and a larger modulus where the forms are taken in turn.
enum class Form {
  ruled_cells,   // a table with ruled borders, label and value in one cell
  label_above,   // each field a box: a small label at its top, the value under it
  side_by_side,  // two columns of "LABEL: value", no rules
};

// The tax number is held twice: tax_printed, perhaps with separators, goes on the page, and
// tax_digits is the same nine digits without them. The surname has one spelling for both the page
// and truth.tsv, so the two agree.
struct Candidate {
  std::string surname;  // as printed
  std::string first_name;
  std::string tax_printed;
  std::string tax_digits;
};

// How the page is typeset.
struct Typeset {
  // Used by Pen::font(). Handwritten values ignore it and are drawn in FreeSerif italic.
  std::string family = "Liberation Sans";
  // In PDF units. Row heights, gaps and line spacing are multiples of it, so a layout grows and
  // shrinks with its type.
  double size = 11;
  bool handwritten_values = false;
  bool mixed_case = false;
};

// What the scanner, fax or phone did to the page.
struct Capture {
  // The two may differ, as on a fax. add_page() stretches the image over the whole A4 page, so the
  // letters keep their proportions and only the detail is lost along the coarser axis.
  double dpi_x = 200, dpi_y = 200;
  double rotation_degrees = 0;
  double ink = 0.0, paper = 1.0;  // gray levels, 0 = black
  double paper_grain = 0;         // standard deviation of the paper's own texture, 0–255
  double gaussian_blur = 0;       // standard deviation in pixels
  double noise = 0;               // Gaussian noise, 0–255
  double salt_pepper = 0;         // share of pixels set to black or white
  int toner_spread = 0;           // ink spread by this many pixels
  bool bilevel = false;           // thresholded to black and white, as a fax
  bool photo = false;             // perspective, uneven light and a shadow
  // Applied by add_page() when the page is stored; captured() does not look at it.
  int jpeg_quality = 0;           // 0 = lossless
};

// pixDestroy() takes the address of the pointer and sets it to null; here that is only the local
// parameter.
struct PixDeleter {
  void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

// ---- drawing ------------------------------------------------------------------------------------

struct Pen {
  // The pen owns none of these, so all three must outlive it. Its methods are const, yet they
  // change the cairo state and advance the generator.
  cairo_t* cr;
  const Typeset& type;
  std::mt19937& random;

  // The face and size stay in the cairo context. width() and text() use whatever was set last, so
  // the font has to be chosen before a text is measured or drawn.
  void font(double size, bool bold = false, bool italic = false) const {
    cairo_select_font_face(cr, type.family.c_str(),
                           italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
  }
  double width(const std::string& text) const {
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    // The advance, not the width of the ink: it is where the next text would start, so labels and
    // values can be set one after the other.
    return extents.x_advance;
  }
  void text(double x, double y, const std::string& text) const {
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, text.c_str());
  }
  void centered(double y, const std::string& line) const {
    text((PAGE_WIDTH - width(line)) / 2, y, line);
  }
  // A value as a hand fills a form: a slanted face, each letter with its own size and tilt on a
  // baseline that drifts, in black or blue ballpoint.
  double handwritten(double x, double y, const std::string& value) const {
    // Saved and restored so that the ballpoint colour and the italic face do not reach the labels
    // drawn afterwards. At type size 11 the letters come out between 11.55 and 15.95 units.
    cairo_save(cr);
    std::uniform_real_distribution<double> size(type.size * 1.05, type.size * 1.45),
        tilt(-0.16, 0.12), drift(-0.35, 0.35), gap(-0.8, 0.9);
    const bool blue = random() % 2 == 0;
    cairo_set_source_rgb(cr, blue ? 0.1 : 0.12, blue ? 0.15 : 0.12, blue ? 0.62 : 0.14);
    cairo_select_font_face(cr, "FreeSerif", CAIRO_FONT_SLANT_ITALIC, CAIRO_FONT_WEIGHT_NORMAL);
    double baseline = y;
    for (std::size_t i = 0; i < value.size();) {
      // Takes one whole UTF-8 character: bytes of the form 10xxxxxx continue the one before. A
      // Greek capital such as Α (CE 91) gives length 2. Cut between its bytes, the text would be
      // invalid UTF-8, and cairo would go into an error state and draw nothing more.
      std::size_t length = 1;
      while (i + length < value.size() &&
             (static_cast<unsigned char>(value[i + length]) & 0xC0) == 0x80) {
        ++length;
      }
      const std::string glyph = value.substr(i, length);
      i += length;
      cairo_set_font_size(cr, size(random));
      baseline += drift(random);
      // The drift adds up from letter to letter; the clamp keeps a long value within 2.5 units of
      // its line.
      baseline = std::clamp(baseline, y - 2.5, y + 2.5);
      // Each letter is turned about its own starting point on the baseline. The inner restore
      // keeps the tilts and shifts from adding up, while the font size, set before the save, still
      // holds for the measurement below.
      cairo_save(cr);
      cairo_translate(cr, x, baseline);
      cairo_rotate(cr, tilt(random));
      cairo_move_to(cr, 0, 0);
      cairo_show_text(cr, glyph.c_str());
      cairo_restore(cr);
      cairo_text_extents_t extents;
      cairo_text_extents(cr, glyph.c_str(), &extents);
      x += extents.x_advance + gap(random);
    }
    cairo_restore(cr);
    return x;
  }
  // A value printed or written at (x, y), no wider than `room` when printed.
  void value(double x, double y, const std::string& value, double room) const {
    if (type.handwritten_values) {
      handwritten(x, y, value);
      return;
    }
    cairo_save(cr);
    // Shrinks the type by half a unit at a time until the value fits, setting the font again at
    // each step because width() measures with the current one. It stops at 6, so from size 11
    // there are at most ten steps, and a value still too wide is drawn at 6.
    double size = type.size;
    font(size);
    while (width(value) > room && size > 6) font(size -= 0.5);
    text(x, y, value);
    cairo_restore(cr);
  }
  void rule(double x0, double y0, double x1, double y1, double line_width) const {
    cairo_save(cr);
    cairo_set_line_width(cr, line_width);
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    cairo_stroke(cr);
    cairo_restore(cr);
  }
};

// Both spellings are passed in because the capitals do not carry the accents: "Όνομα" cannot be
// derived from "ΟΝΟΜΑ".
std::string cased(const Typeset& type, const std::string& capitals, const std::string& mixed) {
  return type.mixed_case ? mixed : capitals;
}

void ruled_cells(const Pen& pen, const Candidate& c, double top) {
  const Typeset& t = pen.type;
  // At size 11 a row is 29.7 units high, so the four rows reach from 190 to about 309, well above
  // the text that declaration() puts at 400.
  const double left = 48, split = 350, right = 547, row = 2.7 * t.size;
  const std::vector<std::array<std::string, 4>> rows = {
      {cased(t, "ΕΠΩΝΥΜΟ ΥΠΟΨΗΦΙΟΥ:", "Επώνυμο υποψηφίου:"), c.surname,
       cased(t, "ΟΝΟΜΑ:", "Όνομα:"), c.first_name},
      {cased(t, "ΟΝΟΜΑ ΠΑΤΕΡΑ:", "Όνομα πατέρα:"), cased(t, "ΚΩΝΣΤΑΝΤΙΝΟΣ", "Κωνσταντίνος"),
       cased(t, "ΟΝΟΜΑ ΜΗΤΕΡΑΣ:", "Όνομα μητέρας:"), cased(t, "ΑΙΚΑΤΕΡΙΝΗ", "Αικατερίνη")},
      {cased(t, "ΗΜΕΡΟΜΗΝΙΑ ΓΕΝΝΗΣΗΣ:", "Ημερομηνία γέννησης:"), "21/11/1999",
       cased(t, "ΤΟΠΟΣ ΓΕΝΝΗΣΗΣ:", "Τόπος γέννησης:"), cased(t, "ΠΑΤΡΑ", "Πάτρα")},
      {"Α.Φ.Μ.:", c.tax_printed, "Α.Δ.Τ.:", "ΑΜ 482913"},
  };
  const double line = std::max(0.6, t.size / 14);
  // Runs to rows.size() inclusive, since four rows need five horizontal lines.
  for (std::size_t r = 0; r <= rows.size(); ++r) {
    pen.rule(left, top + r * row, right, top + r * row, line);
  }
  pen.rule(left, top, left, top + rows.size() * row, line);
  pen.rule(split, top, split, top + rows.size() * row, line);
  pen.rule(right, top, right, top + rows.size() * row, line);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // At size 11 the baseline lies about 20.2 units under the row's upper line and 9.5 above the
    // lower one, which leaves room for descenders and for tall handwritten letters.
    const double baseline = top + r * row + 0.68 * row;
    pen.font(t.size);
    pen.text(left + 5, baseline, rows[r][0]);
    // The value starts half a type size after the label as measured in the current family, so its
    // place shifts with the font. What is left up to 5 units before the ruled line is the room it
    // may fill.
    const double after = left + 5 + pen.width(rows[r][0]) + 0.5 * t.size;
    pen.value(after, baseline, rows[r][1], split - 5 - after);
    pen.font(t.size);
    pen.text(split + 5, baseline, rows[r][2]);
    const double after2 = split + 5 + pen.width(rows[r][2]) + 0.5 * t.size;
    pen.value(after2, baseline, rows[r][3], right - 5 - after2);
  }
}

void label_above(const Pen& pen, const Candidate& c, double top) {
  const Typeset& t = pen.type;
  // At size 11 a box is 37.4 units high with a gap of 6.6, so the third ends at about 315. The
  // label's baseline is 10.45 under the top of its box and the value's 28.6.
  const double left = 48, split = 320, right = 547, box = 3.4 * t.size;
  const std::vector<std::array<std::string, 4>> rows = {
      {cased(t, "ΕΠΩΝΥΜΟ", "Επώνυμο"), c.surname, cased(t, "ΟΝΟΜΑ", "Όνομα"), c.first_name},
      {"Α.Φ.Μ.", c.tax_printed, cased(t, "ΤΗΛΕΦΩΝΟ", "Τηλέφωνο"), "6944 118 027"},
      {cased(t, "ΔΙΕΥΘΥΝΣΗ", "Διεύθυνση"), cased(t, "ΚΟΡΙΝΘΟΥ 41", "Κορίνθου 41"),
       cased(t, "ΤΟΠΟΣ", "Τόπος"), cased(t, "ΠΑΤΡΑ", "Πάτρα")},
  };
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const double y = top + r * (box + 0.6 * t.size);
    cairo_save(pen.cr);
    cairo_set_line_width(pen.cr, 0.5);
    cairo_rectangle(pen.cr, left, y, split - 8 - left, box);
    cairo_rectangle(pen.cr, split, y, right - split, box);
    cairo_stroke(pen.cr);
    cairo_restore(pen.cr);
    pen.font(0.75 * t.size);
    pen.text(left + 4, y + 0.95 * t.size, rows[r][0]);
    pen.text(split + 4, y + 0.95 * t.size, rows[r][2]);
    // The room leaves 8 units on either side: the left box spans 48 to 312, and its value runs
    // from 56 to at most 304.
    pen.value(left + 8, y + 2.6 * t.size, rows[r][1], split - 24 - left);
    pen.value(split + 8, y + 2.6 * t.size, rows[r][3], right - split - 16);
  }
}

void side_by_side(const Pen& pen, const Candidate& c, double top) {
  const Typeset& t = pen.type;
  const double left = 60, second = 330, pitch = 2.2 * t.size;
  const std::vector<std::array<std::string, 4>> rows = {
      {cased(t, "ΕΠΩΝΥΜΟ:", "Επώνυμο:"), c.surname, cased(t, "ΟΝΟΜΑ:", "Όνομα:"), c.first_name},
      {cased(t, "ΠΑΤΡΩΝΥΜΟ:", "Πατρώνυμο:"), cased(t, "ΣΠΥΡΙΔΩΝ", "Σπυρίδων"),
       cased(t, "ΜΗΤΡΩΝΥΜΟ:", "Μητρώνυμο:"), cased(t, "ΒΑΣΙΛΙΚΗ", "Βασιλική")},
      {"Α.Φ.Μ.:", c.tax_printed, cased(t, "ΚΙΝΗΤΟ:", "Κινητό:"), "6977 305 114"},
  };
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const double baseline = top + r * pitch;
    // Labels are bold and have to be measured while the bold font is set; value() then changes to
    // the regular face for itself. The left value must end 12 units before the second column, the
    // right one 40 before the page edge.
    pen.font(t.size, true);
    pen.text(left, baseline, rows[r][0]);
    const double after = left + pen.width(rows[r][0]) + 0.6 * t.size;
    pen.text(second, baseline, rows[r][2]);
    const double after2 = second + pen.width(rows[r][2]) + 0.6 * t.size;
    pen.value(after, baseline, rows[r][1], second - 12 - after);
    pen.value(after2, baseline, rows[r][3], PAGE_WIDTH - 40 - after2);
  }
}

void declaration(cairo_t* cr, const Candidate& c, Form form, const Typeset& type,
                 std::mt19937& random) {
  const Pen pen{cr, type, random};
  // render() leaves the source colour white after painting the paper, so without this line the
  // text and rules would not show.
  cairo_set_source_rgb(cr, 0, 0, 0);
  pen.font(type.size + 4, true);
  pen.centered(64, "ΥΠΕΥΘΥΝΗ ΔΗΛΩΣΗ");
  pen.font(type.size - 1.5);
  pen.centered(80, "(άρθρο 8 Ν. 1599/1986)");
  pen.font(type.size - 1);
  pen.text(48, 112, "Η ακρίβεια των στοιχείων που υποβάλλονται με αυτή τη δήλωση μπορεί να");
  pen.text(48, 112 + 1.3 * type.size, "ελεγχθεί με βάση το αρχείο άλλων υπηρεσιών.");
  pen.font(type.size);
  pen.text(48, 160, "ΠΡΟΣ: ΣΧΟΛΗ ΟΔΗΓΩΝ «ΠΡΟΟΔΟΣ» ΠΑΤΡΩΝ");
  // The form has the space from here down to 400. At size 12, the largest in the set, the tallest
  // layout (label_above) ends at about 327. A longer form or larger type has to be checked against
  // that limit.
  const double top = 190;
  switch (form) {
    case Form::ruled_cells:
      ruled_cells(pen, c, top);
      break;
    case Form::label_above:
      label_above(pen, c, top);
      break;
    case Form::side_by_side:
      side_by_side(pen, c, top);
      break;
  }
  pen.font(type.size - 1);
  pen.text(48, 400, "Με ατομική μου ευθύνη και γνωρίζοντας τις κυρώσεις που προβλέπονται,");
  pen.text(48, 400 + 1.4 * type.size, "δηλώνω ότι τα παραπάνω στοιχεία είναι αληθή.");
  pen.text(360, 470, "Πάτρα, 02/03/2025");
  pen.text(380, 490, "Ο/Η Δηλών/ούσα");
}

// ---- the page as captured --------------------------------------------------------------------

// The page drawn at the capture's resolution as 8-bit gray (ink colours by their luminance).
PixPtr render(const std::function<void(cairo_t*)>& paint, double dpi_x, double dpi_y) {
  // Fractions of a pixel are dropped: 200 dpi gives 1652 x 2338, and the fax at 200 x 100 dpi
  // gives 1652 x 1169.
  const int width = static_cast<int>(PAGE_WIDTH * dpi_x / 72.0);
  const int height = static_cast<int>(PAGE_HEIGHT * dpi_y / 72.0);
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(image);
  // A new image surface is all zero, which is black, so the white paper has to be painted first.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_scale(cr, dpi_x / 72.0, dpi_y / 72.0);
  paint(cr);
  cairo_destroy(cr);
  // cairo requires a flush before the pixels are read directly, so that pending drawing has
  // reached them.
  cairo_surface_flush(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  Pix* pix = pixCreate(width, height, 8);
  l_uint32* lines = pixGetData(pix);
  const int wpl = pixGetWpl(pix);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const unsigned char* px = data + y * stride + x * 4;  // B, G, R, unused
      // The weights add up to 1000, so white stays exactly 255. The blue ballpoint comes out at
      // about level 48, a little lighter than the black one.
      const int luminance = (299 * px[2] + 587 * px[1] + 114 * px[0]) / 1000;
      // Leptonica keeps pixels in 32-bit words, so bytes go through its macro, which finds the
      // right place whatever the machine's byte order.
      SET_DATA_BYTE(lines + y * wpl, x, luminance);
    }
  }
  cairo_surface_destroy(image);
  return PixPtr(pix);
}

// The step's result in place of the image, or the image as it was when the step failed.
void replace(PixPtr& pix, Pix* made) {
  // reset() releases the old image, so a step has to hand over a new one. A clone of the same
  // image also works, because its reference count was raised.
  if (made != nullptr) pix.reset(made);
}

// Every pixel's level through f(level, x, y).
void map_levels(Pix* pix, const std::function<double(double, int, int)>& f) {
  const int width = pixGetWidth(pix), height = pixGetHeight(pix), wpl = pixGetWpl(pix);
  l_uint32* lines = pixGetData(pix);
  for (int y = 0; y < height; ++y) {
    l_uint32* line = lines + y * wpl;
    for (int x = 0; x < width; ++x) {
      const double v = f(GET_DATA_BYTE(line, x), x, y);
      SET_DATA_BYTE(line, x, static_cast<int>(std::clamp(std::lround(v), 0L, 255L)));
    }
  }
}

PixPtr captured(const std::function<void(cairo_t*)>& paint, const Capture& c,
                std::mt19937& random) {
  // The steps follow the path of a real page: ink spread and rotation act on pure black and white,
  // then come tone, perspective and light, then the blur of the lens, and last the noise and the
  // threshold. None of them changes the image size, so width and height below hold to the end.
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  PixPtr pix = render(paint, c.dpi_x, c.dpi_y);
  if (c.toner_spread > 0) {
    // Gray erosion gives each pixel the darkest level in its window, which thickens dark strokes.
    // A spread of 1 makes a 3 x 3 window, one more pixel of ink on each side.
    const int size = 2 * c.toner_spread + 1;
    replace(pix, pixErodeGray(pix.get(), size, size));
  }
  if (c.rotation_degrees != 0) {
    // Done before the tone is applied, so the white brought in at the corners gets the same paper
    // level and grain as the rest. The two zeros keep the image at its size instead of enlarging
    // it to hold the turned page.
    replace(pix, pixRotate(pix.get(), static_cast<float>(c.rotation_degrees * M_PI / 180),
                           L_ROTATE_AREA_MAP, L_BRING_IN_WHITE, 0, 0));
  }
  // Ink and paper tone; the paper has a coarse grain of its own.
  const int width = pixGetWidth(pix.get()), height = pixGetHeight(pix.get());
  std::vector<double> grain;
  const int cell = 24;
  // One value for each corner of the 24-pixel cells. The blend below reads ix + 1 and iy + 1,
  // hence the 2: at width 1652 the last pixel has ix = 68 and needs column 69, and gw is 70.
  const int gw = width / cell + 2, gh = height / cell + 2;
  if (c.paper_grain > 0) {
    std::normal_distribution<double> g(0, c.paper_grain);
    for (int i = 0; i < gw * gh; ++i) grain.push_back(g(random));
  }
  map_levels(pix.get(), [&](double v, int x, int y) {
    double paper = 255.0 * c.paper;
    if (!grain.empty()) {
      const double fx = static_cast<double>(x) / cell, fy = static_cast<double>(y) / cell;
      const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
      const double ax = fx - ix, ay = fy - iy;
      // Blends the four surrounding grid values by distance, so the grain forms soft patches
      // without visible cell edges.
      paper += (1 - ay) * ((1 - ax) * grain[iy * gw + ix] + ax * grain[iy * gw + ix + 1]) +
               ay * ((1 - ax) * grain[(iy + 1) * gw + ix] + ax * grain[(iy + 1) * gw + ix + 1]);
    }
    const double ink = 255.0 * c.ink;
    // Level 0 becomes the ink level, 255 the paper level, and the smoothed edges of letters fall
    // in between. The grain therefore shows fully on bare paper and fades out under solid ink.
    return ink + (paper - ink) * v / 255.0;
  });
  if (c.photo) {
    // Held by hand above the page: the corners pulled in unevenly, a lamp on one side, the
    // phone's shadow across a corner.
    const double w = width, h = height;
    const double pull = 0.035 + 0.03 * unit(random);
    PTA* from = ptaCreate(4);
    PTA* to = ptaCreate(4);
    ptaAddPt(from, 0, 0);
    ptaAddPt(from, static_cast<float>(w), 0);
    ptaAddPt(from, static_cast<float>(w), static_cast<float>(h));
    ptaAddPt(from, 0, static_cast<float>(h));
    const bool left_far = unit(random) < 0.5;
    // With a pull of 0.05 on a page 1818 pixels wide, one upper corner moves in by about 91 pixels
    // and the other by 27. left_far decides which.
    const double far = pull * w, near = 0.3 * pull * w;
    ptaAddPt(to, static_cast<float>(left_far ? far : near), static_cast<float>(0.6 * pull * h));
    ptaAddPt(to, static_cast<float>(w - (left_far ? near : far)),
             static_cast<float>(0.2 * pull * h));
    ptaAddPt(to, static_cast<float>(w - near), static_cast<float>(h - 0.3 * pull * h));
    ptaAddPt(to, static_cast<float>(near), static_cast<float>(h - 0.1 * pull * h));
    // Points are paired by index, so both lists must keep the order upper left, upper right, lower
    // right, lower left. The target points come before the source points in this call. Level 90
    // fills the area outside the page, like a dark desk.
    replace(pix, pixProjectivePtaGray(pix.get(), to, from, 90));
    ptaDestroy(&from);
    ptaDestroy(&to);
    const double lamp_x = unit(random) * w, lamp_y = -0.3 * h;
    const double shadow_x = (unit(random) < 0.5 ? 0.15 : 0.85) * w;
    const double shadow_r = (0.18 + 0.08 * unit(random)) * w;
    map_levels(pix.get(), [&](double v, int x, int y) {
      const double d = std::hypot(x - lamp_x, y - lamp_y) / h;
      // Full light at the lamp, which is above the upper edge, falling evenly to 0.72 at 1.3 page
      // heights away and no further.
      double light = 1.0 - 0.28 * std::min(1.0, d / 1.3);
      const double s = std::hypot(x - shadow_x, y - 1.0 * h) / shadow_r;
      // The shadow is centred on the bottom edge. Its factor is 0.62 at the centre and reaches 1
      // at the rim (0.62 + 0.38), so it has no hard border.
      if (s < 1.0) light *= 0.62 + 0.38 * s * s;
      return v * light;
    });
  }
  if (c.gaussian_blur > 0) {
    // The kernel reaches 2.5 standard deviations each way: for 1.4 that is 4 pixels, a 9 x 9
    // kernel. The last argument of pixConvolve() normalizes the weights, so the blur does not
    // change the brightness.
    const int half = std::max(1, static_cast<int>(std::ceil(2.5 * c.gaussian_blur)));
    L_KERNEL* kernel = makeGaussianKernel(half, half, static_cast<float>(c.gaussian_blur), 1.0f);
    replace(pix, pixConvolve(pix.get(), kernel, 8, 1));
    kernelDestroy(&kernel);
  }
  // After the blur, which would otherwise smooth the noise away.
  if (c.noise > 0) {
    replace(pix, pixAddGaussianNoise(pix.get(), static_cast<float>(c.noise)));
  }
  if (c.salt_pepper > 0) {
    const l_uint32 dark = static_cast<l_uint32>(255.0 * c.ink);
    l_uint32* lines = pixGetData(pix.get());
    const int wpl = pixGetWpl(pix.get());
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // One draw decides each pixel: with a share of 0.04, values under 0.02 give a dark dot,
        // those from 0.02 to 0.04 a white one, and the rest leave the pixel alone. Dark dots take
        // the ink level, not pure black.
        const double u = unit(random);
        if (u < c.salt_pepper / 2) {
          SET_DATA_BYTE(lines + y * wpl, x, dark);
        } else if (u < c.salt_pepper) {
          SET_DATA_BYTE(lines + y * wpl, x, 255);
        }
      }
    }
  }
  if (c.bilevel) {
    // Levels under 150 become ink. The noise is already in the image, so it frays the letter edges
    // as a fax does. The result goes back to 8 bits because add_page() reads one byte per pixel.
    const PixPtr binary(pixThresholdToBinary(pix.get(), 150));
    if (binary) replace(pix, pixConvert1To8(nullptr, binary.get(), 255, 0));
  }
  return pix;
}

// One page of the PDF: the captured image over the whole A4 page, stored losslessly or as a JPEG.
void add_page(cairo_t* cr, Pix* pix, const Capture& c) {
  const int width = pixGetWidth(pix), height = pixGetHeight(pix), wpl = pixGetWpl(pix);
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  unsigned char* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  const l_uint32* lines = pixGetData(pix);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const auto level = static_cast<unsigned char>(GET_DATA_BYTE(lines + y * wpl, x));
      unsigned char* out = data + y * stride + x * 4;
      out[0] = out[1] = out[2] = level;
      out[3] = 255;
    }
  }
  // Tells cairo that the pixels were written behind its back; otherwise it might use an older
  // copy.
  cairo_surface_mark_dirty(image);
  if (c.jpeg_quality > 0) {
    l_uint8* jpeg = nullptr;
    size_t size = 0;
    if (pixWriteMemJpeg(&jpeg, &size, pix, c.jpeg_quality, 0) == 0) {
      // The PDF surface embeds these JPEG bytes as they are, so the damage of a low quality
      // reaches the reader. cairo takes the buffer over and calls free on it when done, which may
      // be after the image is released here. If the encoding fails, the pixels set above are
      // stored instead.
      cairo_surface_set_mime_data(image, CAIRO_MIME_TYPE_JPEG, jpeg, size, free, jpeg);
    }
  }
  cairo_save(cr);
  // Separate factors for the two axes fit any resolution to the page: the fax gets about 0.36
  // across and 0.72 down.
  cairo_scale(cr, PAGE_WIDTH / width, PAGE_HEIGHT / height);
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_surface_destroy(image);
  cairo_show_page(cr);
}

// ---- the set ---------------------------------------------------------------------------------

std::pair<std::string, std::string> tax_number(std::mt19937& random, int style) {
  std::uniform_int_distribution<int> digit(0, 9);
  std::string digits, printed;
  for (int i = 0; i < 9; ++i) {
    const char d = static_cast<char>('0' + digit(random));
    digits += d;
    // A separator goes before the fourth and the seventh digit: 123456789 is printed as "123 456
    // 789" in style 1, "123.456.789" in style 2 and without gaps in style 0.
    if (i > 0 && i % 3 == 0 && style == 1) printed += ' ';
    if (i > 0 && i % 3 == 0 && style == 2) printed += '.';
    printed += d;
  }
  // Printed form first, bare digits second. Both are strings, so a swap would still compile and
  // put separators into truth.tsv.
  return {printed, digits};
}

void judging_set(const fs::path& dir) {
  // Pages per condition; the 16 conditions make 320 files.
  constexpr int kDeclarations = 20;
  const std::vector<std::pair<std::string, std::string>> surnames = {
      {"ΚΑΡΑΜΑΝΛΗΣ", "Καραμανλής"},   {"ΣΤΑΥΡΟΠΟΥΛΟΥ", "Σταυροπούλου"},
      {"ΜΗΤΣΟΤΑΚΗ", "Μητσοτάκη"},     {"ΔΑΣΚΑΛΑΚΗΣ", "Δασκαλάκης"},
      {"ΚΟΥΤΣΟΥΜΠΑΣ", "Κουτσούμπας"}, {"ΠΕΤΡΟΠΟΥΛΟΥ", "Πετροπούλου"},
      {"ΑΘΑΝΑΣΙΑΔΗΣ", "Αθανασιάδης"}, {"ΧΡΙΣΤΟΦΟΡΟΥ", "Χριστοφόρου"},
      {"ΣΩΤΗΡΙΟΥ", "Σωτηρίου"},       {"ΑΛΕΞΑΝΔΡΟΠΟΥΛΟΣ", "Αλεξανδρόπουλος"},
      {"ΤΖΑΝΕΤΟΥ", "Τζανέτου"},       {"ΓΙΑΝΝΑΚΟΠΟΥΛΟΣ", "Γιαννακόπουλος"},
      {"ΒΑΣΙΛΕΙΟΥ", "Βασιλείου"},     {"ΚΑΛΟΓΕΡΟΠΟΥΛΟΥ", "Καλογεροπούλου"},
      {"ΜΑΡΓΑΡΙΤΗΣ", "Μαργαρίτης"},   {"ΛΙΑΚΟΥ-ΣΤΕΦΑΝΟΥ", "Λιάκου-Στεφάνου"},
      {"ΠΡΩΤΟΨΑΛΤΗΣ", "Πρωτοψάλτης"}, {"ΕΜΜΑΝΟΥΗΛΙΔΗΣ", "Εμμανουηλίδης"},
      {"ΦΙΛΙΠΠΑΚΗ", "Φιλιππάκη"},     {"ΡΟΔΟΘΕΑΤΟΥ", "Ροδοθεάτου"},
      {"ΚΥΠΡΑΙΟΣ", "Κυπραίος"},       {"ΖΕΡΒΟΥ", "Ζέρβου"},
      {"ΝΙΚΗΦΟΡΑΚΗΣ", "Νικηφοράκης"}, {"ΠΑΝΑΓΙΩΤΟΥ", "Παναγιώτου"},
      {"ΟΡΦΑΝΙΔΗΣ", "Ορφανίδης"},     {"ΣΚΟΥΦΑ", "Σκούφα"},
      {"ΧΑΡΑΛΑΜΠΟΥΣ", "Χαραλάμπους"}, {"ΨΥΧΟΓΙΟΣ", "Ψυχογιός"},
      {"ΜΠΕΝΑΚΗ", "Μπενάκη"},         {"ΑΪΒΑΛΙΩΤΗΣ", "Αϊβαλιώτης"},
      {"ΘΕΟΧΑΡΗ", "Θεοχάρη"},         {"ΕΥΣΤΑΘΙΟΥ", "Ευσταθίου"},
  };
  const std::vector<std::pair<std::string, std::string>> first_names = {
      {"ΠΑΝΑΓΙΩΤΗΣ", "Παναγιώτης"}, {"ΧΡΙΣΤΙΝΑ", "Χριστίνα"}, {"ΘΕΟΔΩΡΟΣ", "Θεόδωρος"},
      {"ΕΙΡΗΝΗ", "Ειρήνη"},         {"ΙΩΑΝΝΗΣ", "Ιωάννης"},   {"ΔΕΣΠΟΙΝΑ", "Δέσποινα"},
      {"ΣΤΑΥΡΟΣ", "Σταύρος"},       {"ΒΑΣΙΛΙΚΗ", "Βασιλική"},
  };

  // Every capture is of an office scanner at 200 dpi with a little noise, unless its
  // condition says otherwise.
  const Capture office{.noise = 4, .jpeg_quality = 80};
  struct Condition {
    std::string name;
    Capture capture;
    Typeset type;
    int form = -1;      // a Form, or -1 for each in turn
    double turn = 0.0;  // the page is turned by this much, either way, and a little more at random
  };
  // Ink at about 128 on paper at about 184 leaves some 56 levels of contrast, before grain and
  // noise.
  Capture grey = office;
  grey.ink = 0.5;
  grey.paper = 0.72;
  grey.paper_grain = 4;
  grey.noise = 5;
  Capture speckle = office;
  speckle.salt_pepper = 0.04;
  speckle.noise = 6;
  Capture jpeg = office;
  jpeg.dpi_x = jpeg.dpi_y = 150;
  jpeg.jpeg_quality = 9;
  jpeg.gaussian_blur = 0.7;
  Capture photo = office;
  photo.dpi_x = photo.dpi_y = 220;
  photo.photo = true;
  photo.paper = 0.95;
  photo.gaussian_blur = 0.9;
  photo.noise = 7;
  photo.jpeg_quality = 60;
  // Not built from office, so jpeg_quality stays 0 and the page is stored losslessly; JPEG would
  // bring grays back into a black and white image.
  Capture fax{.dpi_x = 200, .dpi_y = 100, .noise = 10, .bilevel = true};
  Capture toner = office;
  toner.toner_spread = 1;
  toner.gaussian_blur = 0.6;
  Capture recycled = office;
  recycled.paper = 0.86;
  recycled.ink = 0.12;
  recycled.paper_grain = 9;
  recycled.gaussian_blur = 1.1;
  Capture soft = office;
  soft.gaussian_blur = 1.4;
  soft.noise = 8;
  // Entries that stop after the typeset keep form -1 and turn 0.
  const std::vector<Condition> conditions = {
      {"j_office", office, {}},
      {"j_grey_on_grey", grey, {}},
      {"j_speckle_turned", speckle, {.family = "FreeSans"}, -1, 1.0},
      {"j_handwritten", office, {.handwritten_values = true}},
      {"j_150dpi_jpeg", jpeg, {.family = "FreeSans"}},
      {"j_serif", office, {.family = "Liberation Serif"}},
      {"j_serif_didot", office, {.family = "GFS Didot", .size = 12}},
      {"j_ruled_cell", office, {.family = "FreeSans"}, static_cast<int>(Form::ruled_cells)},
      {"j_label_above", office, {}, static_cast<int>(Form::label_above)},
      {"j_phone_photo", photo, {}},
      {"j_fax", fax, {.family = "FreeSans"}},
      {"j_turned_3deg", office, {.family = "Liberation Serif"}, -1, 3.0},
      {"j_toner_bleed", toner, {.family = "FreeSerif"}},
      {"j_recycled_paper", recycled, {.family = "FreeSans", .size = 10}},
      {"j_mixed_case", office, {.mixed_case = true}},
      {"j_soft_focus", soft, {.family = "Liberation Sans", .size = 9.5}},
  };

  fs::create_directories(dir);
  std::ofstream truth(dir / "truth.tsv");
  // One generator runs through the whole set and picks names, tax numbers and angles. A condition
  // added or removed in the middle changes these, and the page seeds, for every page after it; one
  // added at the end leaves the earlier pages' draws as they were.
  std::mt19937 random(880'117);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  unsigned seed = 52'000;
  for (const auto& condition : conditions) {
    for (int i = 0; i < kDeclarations; ++i) {
      const std::size_t pick = random();
      const auto& [surname_caps, surname_mixed] = surnames[pick % surnames.size()];
      // Dividing by 7 first loosens the first name from the surname. There are 32 surnames and 8
      // first names, so a plain pick % 8 would give each surname the same first name every time.
      const auto& [first_caps, first_mixed] = first_names[(pick / 7) % first_names.size()];
      const auto [tax_printed, tax_digits] = tax_number(random, i % 3);
      const Candidate candidate{condition.type.mixed_case ? surname_mixed : surname_caps,
                                condition.type.mixed_case ? first_mixed : first_caps, tax_printed,
                                tax_digits};
      // When the forms take turns, each comes with one way of printing the tax number: label_above
      // without separators, side_by_side with spaces, ruled_cells with dots.
      const Form form = static_cast<Form>(condition.form >= 0 ? condition.form : (i + 1) % 3);
      Capture capture = condition.capture;
      const double sign = i % 2 == 0 ? -1 : 1;
      // A turn of 3 gives 2.85 to 3.15 degrees, negative on even i and positive on odd. Pages
      // without a turn still lie up to 0.3 degrees askew, as sheets on a scanner do.
      capture.rotation_degrees = condition.turn > 0
                                     ? sign * (condition.turn + 0.3 * (unit(random) - 0.5))
                                     : 0.6 * (unit(random) - 0.5);
      char name[96];
      std::snprintf(name, sizeof name, "%s_%02d.pdf", condition.name.c_str(), i + 1);
      // Each page has its own seed, so what one page draws does not affect the next. Handwriting
      // and capture share this generator: render() paints first, so an extra draw in handwritten()
      // also shifts the capture's random values.
      std::mt19937 page_random(seed++);
      const Typeset type = condition.type;
      const PixPtr page =
          captured([&](cairo_t* cr) { declaration(cr, candidate, form, type, page_random); },
                   capture, page_random);
      cairo_surface_t* surface =
          cairo_pdf_surface_create((dir / name).c_str(), PAGE_WIDTH, PAGE_HEIGHT);
      cairo_t* cr = cairo_create(surface);
      add_page(cr, page.get(), capture);
      cairo_destroy(cr);
      // Finishing the surface completes the PDF file.
      cairo_surface_finish(surface);
      cairo_surface_destroy(surface);
      truth << name << '\t' << condition.name << '\t' << candidate.surname << '\t' << tax_digits
            << '\n';
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: pdf_identity_make_judging_set <output folder>\n";
    return 2;
  }
  // Silences Leptonica's messages, so a step that fails and is passed over by replace() leaves no
  // trace on the console.
  setMsgSeverity(L_SEVERITY_NONE);
  judging_set(argv[1]);
  return 0;
}
