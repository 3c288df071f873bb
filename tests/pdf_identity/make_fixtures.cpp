// Writes the PDF fixtures of the identity tests and benchmark into the folder given as the only
// argument: text declarations in several layouts, image-only "scans" of them with the defects of
// real scanners, declarations naming the simulator's seeded candidates (also with the page that
// certification appends), and empty, damaged and password-protected files. Deterministic: the
// same files on every run.
//   make_fixtures <folder>                   the fixtures of the tests
//   make_fixtures --degraded-set <folder>    the large set of degraded scans the OCR benchmark
//                                            reads (some hundred pages; only the benchmark needs
//                                            it)
//   make_fixtures --hostile <folder>         only the hostile files, which the fixtures of the
//                                            tests include (hostile/*.pdf): small on disk,
//                                            costly to read
#include <cairo-pdf.h>
#include <cairo.h>
#include <leptonica/allheaders.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr double PAGE_WIDTH = 595.0;  // A4 in PDF units
constexpr double PAGE_HEIGHT = 842.0;
constexpr double SCAN_DPI = 150.0;

enum class Layout {
  one_line,  // "ΕΠΩΝΥΜΟ ΥΠΟΨΗΦΙΟΥ: … ΟΝΟΜΑ: …" drawn as one line of text
  two_columns,   // labels and values in table columns, two fields per row
  next_line,     // the surname on the line under its label
  mixed_case,    // "Επώνυμο: Παπαδόπουλος" with accents, one field per line
  blank_fields,  // labels with underlines where the values would be written by hand
  ruled_cell,  // a ruled table, "ΕΠΩΝΥΜΟ ΥΠΟΨΗΦΙΟΥ: …" and the other fields each in one cell
  label_above  // each field a box with its label small at the top and the value under it
};

struct Person {
  std::string surname;  // as printed
  std::string first_name;
  std::string tax_id;  // as printed
};

struct Defects {
  double rotation_degrees = 0;
  double ink = 0.0;          // gray level of the ink, 0 = black
  double paper = 1.0;        // gray level of the paper
  double noise = 0.0;        // standard deviation of the gray noise, 0–255 scale
  int blur = 0;              // box blur radius in pixels
  int specks = 0;            // dust specks
  int smudges = 0;           // soft gray stains a few millimetres to centimetres wide
  int jpeg_quality = 0;      // stored as a JPEG of this quality (1–100); 0 = lossless
  double salt_pepper = 0;    // share of pixels turned to ink or to white paper
  int ink_spread = 0;        // the ink spread by this many pixels (a toner-heavy copy)
  bool fax = false;          // black and white at half the vertical resolution
  bool held_camera = false;  // the page photographed: keystone, light from one side, a shadow
};

// How the page's type is set: the family, a factor on every size, and whether the values (the
// candidate's surname, first name and tax number) look written by hand.
struct Style {
  std::string family = "DejaVu Sans";
  double scale = 1.0;
  bool handwritten_values = false;
  unsigned seed = 0;  // the handwriting's jitter
};
// Set by each painter before it draws; the painters run one at a time.
Style current_style;

void set_font(cairo_t* cr, double size, bool bold = false) {
  cairo_select_font_face(cr, current_style.family.c_str(), CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size * current_style.scale);
}

// A value "written by hand" at the current point: glyph by glyph, slanted, in blue ballpoint, each
// glyph with its own size, tilt and baseline.
void handwritten(cairo_t* cr, const std::string& text, std::mt19937& random) {
  double x = 0, y = 0;
  cairo_get_current_point(cr, &x, &y);
  cairo_save(cr);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_OBLIQUE, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_source_rgb(cr, 0.08, 0.12, 0.55);
  std::uniform_real_distribution<double> size(11.5, 14.0), tilt(-0.09, 0.09), rise(-1.6, 1.6),
      gap(-0.4, 1.2);
  x += 4;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 1;
    while (i + length < text.size() &&
           (static_cast<unsigned char>(text[i + length]) & 0xC0) == 0x80)
      ++length;
    const std::string glyph = text.substr(i, length);
    i += length;
    cairo_set_font_size(cr, size(random) * std::max(current_style.scale, 0.85));
    cairo_save(cr);
    cairo_translate(cr, x, y + rise(random));
    cairo_rotate(cr, tilt(random));
    cairo_move_to(cr, 0, 0);
    cairo_show_text(cr, glyph.c_str());
    cairo_restore(cr);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, glyph.c_str(), &extents);
    x += extents.x_advance + gap(random);
  }
  cairo_restore(cr);
  cairo_move_to(cr, x + 4, y);
}

void text_at(cairo_t* cr, double x, double y, const std::string& text) {
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, text.c_str());
}

// A line of labels and values, segments alternating label, value, label…: one run of text, or,
// for a handwritten style, the values written by hand between the printed labels.
void fields_at(cairo_t* cr, double x, double y, const std::vector<std::string>& segments) {
  if (!current_style.handwritten_values) {
    std::string line;
    for (const auto& segment : segments) line += segment;
    text_at(cr, x, y, line);
    return;
  }
  static std::mt19937 random;
  random.seed(current_style.seed + static_cast<unsigned>(y));
  cairo_move_to(cr, x, y);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i % 2 == 0) {
      cairo_show_text(cr, segments[i].c_str());
    } else {
      handwritten(cr, segments[i], random);
    }
  }
}

void centered(cairo_t* cr, double y, const std::string& text) {
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  text_at(cr, (PAGE_WIDTH - extents.x_advance) / 2, y, text);
}

void header(cairo_t* cr) {
  set_font(cr, 15, true);
  centered(cr, 70, "ΥΠΕΥΘΥΝΗ ΔΗΛΩΣΗ");
  set_font(cr, 10);
  centered(cr, 88, "(άρθρο 8 Ν.1599/1986)");
  set_font(cr, 11);
  text_at(cr, 56, 130, "ΠΡΟΣ: ΣΧΟΛΗ ΟΔΗΓΩΝ «ΑΣΦΑΛΗΣ ΟΔΗΓΗΣΗ»");
}

void footer(cairo_t* cr, double y) {
  set_font(cr, 11);
  text_at(cr, 56, y, "Με ατομική μου ευθύνη και γνωρίζοντας τις κυρώσεις του νόμου,");
  text_at(cr, 56, y + 16, "δηλώνω ότι επιθυμώ να εγγραφώ ως υποψήφιος οδηγός.");
  text_at(cr, 380, y + 60, "Ημερομηνία: 15/01/2025");
  text_at(cr, 420, y + 90, "Ο/Η Δηλών/ούσα");
}

