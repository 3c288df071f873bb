/*
 * Sets up a throwaway environment for a demo: a temporary folder with a credential store, a
 * download folder and two sample declarations. paint_declaration lays out the page in points, and
 * two writers use it, one drawing real text into the PDF, the other painting an image, adding
 * noise and embedding only that image. DemoEnvironment makes the folder first, since the rest
 * lives under it, and has it removed as a whole by its destructor or when its constructor fails
 * midway.
 */
#include "app/demo.h"

#include <QFont>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <system_error>

#include "credentials/credential_store.h"
#include "credentials/protector.h"
#include "webdriver/session_folder.h"

#ifndef _WIN32
#include <unistd.h>

#include "credentials/sealed_blob.h"
#endif

namespace velmora::app {

namespace fs = std::filesystem;

namespace {

constexpr double PAGE_WIDTH_POINTS = 595.0;  // A4
constexpr double SCAN_DPI = 150.0;
constexpr double TEXT_PDF_DPI = 300.0;

#ifndef _WIN32
// The demo's key: made at start, never stored anywhere, gone with the process. Whatever the
// demo's store saves can be read back only by this very run.
class ProcessKeySource final : public credentials::KeySource {
 public:
  // One key serves for the life of the object: both methods hand out copies of it, so what was
  // sealed with key_for_sealing can be opened with existing_keys.
  ProcessKeySource() : key_(credentials::make_random_key()) {}
  std::vector<credentials::SecretBytes> existing_keys() override {
    std::vector<credentials::SecretBytes> keys;
    keys.emplace_back(key_.begin(), key_.end());
    return keys;
  }
  credentials::SecretBytes key_for_sealing(credentials::KeyPolicy) override {
    return credentials::SecretBytes(key_.begin(), key_.end());
  }