// `subject`, when given, is a line under the addressee saying which lessons the declaration is for.
void declaration(cairo_t* cr, const Person& p, Layout layout, const std::string& subject = {}) {
  cairo_set_source_rgb(cr, 0, 0, 0);
  header(cr);
  set_font(cr, 11);
  if (!subject.empty()) text_at(cr, 56, 152, "ΘΕΜΑ: " + subject);
  double y = 180;
  switch (layout) {
    case Layout::one_line:
      fields_at(cr, 56, y, {"ΕΠΩΝΥΜΟ ΥΠΟΨΗΦΙΟΥ: ", p.surname, " ΟΝΟΜΑ: ", p.first_name});
      text_at(cr, 56, y += 26, "ΟΝΟΜΑ ΠΑΤΕΡΑ: ΙΩΑΝΝΗΣ ΟΝΟΜΑ ΜΗΤΕΡΑΣ: ΜΑΡΙΑ");
      text_at(cr, 56, y += 26, "ΗΜΕΡΟΜΗΝΙΑ ΓΕΝΝΗΣΗΣ: 03/05/2001 ΤΟΠΟΣ ΓΕΝΝΗΣΗΣ: ΛΑΡΙΣΑ");
      fields_at(cr, 56, y += 26, {"Α.Φ.Μ.: ", p.tax_id, " ΑΔΤ: ΑΚ 123456"});
      text_at(cr, 56, y += 26, "ΔΙΕΥΘΥΝΣΗ: ΕΓΝΑΤΙΑΣ 12, ΘΕΣΣΑΛΟΝΙΚΗ ΤΗΛΕΦΩΝΟ: 2310123456");
      break;
    case Layout::two_columns: {
      const auto row = [&](const std::string& l1, const std::string& v1, const std::string& l2,
                           const std::string& v2) {
        text_at(cr, 56, y, l1);
        fields_at(cr, 190, y, {"", v1});
        text_at(cr, 360, y, l2);
        fields_at(cr, 470, y, {"", v2});
        y += 26;
      };
      row("ΕΠΩΝΥΜΟ:", p.surname, "ΟΝΟΜΑ:", p.first_name);
      row("ΟΝΟΜΑ ΠΑΤΕΡΑ:", "ΙΩΑΝΝΗΣ", "ΟΝΟΜΑ ΜΗΤΕΡΑΣ:", "ΜΑΡΙΑ");
      row("ΗΜΕΡ. ΓΕΝΝΗΣΗΣ:", "03/05/2001", "ΤΟΠΟΣ:", "ΛΑΡΙΣΑ");
      row("Α.Φ.Μ.:", p.tax_id, "ΑΔΤ:", "ΑΚ 123456");
      break;
    }
    case Layout::next_line:
      text_at(cr, 56, y, "ΕΠΩΝΥΜΟ:");
      fields_at(cr, 56, y += 14, {"", p.surname});
      fields_at(cr, 56, y += 40, {"ΟΝΟΜΑ: ", p.first_name});
      fields_at(cr, 56, y += 26, {"Α.Φ.Μ.: ", p.tax_id});
      break;
    case Layout::mixed_case:
      fields_at(cr, 56, y, {"Επώνυμο: ", p.surname});
      fields_at(cr, 56, y += 16, {"Όνομα: ", p.first_name});
      text_at(cr, 56, y += 16, "Όνομα πατέρα: Ιωάννης");
      fields_at(cr, 56, y += 16, {"Α.Φ.Μ.: ", p.tax_id});
      break;
    case Layout::blank_fields:
      text_at(cr, 56, y, "ΕΠΩΝΥΜΟ: ____________________ ΟΝΟΜΑ: ____________________");
      text_at(cr, 56, y += 26, "Α.Φ.Μ.: " + p.tax_id);
      break;
    case Layout::ruled_cell: {
      // Tight cells with heavy rules, the text close to the borders.
      cairo_set_line_width(cr, 1.3);
      const double top = y - 14, row = 20;
      for (int r = 0; r <= 3; ++r) {
        cairo_move_to(cr, 50, top + r * row);
        cairo_line_to(cr, 545, top + r * row);
      }
      for (const double x : {50.0, 370.0, 545.0}) {
        cairo_move_to(cr, x, top);
        cairo_line_to(cr, x, top + 3 * row);
      }
      cairo_stroke(cr);
      fields_at(cr, 53, y, {"ΕΠΩΝΥΜΟ ΥΠΟΨΗΦΙΟΥ: ", p.surname});
      fields_at(cr, 373, y, {"ΟΝΟΜΑ: ", p.first_name});
      text_at(cr, 53, y += row, "ΟΝΟΜΑ ΠΑΤΕΡΑ: ΙΩΑΝΝΗΣ");
      text_at(cr, 373, y, "ΟΝΟΜΑ ΜΗΤΕΡΑΣ: ΜΑΡΙΑ");
      fields_at(cr, 53, y += row, {"Α.Φ.Μ.: ", p.tax_id});
      text_at(cr, 373, y, "ΑΔΤ: ΑΚ 123456");
      break;
    }
    case Layout::label_above: {
      cairo_set_line_width(cr, 0.6);
      const auto box = [&](double x, double top, double width, const std::string& label,
                           const std::string& value) {
        cairo_rectangle(cr, x, top, width, 36);
        cairo_stroke(cr);
        set_font(cr, 8);
        text_at(cr, x + 3, top + 10, label);
        set_font(cr, 11);
        fields_at(cr, x + 6, top + 28, {"", value});
      };
      box(56, y - 14, 250, "ΕΠΩΝΥΜΟ", p.surname);
      box(316, y - 14, 220, "ΟΝΟΜΑ", p.first_name);
      box(56, (y += 46) - 14, 250, "Α.Φ.Μ.", p.tax_id);
      box(316, y - 14, 220, "ΤΗΛΕΦΩΝΟ", "2310 123456");
      break;
    }
  }
  footer(cr, y + 60);
}

void cover_letter(cairo_t* cr, int page) {
  cairo_set_source_rgb(cr, 0, 0, 0);
  set_font(cr, 13, true);
  text_at(cr, 56, 80, "ΣΧΟΛΗ ΟΔΗΓΩΝ «ΑΣΦΑΛΗΣ ΟΔΗΓΗΣΗ»");
  set_font(cr, 11);
  text_at(cr, 56, 120, "Συνημμένα έγγραφα του φακέλου, σελίδα " + std::to_string(page) + ".");
  text_at(cr, 56, 140, "Παρακαλούμε για την καταχώριση των δικαιολογητικών.");
}

// Drawn like the simulator's certification page, so that a declaration can be read after it.
void certificate(cairo_t* cr, const std::string& file, int number) {
  cairo_set_source_rgb(cr, 0.05, 0.45, 0.25);
  cairo_set_line_width(cr, 3);
  cairo_rectangle(cr, 40, 40, PAGE_WIDTH - 80, PAGE_HEIGHT - 80);
  cairo_stroke(cr);
  set_font(cr, 20, true);
  text_at(cr, 70, 110, "Ψηφιακή βεβαίωση εγγράφου — gov.gr");
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  set_font(cr, 10);
  double y = 150;
  for (const std::string& line :
       {"Αριθμός βεβαίωσης: VLM-" + std::to_string(100000 + number), "Αρχείο: " + file,
        std::string("SHA-256: 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"),
        std::string("Ημερομηνία: 15/01/2025 10:42"),
        std::string("Δοκιμαστική βεβαίωση του προσομοιωτή Velmora, χωρίς νομική ισχύ.")}) {
    text_at(cr, 70, y, line);
    y += 16;
  }
}

using Painter = std::function<void(cairo_t*)>;

// One page per painter, drawn as vector text (a PDF with a text layer).
void text_pdf(const fs::path& file, const std::vector<Painter>& pages) {
  cairo_surface_t* surface = cairo_pdf_surface_create(file.c_str(), PAGE_WIDTH, PAGE_HEIGHT);
  cairo_t* cr = cairo_create(surface);
  for (const auto& paint : pages) {
    paint(cr);
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
}

// The page as a camera held above it and tilted towards its top sees it: the top edge shorter
// than the bottom, the space around the page dark.
void keystone(cairo_surface_t* image) {
  const int width = cairo_image_surface_get_width(image);
  const int height = cairo_image_surface_get_height(image);
  const int stride = cairo_image_surface_get_stride(image);
  unsigned char* data = cairo_image_surface_get_data(image);
  Pix* pix = pixCreate(width, height, 8);
  l_uint32* lines = pixGetData(pix);
  const int wpl = pixGetWpl(pix);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) SET_DATA_BYTE(lines + y * wpl, x, data[y * stride + x * 4 + 1]);
  }
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  PTA* page = ptaCreate(4);
  PTA* seen = ptaCreate(4);
  for (const auto& [x, y] : {std::pair{0.0f, 0.0f}, {w, 0.0f}, {w, h}, {0.0f, h}})
    ptaAddPt(page, x, y);
  ptaAddPt(seen, 0.06f * w, 0.03f * h);
  ptaAddPt(seen, 0.95f * w, 0.02f * h);
  ptaAddPt(seen, 0.99f * w, 0.99f * h);
  ptaAddPt(seen, 0.01f * w, 0.98f * h);
  Pix* photo = pixProjectivePtaGray(pix, seen, page, 70);
  if (photo != nullptr) {
    const l_uint32* out = pixGetData(photo);
    const int out_wpl = pixGetWpl(photo);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        unsigned char* px = data + y * stride + x * 4;
        px[0] = px[1] = px[2] = static_cast<unsigned char>(GET_DATA_BYTE(out + y * out_wpl, x));
      }
    }
    pixDestroy(&photo);
  }
  ptaDestroy(&page);
  ptaDestroy(&seen);
  pixDestroy(&pix);
}

// The page drawn at SCAN_DPI into a gray bitmap with the given defects.
cairo_surface_t* scanned_image(const Painter& paint, const Defects& d, std::mt19937& random) {
  const int width = static_cast<int>(PAGE_WIDTH * SCAN_DPI / 72.0);
  const int height = static_cast<int>(PAGE_HEIGHT * SCAN_DPI / 72.0);
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(image);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_scale(cr, SCAN_DPI / 72.0, SCAN_DPI / 72.0);
  cairo_translate(cr, PAGE_WIDTH / 2, PAGE_HEIGHT / 2);
  cairo_rotate(cr, d.rotation_degrees * M_PI / 180.0);
  cairo_translate(cr, -PAGE_WIDTH / 2, -PAGE_HEIGHT / 2);
  paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(image);

  unsigned char* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  std::vector<double> gray(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const unsigned char* px = data + y * stride + x * 4;
      const double level = px[1] / 255.0;  // black on white: any channel
      gray[static_cast<std::size_t>(y) * width + x] = 255.0 * (d.ink + (d.paper - d.ink) * level);
    }
  }
  for (int spread = 0; spread < d.ink_spread; ++spread) {
    std::vector<double> darker(gray);
    for (int y = 1; y + 1 < height; ++y) {
      for (int x = 1; x + 1 < width; ++x) {
        double least = gray[static_cast<std::size_t>(y) * width + x];
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            least = std::min(least, gray[static_cast<std::size_t>(y + dy) * width + x + dx]);
          }
        }
        darker[static_cast<std::size_t>(y) * width + x] = least;
      }
    }
    gray.swap(darker);
  }
  if (d.blur > 0) {
    std::vector<double> blurred(gray.size());
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        double sum = 0;
        int count = 0;
        for (int dy = -d.blur; dy <= d.blur; ++dy) {
          for (int dx = -d.blur; dx <= d.blur; ++dx) {
            const int xx = x + dx, yy = y + dy;
            if (xx < 0 || yy < 0 || xx >= width || yy >= height) continue;
            sum += gray[static_cast<std::size_t>(yy) * width + xx];
            ++count;
          }
        }
        blurred[static_cast<std::size_t>(y) * width + x] = sum / count;
      }
    }
    gray.swap(blurred);
  }
  // Stains: the paper darkened by up to a third, fading out from the middle.
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int s = 0; s < d.smudges; ++s) {
    const double cx = unit(random) * width, cy = unit(random) * height;
    const double r = (0.02 + 0.06 * unit(random)) * width;
    const double darkness = 0.15 + 0.2 * unit(random);
    for (int y = std::max(0, static_cast<int>(cy - 2 * r));
         y < std::min(height, static_cast<int>(cy + 2 * r)); ++y) {
      for (int x = std::max(0, static_cast<int>(cx - 2 * r));
           x < std::min(width, static_cast<int>(cx + 2 * r)); ++x) {
        const double dist2 = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (r * r);
        gray[static_cast<std::size_t>(y) * width + x] *= 1.0 - darkness * std::exp(-dist2);
      }
    }
  }
  std::normal_distribution<double> noise(0.0, d.noise);
  std::uniform_int_distribution<int> px(0, width - 1), py(0, height - 1), radius(1, 2);
  for (int s = 0; s < d.specks; ++s) {
    const int cx = px(random), cy = py(random), r = radius(random);
    for (int y = std::max(0, cy - r); y <= std::min(height - 1, cy + r); ++y)
      for (int x = std::max(0, cx - r); x <= std::min(width - 1, cx + r); ++x)
        gray[static_cast<std::size_t>(y) * width + x] = 255.0 * d.ink;
  }
  if (d.held_camera) {
    // Light from one side, the photographer's shadow over a lower corner.
    const double shadow_x = 0.8 * width, shadow_y = 0.95 * height, shadow_r = 0.25 * width;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        double light = 1.0 - 0.3 * x / width;
        const double s = std::hypot(x - shadow_x, y - shadow_y) / shadow_r;
        if (s < 1.0) light *= 0.55 + 0.45 * s * s;
        gray[static_cast<std::size_t>(y) * width + x] *= light;
      }
    }
  }
  if (d.fax) {
    // Rows in pairs (half the vertical resolution), then black or white.
    for (int y = 0; y + 1 < height; y += 2) {
      for (int x = 0; x < width; ++x) {
        double& a = gray[static_cast<std::size_t>(y) * width + x];
        double& b = gray[static_cast<std::size_t>(y + 1) * width + x];
        a = b = (a + b) / 2 < 140 ? 0.0 : 255.0;
      }
    }
  }
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double v = gray[static_cast<std::size_t>(y) * width + x];
      if (d.noise > 0) v += noise(random);
      if (d.salt_pepper > 0) {
        const double u = unit(random);
        if (u < d.salt_pepper / 2) {
          v = 255.0 * d.ink;
        } else if (u < d.salt_pepper) {
          v = 255.0;
        }
      }
      const auto level = static_cast<unsigned char>(std::clamp(v, 0.0, 255.0));
      unsigned char* out = data + y * stride + x * 4;
      out[0] = out[1] = out[2] = level;
      out[3] = 255;
    }
  }
  if (d.held_camera) keystone(image);
  cairo_surface_mark_dirty(image);
  return image;
}