 private:
  credentials::SecretBytes key_;
};
#endif

std::shared_ptr<credentials::Protector> throwaway_protector() {
#ifdef _WIN32
  // DPAPI touches no keyring; the file itself lives in the temporary folder.
  return credentials::make_platform_protector();
#else
  return std::make_shared<credentials::SealingProtector>(std::make_shared<ProcessKeySource>());
#endif
}

// One page of a solemn declaration, drawn in points on a device of `dpi` dots per inch.
void paint_declaration(QPainter& painter, const DemoCandidate& who, double dpi) {
  // A point is 1/72 inch: at 150 dpi x 56 becomes about 116.7 dots, at 300 dpi about 233.3, so the
  // layout is the same on both devices.
  const double unit = dpi / 72.0;
  auto font = [](double points, bool bold = false) {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setStyleHint(QFont::SansSerif);
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
  };
  auto line = [&](double x, double y, const QString& text) {
    painter.drawText(QPointF(x * unit, y * unit), text);
  };
  auto centred = [&](double y, const QString& text) {
    // Measures with the font now set on the painter, so setFont has to come before centred.
    const double width = painter.fontMetrics().horizontalAdvance(text);
    painter.drawText(QPointF((PAGE_WIDTH_POINTS * unit - width) / 2, y * unit), text);
  };
  const QString surname = QString::fromStdString(who.surname);
  const QString first_name = QString::fromStdString(who.first_name);
  const QString tax_id = QString::fromStdString(who.tax_id);

  painter.setPen(Qt::black);
  painter.setFont(font(15, true));
  centred(70, QStringLiteral("ΥΠΕΥΘΥΝΗ ΔΗΛΩΣΗ"));
  painter.setFont(font(10));
  centred(88, QStringLiteral("(άρθρο 8 Ν.1599/1986)"));
  painter.setFont(font(11));
  line(56, 130, QStringLiteral("ΠΡΟΣ: ΣΧΟΛΗ ΟΔΗΓΩΝ «ΑΣΦΑΛΗΣ ΟΔΗΓΗΣΗ»"));
  line(56, 152, who.theory ? QStringLiteral("ΘΕΜΑ: Δήλωση παρακολούθησης θεωρητικών μαθημάτων")
                           : QStringLiteral("ΘΕΜΑ: Δήλωση παρακολούθησης πρακτικών μαθημάτων"));
  line(56, 180, QStringLiteral("ΕΠΩΝΥΜΟ ΥΠΟΨΗΦΙΟΥ: %1 ΟΝΟΜΑ: %2").arg(surname, first_name));
  line(56, 206, QStringLiteral("ΟΝΟΜΑ ΠΑΤΕΡΑ: ΙΩΑΝΝΗΣ ΟΝΟΜΑ ΜΗΤΕΡΑΣ: ΜΑΡΙΑ"));
  line(56, 232, QStringLiteral("ΗΜΕΡΟΜΗΝΙΑ ΓΕΝΝΗΣΗΣ: 03/05/2001 ΤΟΠΟΣ ΓΕΝΝΗΣΗΣ: ΛΑΡΙΣΑ"));
  line(56, 258, QStringLiteral("Α.Φ.Μ.: %1 ΑΔΤ: ΑΚ 123456").arg(tax_id));
  line(56, 284, QStringLiteral("ΔΙΕΥΘΥΝΣΗ: ΕΓΝΑΤΙΑΣ 12, ΘΕΣΣΑΛΟΝΙΚΗ ΤΗΛΕΦΩΝΟ: 2310123456"));
  line(56, 330, QStringLiteral("Με ατομική μου ευθύνη και γνωρίζοντας τις κυρώσεις του νόμου,"));
  line(56, 346, who.theory
                    ? QStringLiteral("δηλώνω ότι παρακολουθώ τα θεωρητικά μαθήματα της σχολής.")
                    : QStringLiteral("δηλώνω ότι παρακολουθώ τα πρακτικά μαθήματα της σχολής."));
  line(380, 400, QStringLiteral("Ημερομηνία: 15/01/2025"));
  line(420, 430, QStringLiteral("Ο/Η Δηλών/ούσα"));
  painter.setFont(font(8));
  painter.setPen(QColor(90, 90, 90));
  line(56, 800, QStringLiteral("Δείγμα της επίδειξης του Velmora: δεν είναι πραγματική δήλωση."));
}

void begin_or_throw(QPainter& painter, QPaintDevice* device, const fs::path& path) {
  if (!painter.begin(device)) {
    throw std::runtime_error("cannot write the sample declaration " + path.string());
  }
}

void write_text_pdf(const fs::path& path, const DemoCandidate& who) {
  QPdfWriter writer(QString::fromStdString(path.string()));
  writer.setPageSize(QPageSize(QPageSize::A4));
  // Without margins the origin is the corner of the page; with them the points would be counted
  // from inside the margin and centred would be off.
  writer.setPageMargins(QMarginsF(0, 0, 0, 0));
  writer.setResolution(static_cast<int>(TEXT_PDF_DPI));
  writer.setCreator(QStringLiteral("Velmora (demo)"));
  writer.setTitle(QStringLiteral("Υπεύθυνη δήλωση (δείγμα)"));
  QPainter painter;
  begin_or_throw(painter, &writer, path);
  paint_declaration(painter, who, TEXT_PDF_DPI);
  // end() is called by hand because its result tells of a failure; the destructor would drop it.
  if (!painter.end()) throw std::runtime_error("cannot write " + path.string());
}

// A page as a flatbed scanner returns it: an image only, slightly turned, with a little grain.
void write_scanned_pdf(const fs::path& path, const DemoCandidate& who) {
  // A4 in inches at 150 dpi, cut to whole pixels: 1240 by 1753.
  const int width = static_cast<int>(8.27 * SCAN_DPI);
  const int height = static_cast<int>(11.69 * SCAN_DPI);
  QImage page(width, height, QImage::Format_RGB32);
  // Font sizes are in points and follow the image's resolution; 150 dpi is 5905 dots per metre,
  // which keeps the text in scale with the positions.
  page.setDotsPerMeterX(static_cast<int>(SCAN_DPI / 0.0254));
  page.setDotsPerMeterY(static_cast<int>(SCAN_DPI / 0.0254));
  page.fill(Qt::white);
  {
    QPainter painter(&page);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Turns the page about its centre rather than its corner. The steps act on a point in reverse
    // order: it is moved to the origin, turned by 0.4 degrees and moved back, which shifts the top
    // edge by about 6 pixels.
    painter.translate(width / 2.0, height / 2.0);
    painter.rotate(0.4);
    painter.translate(-width / 2.0, -height / 2.0);
    paint_declaration(painter, who, SCAN_DPI);
  }
  QImage gray = page.convertToFormat(QImage::Format_Grayscale8);
  std::mt19937 random(1234);  // the same grain on every run
  std::normal_distribution<double> grain(0.0, 6.0);
  for (int y = 0; y < gray.height(); ++y) {
    uchar* row = gray.scanLine(y);
    for (int x = 0; x < gray.width(); ++x) {
      // White, 255, becomes about 247, so the grain can show both lighter and darker than the
      // paper. Results past 0 or 255 are clamped, since converting them to uchar could be
      // undefined.
      const double value = row[x] * 0.97 + grain(random);
      row[x] = static_cast<uchar>(value < 0 ? 0 : value > 255 ? 255 : value);
    }
  }

  QPdfWriter writer(QString::fromStdString(path.string()));
  writer.setPageSize(QPageSize(QPageSize::A4));
  writer.setPageMargins(QMarginsF(0, 0, 0, 0));
  writer.setResolution(static_cast<int>(SCAN_DPI));
  writer.setCreator(QStringLiteral("Velmora (demo)"));
  writer.setTitle(QStringLiteral("Σαρωμένη υπεύθυνη δήλωση (δείγμα)"));
  QPainter painter;
  begin_or_throw(painter, &writer, path);
  // Stretches the image over the whole page; with no text drawn, the words exist only as pixels
  // and must be recognised to be read.
  painter.drawImage(QRectF(0, 0, writer.width(), writer.height()), gray);
  if (!painter.end()) throw std::runtime_error("cannot write " + path.string());
}

fs::path make_temporary_folder() {
  std::error_code error;
  fs::path base = fs::temp_directory_path(error);
  if (error) base = "/tmp";
#ifdef _WIN32
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = base / ("velmora-demo-" + std::to_string(std::random_device{}()));
    // create_directory returns false when the name is taken, so only a folder made by this call is
    // accepted; otherwise another random name is tried.
    if (fs::create_directory(candidate, error)) return candidate;
  }
  throw std::runtime_error("cannot make the demo's temporary folder");
#else
  // mkdtemp writes the chosen name over the six X characters, so it needs a string it can change,
  // and it makes the folder for the owner alone.
  std::string pattern = (base / "velmora-demo-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "cannot make the demo's folder");
  }
  return fs::path(pattern);
#endif
}

}  // namespace