// The PDF then stores the image as this JPEG (with its artefacts) instead of lossless pixels.
void attach_jpeg(cairo_surface_t* image, int quality) {
  const int width = cairo_image_surface_get_width(image);
  const int height = cairo_image_surface_get_height(image);
  const int stride = cairo_image_surface_get_stride(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  Pix* pix = pixCreate(width, height, 8);
  l_uint32* lines = pixGetData(pix);
  const int wpl = pixGetWpl(pix);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) SET_DATA_BYTE(lines + y * wpl, x, data[y * stride + x * 4 + 1]);
  }
  l_uint8* jpeg = nullptr;
  size_t size = 0;
  if (pixWriteMemJpeg(&jpeg, &size, pix, quality, 0) == 0) {
    cairo_surface_set_mime_data(image, CAIRO_MIME_TYPE_JPEG, jpeg, size, free, jpeg);
  }
  pixDestroy(&pix);
}

// One page per painter, each only a bitmap: a PDF without a text layer.
void scanned_pdf(const fs::path& file, const std::vector<Painter>& pages, const Defects& d,
                 unsigned seed) {
  std::mt19937 random(seed);
  cairo_surface_t* surface = cairo_pdf_surface_create(file.c_str(), PAGE_WIDTH, PAGE_HEIGHT);
  cairo_t* cr = cairo_create(surface);
  for (const auto& paint : pages) {
    cairo_surface_t* image = scanned_image(paint, d, random);
    if (d.jpeg_quality > 0) attach_jpeg(image, d.jpeg_quality);
    cairo_save(cr);
    cairo_scale(cr, 72.0 / SCAN_DPI, 72.0 / SCAN_DPI);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(image);
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
}

// A PDF written object by object, with a correct cross-reference table.
void raw_pdf(const fs::path& file, const std::vector<std::string>& objects,
             const std::string& trailer_extra = "") {
  std::ostringstream out;
  out << "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(static_cast<std::size_t>(out.tellp()));
    out << (i + 1) << " 0 obj\n" << objects[i] << "\nendobj\n";
  }
  const auto xref = static_cast<std::size_t>(out.tellp());
  out << "xref\n0 " << objects.size() + 1 << "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char line[21];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out << line;
  }
  out << "trailer\n<< /Size " << objects.size() + 1 << " /Root 1 0 R " << trailer_extra
      << " >>\nstartxref\n"
      << xref << "\n%%EOF\n";
  std::ofstream(file, std::ios::binary) << out.str();
}

std::string hex_bytes(std::mt19937& random, int count) {
  std::string hex;
  for (int i = 0; i < count; ++i) {
    char byte[3];
    std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned>(random() & 0xff));
    hex += byte;
  }
  return "<" + hex + ">";
}

void write_file(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `data` compressed as a FlateDecode stream's bytes.
std::string deflated(const std::string& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                Z_BEST_COMPRESSION) != Z_OK) {
    throw std::runtime_error("deflate failed");
  }
  out.resize(size);
  return out;
}

std::string stream_object(const std::string& content, bool flate = false) {
  const std::string bytes = flate ? deflated(content) : content;
  return "<< /Length " + std::to_string(bytes.size()) + (flate ? " /Filter /FlateDecode" : "") +
         " >>\nstream\n" + bytes + "\nendstream";
}