// The list is built at the first call and then shared, so the reference stays valid afterwards.
// Between them the two entries use both writers and both wordings of the declaration.
const std::vector<DemoCandidate>& demo_candidates() {
  // Both are seeded by the simulator (10421 and 10429).
  static const std::vector<DemoCandidate> candidates = {
      {"ΠΑΠΑΔΟΠΟΥΛΟΣ", "ΓΕΩΡΓΙΟΣ", "123456783", true, false, "demo-papadopoulos-theory-text.pdf",
       QStringLiteral("Δείγμα 1: Παπαδόπουλος Γεώργιος — δήλωση με κείμενο, θεωρητικά μαθήματα")},
      {"ΟΙΚΟΝΟΜΟΥ", "ΑΝΑΣΤΑΣΙΑ", "135792468", false, true, "demo-oikonomou-practice-scan.pdf",
       QStringLiteral("Δείγμα 2: Οικονόμου Αναστασία — σαρωμένη δήλωση, πρακτικά μαθήματα")},
  };
  return candidates;
}

std::vector<DemoSample> make_demo_samples(const fs::path& folder) {
  fs::create_directories(folder);
  std::vector<DemoSample> samples;
  for (const DemoCandidate& who : demo_candidates()) {
    const fs::path path = folder / who.file_name;
    if (who.scanned) {
      write_scanned_pdf(path, who);
    } else {
      write_text_pdf(path, who);
    }
    samples.push_back({who.label, path});
  }
  return samples;
}

DemoEnvironment::DemoEnvironment() : root_(make_temporary_folder()) {
  try {
    // Killed outright, the program leaves no demo folder behind either: the folder's watcher
    // removes it.
    try {
      // A failure here is swallowed: the demo can go on, and the destructor still asks for the
      // folder's removal after a normal end.
      webdriver::guard_session_folder(root_);
    } catch (...) {
    }
    store_ = std::make_unique<credentials::CredentialStore>(
        root_ / "credentials" / credentials::CREDENTIALS_FOLDER_NAME /
            credentials::CREDENTIALS_FILE_NAME,
        throwaway_protector());
    download_directory_ = root_ / "downloads";
    fs::create_directories(download_directory_);
    samples_ = make_demo_samples(root_ / "samples");
  } catch (...) {
    // A constructor that throws gets no destructor call, so the folder has to be dealt with here
    // before the error goes on.
    remove_now();
    throw;
  }
}

DemoEnvironment::~DemoEnvironment() { remove_now(); }

void DemoEnvironment::remove_now() noexcept {
  if (root_.empty()) return;
  // Removes it and lets its watcher go.
  webdriver::end_session_folder(root_);
}

}  // namespace velmora::app