std::string repeated(const std::string& piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Object 1 the catalog, 2 the page tree with `pages` pages (objects 3…), each page drawn by the
// content object its painter names, with Helvetica as /F1 (a standard font: no file, no font
// lookup), then the `extra` objects.
void pages_pdf(const fs::path& file, int pages, const std::function<int(int page)>& content_of,
               const std::vector<std::string>& extra, const std::string& page_extra = "") {
  std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>"};
  std::string kids;
  for (int page = 0; page < pages; ++page) kids += std::to_string(3 + page) + " 0 R ";
  // The pages inherit their size and font from the tree, which keeps each page object short.
  objects.push_back("<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [" + kids +
                    "] /MediaBox [0 0 595 842] /Resources << /Font << /F1 " +
                    std::to_string(3 + pages) + " 0 R >> >> >>");
  for (int page = 0; page < pages; ++page) {
    objects.push_back("<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(content_of(page)) +
                      " 0 R " + page_extra + ">>");
  }
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  objects.insert(objects.end(), extra.begin(), extra.end());
  raw_pdf(file, objects);
}

// Files made to cost a reader time and memory, each small on disk: many pages that share one
// page of text, many pages of a few words at both edges of the page (the physical layout fills
// the distance with blanks), a compressed content stream that inflates to a few million letters,
// nesting far deeper than any document's, and a page with twenty thousand annotations.
void hostile_pdfs(const fs::path& dir) {
  fs::create_directories(dir);
  std::string page_of_text = "BT /F1 9 Tf 30 810 Td 11 TL\n";
  for (int line = 0; line < 70; ++line) {
    page_of_text +=
        "(Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod "
        "tempor " +
        std::to_string(line) + ") '\n";
  }
  page_of_text += "ET";
  const int shared_pages = 1000;
  pages_pdf(dir / "shared_content_1000_pages.pdf", shared_pages,
            [&](int) { return 4 + shared_pages; }, {stream_object(page_of_text, true)});

  // Each page its own few bytes (a compressed stream) that poppler lays out as about 7 KB of
  // text: short words at both edges of a hundred lines, blanks between them.
  const int light_pages = 2000;
  std::vector<std::string> light_contents;
  for (int page = 0; page < light_pages; ++page) {
    std::string lines = "BT /F1 6 Tf 7 TL 1 0 0 1 10 830 Tm\n";
    for (int line = 0; line < 100; ++line) {
      lines += "(p" + std::to_string(page) + ") ' 560 0 Td (r) Tj -560 0 Td\n";
    }
    light_contents.push_back(stream_object(lines + "ET", true));
  }
  pages_pdf(
      dir / "light_2000_pages.pdf", light_pages, [&](int page) { return 4 + light_pages + page; },
      light_contents);

  std::string spread;  // letters all over the page, where poppler keeps each one
  for (int y = 20; y < 820; y += 40) {
    for (int x = 20; x < 560; x += 40) {
      spread += "1 0 0 1 " + std::to_string(x) + " " + std::to_string(y) + " Tm (aaaaaaaa) Tj ";
    }
  }
  const std::string bomb = "BT /F1 2 Tf " + repeated(spread, 3000) + "ET";
  pages_pdf(dir / "flate_bomb.pdf", 1, [](int) { return 5; }, {stream_object(bomb, true)});

  const std::string nesting = repeated("[", 5'000'000) + repeated("]", 5'000'000);
  pages_pdf(
      dir / "deep_nesting.pdf", 1, [](int) { return 5; },
      {stream_object("BT /F1 9 Tf " + nesting + " TJ ET", true),
       "<< /Nested " + repeated("[", 10'000) + repeated("]", 10'000) + " >>"},
      "/Nested 6 0 R ");

  const int annotations = 20'000;
  pages_pdf(
      dir / "many_annotations.pdf", 1, [](int) { return 5; },
      {stream_object("BT /F1 9 Tf 50 800 Td (x) Tj ET"),
       "<< /Type /Annot /Subtype /FreeText /Rect [10 10 200 40] /Contents (note) "
       "/DA (/F1 9 Tf 0 g) >>"},
      "/Annots [" + repeated("6 0 R ", annotations) + "] ");
}

Painter declaration_page(const Person& p, Layout layout, const std::string& subject = {}) {
  return [p, layout, subject](cairo_t* cr) { declaration(cr, p, layout, subject); };
}
Painter cover_page(int page) {
  return [page](cairo_t* cr) { cover_letter(cr, page); };
}

// The scans the benchmark reads, with the surname and tax number they should give.
void benchmark_scans(const fs::path& dir) {
  struct Variant {
    Person person;
    std::string expected_surname;
    std::string expected_tax_id;
  };
  const std::vector<Variant> variants = {
      {{"ΠΑΠΑΔΟΠΟΥΛΟΣ", "ΓΕΩΡΓΙΟΣ", "123 456 789"}, "ΠΑΠΑΔΟΠΟΥΛΟΣ", "123456789"},
      {{"ΟΙΚΟΝΟΜΟΥ", "ΕΛΕΝΗ", "045123987"}, "ΟΙΚΟΝΟΜΟΥ", "045123987"},
      {{"ΓΕΩΡΓΙΑΔΗΣ", "ΝΙΚΟΛΑΟΣ", "998 877 665"}, "ΓΕΩΡΓΙΑΔΗΣ", "998877665"},
      {{"ΚΑΡΑΓΙΑΝΝΗ", "ΣΟΦΙΑ", "301202103"}, "ΚΑΡΑΓΙΑΝΝΗ", "301202103"},
      {{"ΝΙΚΟΛΑΪΔΗΣ", "ΔΗΜΗΤΡΙΟΣ", "112 233 445"}, "ΝΙΚΟΛΑΙΔΗΣ", "112233445"},
      {{"ΜΑΥΡΟΜΑΤΗ", "ΑΙΚΑΤΕΡΙΝΗ", "667788990"}, "ΜΑΥΡΟΜΑΤΗ", "667788990"},
      {{"ΧΑΤΖΗΔΑΚΗΣ", "ΜΙΧΑΗΛ", "204 060 801"}, "ΧΑΤΖΗΔΑΚΗΣ", "204060801"},
      {{"ΨΑΡΡΑΣ", "ΑΝΔΡΕΑΣ", "550011223"}, "ΨΑΡΡΑΣ", "550011223"},
      {{"ΒΛΑΧΟΥ-ΔΗΜΟΥ", "ΜΑΡΙΑ", "321 654 987"}, "ΒΛΑΧΟΥ-ΔΗΜΟΥ", "321654987"},
      {{"ΖΑΦΕΙΡΙΟΥ", "ΘΕΟΔΩΡΑ", "741852963"}, "ΖΑΦΕΙΡΙΟΥ", "741852963"},
      {{"ΘΕΟΔΩΡΟΠΟΥΛΟΥ", "ΑΝΝΑ", "159 357 246"}, "ΘΕΟΔΩΡΟΠΟΥΛΟΥ", "159357246"},
      {{"Παπαδόπουλος", "Γιώργος", "147 258 369"}, "Παπαδοπουλος", "147258369"},
  };
  const std::vector<std::pair<std::string, Defects>> defects = {
      {"clean", {}},
      {"noisy", {.rotation_degrees = -0.6, .noise = 14, .blur = 1, .specks = 150}},
      {"rotated", {.rotation_degrees = 1.5, .noise = 6}},
      {"lowcontrast", {.ink = 0.55, .paper = 0.85, .noise = 6}},
  };
  std::ofstream truth(dir / "truth.tsv");
  unsigned seed = 100;
  for (std::size_t d = 0; d < defects.size(); ++d) {
    const auto& [defect_name, defect] = defects[d];
    for (std::size_t i = 0; i < variants.size(); ++i) {
      const auto& v = variants[i];
      const Layout layout = v.person.surname == "Παπαδόπουλος" ? Layout::mixed_case
                            : (i + d) % 2 == 0                 ? Layout::one_line
                                                               : Layout::two_columns;
      char name[64];
      std::snprintf(name, sizeof name, "scan_%s_%02zu.pdf", defect_name.c_str(), i + 1);
      scanned_pdf(dir / name, {declaration_page(v.person, layout)}, defect, seed++);
      truth << name << '\t' << v.expected_surname << '\t' << v.expected_tax_id << '\n';
    }
  }
}

// Declarations naming candidates the simulator seeds, for the whole-run tests: each text one also
// in "certified/" with the certification page after it, and two as clean scans.
void seeded_candidates(const fs::path& dir) {
  const std::string theory = "Δήλωση παρακολούθησης θεωρητικών μαθημάτων";
  const std::string practice = "Δήλωση παρακολούθησης πρακτικών μαθημάτων";
  const Painter papadopoulos =
      declaration_page({"ΠΑΠΑΔΟΠΟΥΛΟΣ", "ΓΕΩΡΓΙΟΣ", "123456783"}, Layout::one_line, theory);
  const std::vector<std::pair<std::string, Painter>> text = {
      {"candidate-papadopoulos-text.pdf", papadopoulos},
      {"candidate-laiou-text.pdf",
       declaration_page({"ΛΑΪΟΥ", "ΣΟΦΙΑ", "567812340"}, Layout::two_columns, practice)},
      // Two seeded candidates share this surname.
      {"candidate-nikolaou-text.pdf",
       declaration_page({"ΝΙΚΟΛΑΟΥ", "ΕΛΕΝΗ", "234567897"}, Layout::next_line, theory)},
      // Seeded under another surname: only the tax number finds her.
      {"candidate-mavrogianni-text.pdf",
       declaration_page({"ΜΑΥΡΟΓΙΑΝΝΗ", "ΜΑΡΙΑ", "321654987"}, Layout::one_line, practice)},
      // No candidate of the service has this surname or tax number, and the declaration does
      // not say which lessons it is for.
      {"candidate-karali-text.pdf",
       declaration_page({"ΚΑΡΑΛΗ", "ΔΕΣΠΟΙΝΑ", "987654324"}, Layout::one_line)},
  };
  fs::create_directories(dir / "certified");
  int number = 1;
  for (const auto& [name, page] : text) {
    const std::string file = name;  // a copy the certificate painter can own
    text_pdf(dir / file, {page});
    text_pdf(dir / "certified" / file,
             {page, [file, number](cairo_t* cr) { certificate(cr, file, number); }});
    ++number;
  }
  const Defects clean{};
  scanned_pdf(dir / "candidate-papadopoulos-scan.pdf", {papadopoulos}, clean, 11);
  scanned_pdf(
      dir / "candidate-oikonomou-scan.pdf",
      {declaration_page({"ΟΙΚΟΝΟΜΟΥ", "ΑΝΑΣΤΑΣΙΑ", "135792468"}, Layout::one_line, practice)},
      clean, 12);
}

// A nine-digit tax number, every digit equally likely, written "123 456 789" or "123456789".
std::pair<std::string, std::string> tax_number(std::mt19937& random, bool spaced) {
  std::uniform_int_distribution<int> digit(0, 9);
  std::string digits, printed;
  for (int i = 0; i < 9; ++i) {
    const char c = static_cast<char>('0' + digit(random));
    digits += c;
    if (spaced && i > 0 && i % 3 == 0) printed += ' ';
    printed += c;
  }
  return {printed, digits};
}

// The large set of degraded scans: for each condition, kDeclarations declarations (candidate,
// layout and tax number vary), with "truth.tsv" listing file, condition, surname as printed and
// the tax number's nine digits. With `only`, just those files and their rows: the same
// declarations, conditions and seeds as in the whole set, though not always the same pixels
// (measured: speckled_07 differs), so a regression case is checked against its own file.
void degraded_set(const fs::path& dir, const std::vector<std::string>& only = {}) {
  constexpr int kDeclarations = 20;
  // Capitals as forms print them: with diaeresis, some with a tonos, some double-barrelled.
  const std::vector<std::string> capitals = {
      "ΠΑΠΑΔΟΠΟΥΛΟΣ",
      "ΚΑΡΑΪΣΚΟΣ",
      "ΒΛΑΧΟΥ-ΔΗΜΟΥ",
      "ΧΡΥΣΟΧΟΪΔΗΣ",
      "ΞΕΝΟΦΩΝΤΟΣ",
      "ΦΡΑΓΚΙΑΔΑΚΗ",
      "ΜΠΑΛΤΑΤΖΗΣ",
      "ΤΣΑΟΥΣΙΔΗΣ",
      "ΘΕΟΔΩΡΟΠΟΥΛΟΥ",
      "ΖΑΦΕΙΡΙΟΥ",
      "ΨΑΡΡΑΣ",
      "ΓΚΙΟΥΛΕΚΑΣ",
      "ΑΓΓΕΛΟΠΟΥΛΟΥ-ΚΩΣΤΑ",
      "ΕΥΑΓΓΕΛΟΥ",
      "ΛΑΪΟΥ",
      "ΚΩΝΣΤΑΝΤΊΝΟΥ",
      "ΥΦΑΝΤΗΣ",
      "ΧΑΤΖΗΪΩΑΝΝΟΥ",
      "ΜΑΥΡΟΜΑΤΗ",
      "ΡΗΓΑ-ΠΑΠΑΔΑΚΗ",
      "ΣΑΪΤΗΣ",
      "ΠΑΠΑΔΌΠΟΥΛΟΣ",
      "ΚΥΡΙΑΚΙΔΗΣ",
      "ΗΛΙΟΠΟΥΛΟΥ",
      "ΦΩΤΙΑΔΟΥ",
      "ΝΤΟΥΜΑΣ",
      "ΘΩΜΑΪΔΟΥ",
      "ΞΥΔΑΚΗΣ",
      "ΔΗΜΗΤΡΙΑΔΗΣ",
      "ΜΠΟΥΡΑΪΜΗΣ",
  };
  const std::vector<std::string> mixed = {
      "Παπαδόπουλος", "Καραΐσκος",   "Βλάχου-Δήμου", "Οικονόμου",     "Χρυσοχοΐδης",
      "Γεωργιάδης",   "Ζαφειρίου",   "Λαΐου",        "Σταθοπούλου",   "Ξενοφώντος",
      "Ψαρράς",       "Μπαλτατζής",  "Τσαουσίδης",   "Θεοδωροπούλου", "Αγγελοπούλου-Κώστα",
      "Ευαγγέλου",    "Φραγκιαδάκη", "Νικολαΐδης",   "Κυριακίδης",    "Ηλιοπούλου",
      "Ρήγα",         "Υφαντής",     "Ζωγράφου",     "Μαυρομάτη",
  };
  const std::vector<std::string> first_names = {"ΓΕΩΡΓΙΟΣ",  "ΕΛΕΝΗ", "ΝΙΚΟΛΑΟΣ", "ΣΟΦΙΑ",
                                                "ΔΗΜΗΤΡΙΟΣ", "ΜΑΡΙΑ", "ΑΝΔΡΕΑΣ",  "ΑΝΝΑ"};
  const std::vector<std::string> mixed_first_names = {"Γιώργος", "Ελένη", "Νίκος", "Σοφία"};

  // Every page is a scan with a scanner's usual faults; each condition adds its own.
  const Defects scanner{.noise = 5, .jpeg_quality = 75};
  struct Condition {
    std::string name;
    Defects defects;
    Style style;
    bool mixed_case = false;
    bool second_page = false;
    bool rotate = false;                          // 1–3 degrees, either way
    std::optional<Layout> layout = std::nullopt;  // every declaration in this layout
  };
  Defects blurred = scanner;
  blurred.blur = 2;
  blurred.noise = 6;
  Defects toner_heavy = scanner;
  toner_heavy.ink_spread = 1;
  toner_heavy.blur = 1;
  Defects tinted = scanner;
  tinted.paper = 0.8;
  tinted.ink = 0.1;
  tinted.noise = 9;
  tinted.blur = 1;
  tinted.smudges = 3;
  Defects salt_pepper = scanner;
  salt_pepper.salt_pepper = 0.025;
  Defects fax{.noise = 12, .fax = true};
  Defects camera = scanner;
  camera.held_camera = true;
  camera.blur = 1;
  camera.noise = 8;
  camera.jpeg_quality = 55;
  Defects grey_paper = scanner;
  grey_paper.ink = 0.4;
  grey_paper.paper = 0.62;
  grey_paper.noise = 7;
  Defects rotated = scanner;
  Defects low_contrast = scanner;
  low_contrast.ink = 0.5;
  low_contrast.paper = 0.8;
  Defects jpeg = scanner;
  jpeg.jpeg_quality = 12;
  jpeg.blur = 1;
  Defects speckled = scanner;
  speckled.noise = 24;
  speckled.specks = 900;
  speckled.smudges = 8;
  const std::vector<Condition> conditions = {
      {"clean", {}, {}},
      {"rotated", rotated, {}, false, false, true},
      {"low_contrast", low_contrast, {}},
      {"jpeg_150dpi", jpeg, {}},
      {"speckled", speckled, {}},
      {"font_condensed", scanner, {.family = "DejaVu Sans Condensed"}},
      {"font_light", scanner, {.family = "DejaVu Sans Light"}},
      {"font_serif", scanner, {.family = "DejaVu Serif"}},
      {"mixed_case", scanner, {}, true},
      {"handwritten", scanner, {.handwritten_values = true}},
      {"small_type", scanner, {.scale = 8.0 / 11.0}},
      {"second_page", scanner, {}, false, true},
      // Faults of other scanners and forms, added later: each its own settings, after the
      // conditions above so that their scans stay as they were.
      {"blurred", blurred, {}},
      {"toner_heavy", toner_heavy, {.family = "DejaVu Sans Condensed"}},
      {"tinted_paper", tinted, {}},
      {"salt_pepper", salt_pepper, {}, false, false, true},
      {"ruled_cell", scanner, {}, false, false, false, Layout::ruled_cell},
      {"label_above", scanner, {}, false, false, false, Layout::label_above},
      {"fax", fax, {}},
      {"held_camera", camera, {}},
      {"grey_paper", grey_paper, {}},
  };

  fs::create_directories(dir);
  std::ofstream truth(dir / "truth.tsv");
  std::mt19937 random(2024);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  unsigned seed = 1000;
  for (const auto& condition : conditions) {
    for (int i = 0; i < kDeclarations; ++i) {
      const std::size_t pick = random();
      const auto [printed_tax, tax_digits] = tax_number(random, i % 2 == 0);
      Person person;
      Layout layout;
      if (condition.mixed_case) {
        person = {mixed[pick % mixed.size()], mixed_first_names[pick % mixed_first_names.size()],
                  printed_tax};
        layout = Layout::mixed_case;
      } else {
        person = {capitals[pick % capitals.size()], first_names[pick % first_names.size()],
                  printed_tax};
        static const Layout layouts[] = {Layout::one_line, Layout::two_columns, Layout::next_line};
        layout = condition.layout.value_or(layouts[i % 3]);
      }
      Defects defects = condition.defects;
      if (condition.rotate) {
        defects.rotation_degrees = (i % 2 == 0 ? 1 : -1) * (1.0 + 2.0 * unit(random));
      } else if (condition.name != "clean") {
        defects.rotation_degrees = 0.4 * (unit(random) - 0.5);  // laid on the glass by hand
      }
      Style style = condition.style;
      style.seed = seed;
      const Painter declaration_painter = declaration_page(person, layout);
      const Painter styled = [style, declaration_painter](cairo_t* cr) {
        current_style = style;
        declaration_painter(cr);
        current_style = Style{};
      };
      std::vector<Painter> pages;
      if (condition.second_page) pages.push_back(cover_page(1));
      pages.push_back(styled);
      char name[96];
      std::snprintf(name, sizeof name, "%s_%02d.pdf", condition.name.c_str(), i + 1);
      const bool wanted = only.empty() || std::find(only.begin(), only.end(), name) != only.end();
      if (!wanted) {
        ++seed;
        continue;
      }
      scanned_pdf(dir / name, pages, defects, seed++);
      truth << name << '\t' << condition.name << '\t' << person.surname << '\t' << tax_digits
            << '\n';
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--degraded-set") {
    degraded_set(argv[2]);
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "--hostile") {
    hostile_pdfs(argv[2]);
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "--bench-scans") {
    fs::create_directories(argv[2]);
    benchmark_scans(argv[2]);
    return 0;
  }
  if (argc != 2) {
    std::cerr << "usage: make_fixtures <output folder>\n"
                 "       make_fixtures --degraded-set <output folder>\n"
                 "       make_fixtures --bench-scans <output folder>\n";
    return 2;
  }
  const fs::path dir(argv[1]);
  fs::create_directories(dir);

  const Person greek{"ΠΑΠΑΔΌΠΟΥΛΟΣ", "ΓΕΏΡΓΙΟΣ", "123 456 789"};
  text_pdf(dir / "text_one_line.pdf", {declaration_page(greek, Layout::one_line)});
  text_pdf(dir / "text_two_columns.pdf",
           {declaration_page({"ΒΛΑΧΟΥ-ΜΑΚΡΗ", "ΕΙΡΗΝΗ", "045123987"}, Layout::two_columns)});
  text_pdf(dir / "text_next_line.pdf",
           {declaration_page({"ΟΙΚΟΝΟΜΟΥ", "ΕΛΕΝΗ", "998.877.665"}, Layout::next_line)});
  text_pdf(dir / "text_mixed_case.pdf",
           {declaration_page({"Παπαδόπουλος", "Γιώργος", "112 233 445"}, Layout::mixed_case)});
  text_pdf(
      dir / "text_second_page.pdf",
      {cover_page(1), declaration_page({"ΝΙΚΟΛΑΪΔΗΣ", "ΠΕΤΡΟΣ", "204060801"}, Layout::one_line)});
  text_pdf(dir / "text_blank_fields.pdf",
           {declaration_page({"", "", "550 011 223"}, Layout::blank_fields)});
  text_pdf(dir / "blank_page.pdf", {[](cairo_t*) {}});

  const Defects clean{};
  scanned_pdf(dir / "scan_clean.pdf",
              {declaration_page({"ΜΑΥΡΟΜΑΤΗ", "ΑΙΚΑΤΕΡΙΝΗ", "667 788 990"}, Layout::one_line)},
              clean, 1);
  scanned_pdf(dir / "scan_noisy.pdf",
              {declaration_page({"ΧΑΤΖΗΔΑΚΗΣ", "ΜΙΧΑΗΛ", "301202103"}, Layout::one_line)},
              {.rotation_degrees = -0.6, .noise = 14, .blur = 1, .specks = 150}, 2);
  scanned_pdf(dir / "scan_rotated.pdf",
              {declaration_page({"ΓΕΩΡΓΙΑΔΗΣ", "ΝΙΚΟΛΑΟΣ", "741 852 963"}, Layout::two_columns)},
              {.rotation_degrees = 1.5, .noise = 6}, 3);
  scanned_pdf(dir / "scan_low_contrast.pdf",
              {declaration_page({"ΖΑΦΕΙΡΙΟΥ", "ΘΕΟΔΩΡΑ", "159 357 246"}, Layout::one_line)},
              {.ink = 0.55, .paper = 0.85, .noise = 6}, 4);
  // Forms whose labels and values the page's text alone does not pair: label and value in one
  // cell of a ruled table, and a label printed small above its value.
  scanned_pdf(dir / "scan_ruled_cell.pdf",
              {declaration_page({"ΚΑΡΑΪΣΚΟΣ", "ΝΙΚΟΛΑΟΣ", "402 118 937"}, Layout::ruled_cell)},
              {.noise = 5}, 7);
  scanned_pdf(dir / "scan_label_above.pdf",
              {declaration_page({"ΔΗΜΟΠΟΥΛΟΥ", "ΕΛΕΝΗ", "318 204 556"}, Layout::label_above)},
              {.noise = 5}, 8);
  std::vector<Painter> ten_pages;
  for (int page = 1; page <= 10; ++page) {
    ten_pages.push_back(
        page == 2 ? declaration_page({"ΨΑΡΡΑΣ", "ΑΝΔΡΕΑΣ", "550 011 223"}, Layout::one_line)
                  : cover_page(page));
  }
  scanned_pdf(dir / "scan_ten_pages.pdf", ten_pages, clean, 5);
  std::vector<Painter> ten_covers;
  for (int page = 1; page <= 10; ++page) ten_covers.push_back(cover_page(page));
  scanned_pdf(dir / "scan_ten_pages_no_surname.pdf", ten_covers, clean, 6);

  // No pages at all.
  raw_pdf(dir / "no_pages.pdf",
          {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 0 /Kids [] >>"});
  // Claims one page that does not exist: it opens, but the page cannot be loaded.
  raw_pdf(dir / "missing_page.pdf",
          {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 1 /Kids [] >>"});
  // Pages of any size a PDF may claim: 5 by 5 metres (a gigabyte at 144 dpi), 70 by 70 metres
  // (too large to render at all), then an A4 page; each with a black bar (drawn, not text, so
  // that no font is looked up).
  const auto bar_page = [](const std::string& box, int contents) {
    return "<< /Type /Page /Parent 2 0 R /MediaBox [" + box + "] /Contents " +
           std::to_string(contents) + " 0 R >>";
  };
  const auto bar = [](int size) {
    const std::string ops =
        "0 g 36 36 " + std::to_string(size) + " " + std::to_string(size / 10) + " re f";
    return "<< /Length " + std::to_string(ops.size()) + " >>\nstream\n" + ops + "\nendstream";
  };
  raw_pdf(dir / "huge_pages.pdf",
          {"<< /Type /Catalog /Pages 2 0 R >>",
           "<< /Type /Pages /Count 3 /Kids [3 0 R 4 0 R 5 0 R] >>", bar_page("0 0 14400 14400", 6),
           bar_page("0 0 200000 200000", 6), bar_page("0 0 595 842", 7), bar(10000), bar(400)});
  // Encrypted with a user password (standard handler, RC4 128): nothing opens without it.
  std::mt19937 random(7);
  const std::string id = hex_bytes(random, 16);
  raw_pdf(dir / "encrypted.pdf",
          {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>",
           "<< /Length 16 >>\nstream\n" + std::string(16, '\x5a') + "\nendstream",
           "<< /Filter /Standard /V 2 /R 3 /Length 128 /P -3904 /O " + hex_bytes(random, 32) +
               " /U " + hex_bytes(random, 32) + " >>"},
          "/Encrypt 5 0 R /ID [" + id + id + "]");
  // Cut in the middle: no cross-reference table, no trailer.
  const std::string whole = read_file(dir / "text_one_line.pdf");
  write_file(dir / "damaged_truncated.pdf", whole.substr(0, whole.size() / 2));
  write_file(dir / "damaged_not_pdf.pdf", "%PDF-1.7\nthis is not a PDF file at all\n");
  write_file(dir / "empty_file.pdf", "");

  seeded_candidates(dir);
  hostile_pdfs(dir / "hostile");
  // A few of the benchmark's degraded scans that the recognizer once misread, as regression cases.
  degraded_set(dir / "degraded",
               {"font_serif_04.pdf", "small_type_02.pdf", "low_contrast_03.pdf",
                "jpeg_150dpi_05.pdf", "font_light_20.pdf", "font_light_02.pdf", "small_type_19.pdf",
                "font_serif_12.pdf", "low_contrast_14.pdf", "font_light_14.pdf",
                "low_contrast_12.pdf", "speckled_03.pdf", "speckled_12.pdf", "speckled_01.pdf",
                "speckled_15.pdf", "speckled_02.pdf", "speckled_18.pdf", "toner_heavy_01.pdf",
                "blurred_05.pdf"});
  return 0;
}
