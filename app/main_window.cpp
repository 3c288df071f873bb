/*
 * Builds the main window, starts the certification and upload of one PDF or of a queue on a worker
 * thread, and shows how it goes. A Start checks its input, asks a factory for a run and gives it
 * to launch_worker(); the worker touches no widget but puts events on events_, which a timer
 * drains on the window's thread through process_events() and handle_event(). worker_ is set from
 * the launch until the end event is handled, and that is what keeps a second run from starting.
 * Browsers left open by runs gather in driver_ and earlier_browsers_, and on_close() ends them.
 */
#include "app/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "app/app_settings.h"
#include "app/credential_texts.h"
#include "app/form_text.h"
#include "app/history_view.h"
#include "app/queue_panel.h"
#include "app/validate_pdf.h"
#include "app/window_parts.h"
#include "automation/automation_error.h"
#include "credentials/credential_store.h"
#include "credentials/errors.h"
#include "credentials/secure_memory.h"
#include "webdriver/chrome.h"
#include "webdriver/errors.h"
#include "webdriver/path_text.h"

namespace velmora::app {

namespace {

// The credentials typed for one Start, wiped (not just cleared) when the Start returns.
struct TypedCredentials {
  std::string username;
  std::string password;
  TypedCredentials() = default;
  TypedCredentials(const TypedCredentials&) = delete;
  TypedCredentials& operator=(const TypedCredentials&) = delete;
  ~TypedCredentials() {
    credentials::wipe(username);
    credentials::wipe(password);
  }
};

// Counts worker threads across windows, from just before a thread is created to its last
// statement. It is not a member because a detached worker outlives its window, and atomic because
// the workers themselves count it down.
std::atomic<int> live_workers{0};

const QString TITLE_INVALID_FILE = QStringLiteral("Μη έγκυρο αρχείο");
const QString TITLE_MISSING_DETAILS = QStringLiteral("Λείπουν στοιχεία");
const QString TEXT_MISSING_DETAILS =
    QStringLiteral("Συμπληρώστε χρήστη και κωδικό ή απενεργοποιήστε την αυτόματη συμπλήρωση.");
const QString TITLE_SAVE_FAILED = QStringLiteral("Αποτυχία ασφαλούς αποθήκευσης");
const QString TITLE_DELETE_QUESTION = QStringLiteral("Διαγραφή κωδικών");
const QString TEXT_DELETE_QUESTION =
    QStringLiteral("Να διαγραφούν οι αποθηκευμένοι κωδικοί Taxisnet από αυτόν τον υπολογιστή;");
const QString TITLE_DELETE_FAILED = QStringLiteral("Αποτυχία διαγραφής");
const QString TITLE_DONE = QStringLiteral("Έτοιμο");
const QString TITLE_STOPPED = QStringLiteral("Η διαδικασία σταμάτησε");
const QString OPEN_FOLDER_LABEL = QStringLiteral("Άνοιγμα φακέλου");
const QString TITLE_OPEN_FOLDER_FAILED = QStringLiteral("Ο φάκελος δεν άνοιξε");
const QString CHOOSE_PDF_TITLE = QStringLiteral("Επιλέξτε το PDF για βεβαίωση");
const QString TITLE_QUEUE_NOT_READY = QStringLiteral("Η ουρά δεν είναι έτοιμη");
const QString TITLE_QUEUE_BUSY = QStringLiteral("Η ουρά εκτελείται");
const QString TEXT_QUEUE_BUSY =
    QStringLiteral("Η ουρά δεν αλλάζει όσο εκτελείται. Προσθέστε τα PDF όταν ολοκληρωθεί.");

}  // namespace

int running_workers() { return live_workers.load(); }

// The order matters: the services get their defaults first, build_ui() creates the widgets that
// the credentials, the journal's log lines and the history view then use, and the event pump is
// armed last. history_view_ is still null during build_ui(), which is why update_start_button()
// tests it.
KalvorHelperApp::KalvorHelperApp(AppServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), events_(std::make_shared<EventQueue>()) {
  // What the caller left empty is filled in here, so later code uses the dialogs and the closer
  // without a null test. The automation and queue factories get no default.
  if (!services_.dialogs) services_.dialogs = std::make_shared<QtDialogs>();
  if (!services_.browser_closer) services_.browser_closer = std::make_shared<BrowserCloser>();
  if (!services_.open_file) {
    services_.open_file = [](const std::filesystem::path& file) {
      return QDesktopServices::openUrl(
          QUrl::fromLocalFile(QString::fromStdString(webdriver::path_text(file))));
    };
  }
  if (!services_.open_folder) {
    services_.open_folder = [](const std::filesystem::path& folder) {
      return QDesktopServices::openUrl(
          QUrl::fromLocalFile(QString::fromStdString(webdriver::path_text(folder))));
    };
  }
  QString title = QStringLiteral("%1 — %2").arg(QString::fromUtf8(PRODUCT_NAME),
                                                QString::fromUtf8(APP_VERSION));
  if (services_.demo) title += QStringLiteral(" (demo)");
  setWindowTitle(title);
  setMinimumSize(760, 690);
  build_ui();
  // The described minimum, or more where the fonts need it: an explicit minimum size would
  // otherwise let the layout squeeze a control below its own size.
  // Wrapped labels need more height the narrower they are: measured at the narrowest width.
  QSize minimum = minimumSize().expandedTo(layout()->totalMinimumSize());
  // With a layout that fits into 700 by 650 but is 720 high at a width of 760, the result is 760
  // by 720: the width stays at the fixed 760 and the height rises above 690.
  if (layout()->hasHeightForWidth())
    minimum.setHeight(std::max(minimum.height(), layout()->totalHeightForWidth(minimum.width())));
  setMinimumSize(minimum);
  load_saved_credentials();
  // One value goes both to the journal's opening and to the history view, so the day box starts
  // with the number the journal was opened with.
  const int keep_days = load_history_days(services_.settings_path, services_.history_keep_days);
  // An empty path means a window without a journal: journal_ stays null, and the recorder and the
  // history view below are given that null.
  if (!services_.journal_path.empty()) {
    OpenedJournal opened =
        open_run_journal(services_.journal_path, keep_days, services_.journal_options);
    journal_ = std::move(opened.journal);
    for (const QString& line : opened.log_lines) append_log(line);
  }
  recorder_ =
      std::make_unique<RunRecorder>(journal_, [this](const QString& line) { append_log(line); });
  HistoryServices history;
  history.dialogs = services_.dialogs;
  history.open_file = services_.open_file;
  history.open_folder = services_.open_folder;
  history.export_folder = services_.download_directory;
  history.upload_again = [this](const journal::RunRecord& run) { upload_again(run); };
  history.keep_days_changed = [path = services_.settings_path](int days) {
    save_history_days(path, days);
  };
  // A child of this window, so it is destroyed with it; the Qt::Window flag below still gives it a
  // window of its own.
  history_view_ = new HistoryView(journal_, std::move(history), keep_days, this);
  history_view_->setWindowFlag(Qt::Window);
  history_view_->resize(900, 480);
  schedule_pump();
}

// A finished thread is joined, which takes no time; one still at work is detached, because a join
// would hold up the closing until the run ended. A detached worker can go on because its function
// captured the event queue, its flag and the run, and nothing of the window.
KalvorHelperApp::~KalvorHelperApp() {
  // A worker still running keeps only the queue; closing it releases a prompt it waits on.
  events_->close();
  if (worker_) {
    if (worker_->finished->load()) {
      worker_->thread.join();
    } else {
      worker_->thread.detach();
    }
    worker_.reset();
  }
  on_close();
}

// Creates the widgets row by row; the grid makes them children of this window, which then owns
// them. Signals are connected after the initial values are set, so building the form triggers none
// of the handlers.
void KalvorHelperApp::build_ui() {
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(18, 18, 18, 18);
  grid->setHorizontalSpacing(0);
  grid->setVerticalSpacing(0);
  grid->setColumnStretch(1, 1);
  grid->setRowStretch(11, 1);

  // Row 0: the header, holding only the product name.
  header_label_ = new QLabel(QString::fromUtf8(PRODUCT_NAME));
  header_label_->setFont(ui_font(QStringLiteral("Segoe UI"), 16, true, QFont::SansSerif));
  auto* header = new QFrame;
  auto* header_layout = new QHBoxLayout(header);
  header_layout->setContentsMargins(0, 0, 0, 10);
  header_layout->addWidget(header_label_);
  header_layout->addStretch(1);
  // The demo panel shares row 0 with the header, so the row numbers below hold in both modes.
  // sample_combo_ is filled in here and used further down under the same test.
  if (services_.demo) {
    auto* top = new QWidget;
    auto* top_layout = new QVBoxLayout(top);
    top_layout->setContentsMargins(0, 0, 0, 14);
    top_layout->setSpacing(0);
    top_layout->addWidget(header);
    top_layout->addWidget(build_demo_panel(*services_.demo, demo_label_, sample_combo_));
    grid->addWidget(top, 0, 0, 1, 3);
  } else {
    grid->addWidget(padded(header, 0, 0, 0, 14), 0, 0, 1, 3);
  }

  // Row 1: the PDF.
  grid->addWidget(padded(new QLabel(QStringLiteral("Αρχείο PDF")), 0, 0, 10, 0, Qt::AlignLeft), 1,
                  0);
  pdf_entry_ = new QLineEdit;
  // Several PDFs at once make a queue, shown under the box.
  queue_panel_ = new QueuePanel(services_.declaration_reader ? services_.declaration_reader
                                                             : default_declaration_reader());
  auto* pdf_column = new QWidget;
  auto* pdf_layout = new QVBoxLayout(pdf_column);
  pdf_layout->setContentsMargins(0, 0, 0, 0);
  pdf_layout->setSpacing(0);
  pdf_layout->addWidget(pdf_entry_);
  pdf_layout->addWidget(queue_panel_);
  grid->addWidget(pdf_column, 1, 1);
  choose_pdf_button_ = new QPushButton(QStringLiteral("Επιλογή…"));
  grid->addWidget(padded(choose_pdf_button_, 10, 0, 0, 0), 1, 2);

  // Row 2: the browser.
  grid->addWidget(padded(new QLabel(QStringLiteral("Browser")), 0, 10, 10, 0, Qt::AlignLeft), 2, 0);
  browser_combo_ = new QComboBox;
  for (const char* name : SUPPORTED_BROWSERS) browser_combo_->addItem(QString::fromUtf8(name));
#ifdef _WIN32
  // Every Windows 10/11 has Edge: a clerk without Chrome still has a Chromium browser.
  try {
    // find_chromium() is called for its exception alone: when it throws BrowserStartError the
    // entry is left out, and what it returns is not kept.
    webdriver::ChromeOptions edge;
    edge.browser = webdriver::ChromiumBrowser::edge;
    webdriver::find_chromium(edge);
    browser_combo_->addItem(QStringLiteral("Edge"));
  } catch (const webdriver::BrowserStartError&) {
  }
#endif
  browser_combo_->setEditable(false);
  browser_combo_->setCurrentText(QString::fromUtf8(DEFAULT_BROWSER));
  browser_combo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  browser_combo_->setMinimumContentsLength(18);
  // Beside the browser: the PDF picked is certified already, so only its upload runs.
  already_certified_check_ = new QCheckBox(QStringLiteral("Το PDF είναι ήδη βεβαιωμένο"));
  auto* browser_row = new QWidget;
  auto* browser_layout = new QHBoxLayout(browser_row);
  browser_layout->setContentsMargins(0, 10, 0, 0);
  browser_layout->setSpacing(18);
  browser_layout->addWidget(browser_combo_);
  browser_layout->addWidget(already_certified_check_);
  browser_layout->addStretch(1);
  grid->addWidget(browser_row, 2, 1);

  // Row 3: separator.
  auto* separator = new QFrame;
  separator->setFrameShape(QFrame::HLine);
  separator->setFrameShadow(QFrame::Sunken);
  grid->addWidget(padded(separator, 0, 16, 0, 16), 3, 0, 1, 3);

  // Row 4: whether the application fills in the credentials.
  credentials_check_ =
      new QCheckBox(QStringLiteral("Να συμπληρώσει η εφαρμογή τους κωδικούς Taxisnet"));
  credentials_check_->setChecked(true);
  grid->addWidget(credentials_check_, 4, 0, 1, 3, Qt::AlignLeft);

  // Rows 5 and 6: user name and password.
  grid->addWidget(padded(new QLabel(QStringLiteral("Χρήστης")), 0, 12, 10, 0, Qt::AlignLeft), 5, 0);
  username_entry_ = new QLineEdit;
  grid->addWidget(padded(username_entry_, 0, 12, 0, 0), 5, 1, 1, 2);
  grid->addWidget(padded(new QLabel(QStringLiteral("Κωδικός")), 0, 10, 10, 0, Qt::AlignLeft), 6, 0);
  password_entry_ = new QLineEdit;
  password_entry_->setEchoMode(QLineEdit::Password);
  // U+25CF on every style, not just the ones whose default mask it already is.
  password_entry_->setStyleSheet(QStringLiteral("lineedit-password-character: 9679;"));
  password_entry_->setAttribute(Qt::WA_InputMethodEnabled, false);
  grid->addWidget(padded(password_entry_, 0, 10, 0, 0), 6, 1, 1, 2);

  // Row 7: saving and deleting the credentials.
  auto* store_row = new QWidget;
  auto* store_layout = new QHBoxLayout(store_row);
  store_layout->setContentsMargins(0, 10, 0, 0);
  store_layout->setSpacing(10);
  remember_credentials_check_ = new QCheckBox(QString::fromUtf8(CREDENTIAL_TEXTS.save_box));
  // Unticked without a keyring, since a Start with this box ticked saves first and does not run
  // when the save fails; see accept_credentials().
  remember_credentials_check_->setChecked(services_.keyring_available);
  delete_credentials_button_ = new QPushButton(QStringLiteral("Διαγραφή αποθηκευμένων"));
  delete_credentials_button_->setEnabled(services_.store != nullptr &&
                                         services_.store->has_saved());
  store_layout->addWidget(remember_credentials_check_);
  store_layout->addWidget(delete_credentials_button_);
  store_layout->addStretch(1);
  grid->addWidget(store_row, 7, 0, 1, 3);

  // Row 8: the note about the credentials.
  auto* note = new QLabel(QString::fromUtf8(CREDENTIAL_TEXTS.note));
  note->setStyleSheet(QStringLiteral("color: #4b5563;"));
  grid->addWidget(wrapped(note, 620, 10, 14), 8, 0, 1, 3);

  // Row 9: Start and "Κλείσιμο browser".
  auto* actions = new QWidget;
  auto* actions_layout = new QHBoxLayout(actions);
  actions_layout->setContentsMargins(0, 0, 0, 0);
  actions_layout->setSpacing(10);
  start_button_ = new QPushButton(QStringLiteral("Έναρξη"));
  close_browser_button_ = new QPushButton(QStringLiteral("Κλείσιμο browser"));
  close_browser_button_->setEnabled(false);
  actions_layout->addWidget(start_button_);
  actions_layout->addWidget(close_browser_button_);
  stop_button_ = new QPushButton(QStringLiteral("Διακοπή"));
  stop_button_->setVisible(false);
  actions_layout->addWidget(stop_button_);
  open_folder_button_ = new QPushButton(OPEN_FOLDER_LABEL);
  open_folder_button_->setVisible(false);
  actions_layout->addWidget(open_folder_button_);
  actions_layout->addStretch(1);
  history_button_ = new QPushButton(QStringLiteral("Ιστορικό"));
  actions_layout->addWidget(history_button_);
  grid->addWidget(actions, 9, 0, 1, 3);

  // Row 10: the status line.
  status_label_ = new QLabel(QString::fromUtf8(INITIAL_STATUS));
  status_label_->setTextFormat(Qt::PlainText);
  status_label_->setFont(ui_font(QStringLiteral("Segoe UI"), 10, true, QFont::SansSerif));
  // The queue's progress stands beside the status line while a queue runs.
  progress_bar_ = new QProgressBar;
  // Finished over total: three of seven declarations show as 3/7.
  progress_bar_->setFormat(QStringLiteral("%v/%m"));
  progress_bar_->setFixedWidth(160);
  progress_bar_->setVisible(false);
  auto* status_row = new QWidget;
  auto* status_layout = new QHBoxLayout(status_row);
  status_layout->setContentsMargins(0, 0, 0, 0);
  status_layout->setSpacing(12);
  status_layout->addWidget(wrapped(status_label_, 640, 18, 8), 1);
  status_layout->addWidget(progress_bar_, 0, Qt::AlignVCenter);
  grid->addWidget(status_row, 10, 0, 1, 3);

  // Row 11: the log, ten lines high, growing with the window.
  log_ = new QPlainTextEdit;
  log_->setReadOnly(true);
  log_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  log_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  log_->setFont(ui_font(QStringLiteral("Consolas"), 9, false, QFont::Monospace));
  log_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  log_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The frame and the document margin count twice, above and below the text. With a frame of 1, a
  // margin of 4 and a line spacing of 14, `frame` is 10 and the minimum height 10 * 14 + 10 = 150.
  const int frame =
      2 * log_->frameWidth() + static_cast<int>(2 * log_->document()->documentMargin());
  log_->setMinimumHeight(log_->fontMetrics().lineSpacing() * 10 + frame);
  grid->addWidget(log_, 11, 0, 1, 3);

  connect(choose_pdf_button_, &QPushButton::clicked, this, [this] { choose_pdf(); });
  connect(credentials_check_, &QCheckBox::toggled, this, [this] { toggle_credentials(); });
  connect(delete_credentials_button_, &QPushButton::clicked, this,
          [this] { delete_saved_credentials(); });
  connect(start_button_, &QPushButton::clicked, this, [this] { start(); });
  connect(stop_button_, &QPushButton::clicked, this, [this] { stop_queue(); });
  setAcceptDrops(true);
  connect(close_browser_button_, &QPushButton::clicked, this, [this] { close_browser(); });
  connect(open_folder_button_, &QPushButton::clicked, this, [this] { open_saved_folder(); });
  connect(history_button_, &QPushButton::clicked, this, [this] { open_history(); });

  if (services_.demo) {
    username_entry_->setText(QString::fromStdString(services_.demo->username));
    if (!services_.demo->samples.empty()) {
      pdf_entry_->setText(QDir::toNativeSeparators(
          QString::fromStdString(webdriver::path_text(services_.demo->samples[0].path))));
      // A sample is picked already: the first line says what to do next, not to pick a PDF.
      set_status(QStringLiteral("Επιλέχθηκε το δείγμα «%1». Πατήστε «Έναρξη».")
                     .arg(services_.demo->samples[0].label));
    }
    // The combo's index is used directly as the index in samples, so both must keep the same
    // order. An empty combo reports -1, which is turned away.
    connect(sample_combo_, &QComboBox::currentIndexChanged, this, [this](int index) {
      if (index < 0 || index >= static_cast<int>(services_.demo->samples.size())) return;
      pdf_entry_->setText(QDir::toNativeSeparators(QString::fromStdString(
          webdriver::path_text(services_.demo->samples[static_cast<std::size_t>(index)].path))));
    });
  }

  update_start_button();
}

// A worker counts until its end event has been handled, so that no second run can start
// between the end of a thread and the window taking over its browser.
bool KalvorHelperApp::run_active() const { return worker_.has_value(); }

QString KalvorHelperApp::status_text() const { return status_label_->text(); }

// The button follows worker_, so code that ends a run calls release_worker() first. The history
// view is told as well, because its upload button depends on the same state.
void KalvorHelperApp::update_start_button() {
  start_button_->setEnabled(!run_active());
  if (history_view_ != nullptr) history_changed();
}

// Enables or disables the boxes and leaves their text, so ticking the box again brings back what
// was typed. The delete button stays usable either way.
void KalvorHelperApp::toggle_credentials() {
  const bool fill = credentials_check_->isChecked();
  username_entry_->setEnabled(fill);
  password_entry_->setEnabled(fill);
  remember_credentials_check_->setEnabled(fill);
}

// Fills the boxes from the store at startup. No store, or nothing saved, leaves them empty without
// a message. A failed load is reported in the status line and the log, not in a dialog, and the
// window opens all the same.
void KalvorHelperApp::load_saved_credentials() {
  if (services_.store == nullptr) return;
  if (!services_.keyring_available) {
    // Loading could only fail the same way: one line now instead of an error at every Start.
    append_log(QString::fromUtf8(KEYRING_ABSENT_LOG));
    return;
  }
  std::optional<credentials::Credentials> saved;
  try {
    saved = services_.store->load();
  } catch (const credentials::CredentialStoreError& error) {
    set_status(QString::fromUtf8(error.what()));
    append_log(QString::fromUtf8(error.what()));
    return;
  } catch (const std::exception&) {
    // A CredentialStoreError brings its own text for display; another exception is shown as this
    // fixed message, so no internal text reaches the clerk.
    set_status(QString::fromUtf8(credentials::MESSAGE_DAMAGED));
    append_log(QString::fromUtf8(credentials::MESSAGE_DAMAGED));
    return;
  }
  if (!saved) return;
  username_entry_->setText(from_secret(saved->username));
  password_entry_->setText(from_secret(saved->password));
  remember_credentials_check_->setChecked(true);
  set_status(QStringLiteral("Οι αποθηκευμένοι κωδικοί Taxisnet φορτώθηκαν με ασφάλεια."));
  append_log(QStringLiteral("Φορτώθηκαν οι κρυπτογραφημένοι κωδικοί Taxisnet."));
  delete_credentials_button_->setEnabled(true);
}

void KalvorHelperApp::delete_saved_credentials() {
  if (!services_.dialogs->ask_yes_no(this, TITLE_DELETE_QUESTION, TEXT_DELETE_QUESTION)) return;
  try {
    if (services_.store == nullptr) throw std::runtime_error("no credential store");
    services_.store->remove();
  } catch (const credentials::CredentialStoreError& error) {
    services_.dialogs->show_error(this, TITLE_DELETE_FAILED, QString::fromUtf8(error.what()));
    return;
  } catch (const std::exception&) {
    services_.dialogs->show_error(this, TITLE_DELETE_FAILED,
                                  QString::fromUtf8(credentials::MESSAGE_DELETE_FAILED));
    return;
  }
  // The boxes are emptied only once the store's remove() has returned; after a failure they keep
  // what they hold.
  username_entry_->clear();
  wipe_password_box(password_entry_);
  delete_credentials_button_->setEnabled(false);
  set_status(QStringLiteral("Οι αποθηκευμένοι κωδικοί διαγράφηκαν."));
  append_log(QStringLiteral("Διαγράφηκαν οι αποθηκευμένοι κωδικοί Taxisnet."));
}

void KalvorHelperApp::choose_pdf() {
  const QStringList paths =
      services_.dialogs->open_files(this, CHOOSE_PDF_TITLE, QString(), pdf_filters());
  take_files(paths);
}

// Chooses between the single box and the queue. One plain file goes into the box while the queue
// is empty, replacing what was there: a.pdf and then b.pdf, picked one at a time, leaves b.pdf.
// Several files, a folder, or one file once the queue has rows go to add_to_queue().
void KalvorHelperApp::take_files(const QStringList& paths) {
  if (paths.isEmpty()) return;
  // One file with no queue: the single declaration, as it always was.
  if (paths.size() == 1 && queue_panel_->model()->rowCount() == 0 &&
      !QFileInfo(paths.front()).isDir()) {
    pdf_entry_->setText(QDir::toNativeSeparators(paths.front()));
    return;
  }
  add_to_queue(paths);
}

// Works in two passes: folders are first replaced by their files, then each file is validated. A
// refused file is noted with its reason and the loop goes on, so it does not keep the others out.
// A running queue is not changed, because queue_rows_ refers to its rows by number.
void KalvorHelperApp::add_to_queue(const QStringList& paths) {
  if (queue_running_) {
    services_.dialogs->show_error(this, TITLE_QUEUE_BUSY, TEXT_QUEUE_BUSY);
    return;
  }
  // A folder brings its PDFs (not those of its subfolders), by name.
  QStringList files;
  QStringList refused;
  for (const QString& path : paths) {
    const QFileInfo info(path);
    if (!info.isDir()) {
      files << path;
      continue;
    }
    const QDir folder(path);
    const QStringList names = folder.entryList({QStringLiteral("*.pdf"), QStringLiteral("*.PDF")},
                                               QDir::Files, QDir::Name | QDir::IgnoreCase);
    if (names.isEmpty())
      refused << QStringLiteral("%1: Ο φάκελος δεν περιέχει αρχεία PDF.")
                     .arg(QDir::toNativeSeparators(path));
    for (const QString& name : names) files << folder.filePath(name);
  }
  int added = 0;
  for (const QString& file : files) {
    std::filesystem::path pdf;
    try {
      pdf = validate_pdf(utf8(file));
    } catch (const automation::AutomationError& error) {
      refused << QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(file),
                                              QString::fromUtf8(error.what()));
      continue;
    }
    // A PDF certified before is still queued: the earlier run becomes a note passed with its row,
    // where start_run() would ask a question.
    QString note;
    if (const std::optional<journal::RunRecord> earlier = certified_run_of(journal_.get(), pdf))
      note = earlier_certification_note(*earlier);
    if (queue_panel_->add(pdf, note)) ++added;
  }
  // The log counts what was added now, the status line the whole queue. Three files dropped on a
  // queue of two, with one refused, give 2 in the log and 4 in the status.
  if (added > 0) {
    append_log(QStringLiteral("Προστέθηκαν %1 PDF στην ουρά δηλώσεων.").arg(added));
    set_status(QStringLiteral("Η ουρά έχει %1 δηλώσεις. Ελέγξτε επώνυμο, Α.Φ.Μ. και είδος και "
                              "πατήστε «Έναρξη».")
                   .arg(queue_panel_->model()->rowCount()));
  }
  if (!refused.isEmpty()) {
    // The files that could be taken are in the queue; the box names the rest and why.
    const QString text =
        QStringLiteral("Τα παρακάτω δεν προστέθηκαν στην ουρά:\n\n") + refused.join('\n');
    services_.dialogs->show_error(this, TITLE_INVALID_FILE, text);
  }
}

// Qt delivers a drop only where the drag was accepted. Whether the URLs are local files is looked
// at in dropEvent().
void KalvorHelperApp::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void KalvorHelperApp::dropEvent(QDropEvent* event) {
  QStringList paths;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) paths << url.toLocalFile();
  if (paths.isEmpty()) return;
  event->acceptProposedAction();
  take_files(paths);
}

// A queue with rows takes precedence over the PDF box, and the tick for an already certified PDF
// counts for the single file alone.
void KalvorHelperApp::start() {
  if (queue_panel_->model()->rowCount() > 0) return start_queue();
  start_run(utf8(pdf_entry_->text()), already_certified_check_->isChecked(), std::nullopt);
}

// Checks first, changes after: the controls stay as they are until the rows, their files, their
// types and the credentials have passed, so a refused Start can simply be pressed again. Then the
// controls are locked, the factory makes the run and launch_worker() gives it a thread. From there
// on, progress and outcome come back as events.
void KalvorHelperApp::start_queue() {
  if (run_active()) return;
  queue_panel_->take_readings();
  if (queue_panel_->reading()) {
    services_.dialogs->show_error(this, TITLE_QUEUE_NOT_READY,
                                  QStringLiteral("Περιμένετε να ολοκληρωθεί η ανάγνωση των PDF "
                                                 "της ουράς."));
    return;
  }
  const DeclarationQueueModel& model = *queue_panel_->model();
  // Declarations uploaded by an earlier Start of this queue stay listed, not run again.
  std::vector<int> rows;
  QStringList untyped;
  QStringList missing;
  for (int row = 0; row < model.rowCount(); ++row) {
    const QueueRow& item = model.rows()[static_cast<std::size_t>(row)];
    // Rows that failed, stopped or were certified without an upload are taken again.
    if (item.outcome == automation::DeclarationOutcome::uploaded) continue;
    rows.push_back(row);
    const QString name = QString::fromStdString(webdriver::path_text(item.pdf.filename()));
    if (item.declaration_type.empty()) untyped << name;
    try {
      validate_pdf(webdriver::path_text(item.pdf));
    } catch (const automation::AutomationError& error) {
      missing << QStringLiteral("%1: %2").arg(name, QString::fromUtf8(error.what()));
    }
  }
  if (rows.empty()) {
    services_.dialogs->show_error(
        this, TITLE_QUEUE_NOT_READY,
        QStringLiteral("Όλες οι δηλώσεις της ουράς έχουν μεταφορτωθεί. Αδειάστε την ουρά ή "
                       "προσθέστε νέες."));
    return;
  }
  if (!missing.isEmpty()) {
    services_.dialogs->show_error(this, TITLE_INVALID_FILE, missing.join('\n'));
    return;
  }
  if (!untyped.isEmpty()) {
    services_.dialogs->show_error(
        this, TITLE_QUEUE_NOT_READY,
        QStringLiteral("Επιλέξτε στην ουρά το είδος της δήλωσης (θεωρητικά ή πρακτικά) για:\n") +
            untyped.join('\n'));
    return;
  }

  const bool fill = credentials_check_->isChecked();
  TypedCredentials typed;
  if (!accept_credentials(fill, typed.username, typed.password)) return;

  QueueRequest request;
  for (const int row : rows) {
    const QueueRow& item = model.rows()[static_cast<std::size_t>(row)];
    automation::QueuedDeclaration declaration;
    declaration.pdf = item.pdf;
    // Certified already by an earlier Start: only its upload is left to do.
    std::error_code error;
    // If the certified file has been deleted since, the declaration goes in without it, like one
    // not yet certified. The error_code form keeps a path that cannot be examined from throwing.
    if (!item.certified_pdf.empty() && std::filesystem::is_regular_file(item.certified_pdf, error))
      declaration.certified_pdf = item.certified_pdf;
    declaration.answers.surname = utf8(item.surname);
    declaration.answers.tax_number = utf8(item.tax_number);
    declaration.answers.identity_source = item.identity_source;
    declaration.answers.declaration_type = item.declaration_type;
    declaration.label =
        item.surname.isEmpty() ? webdriver::path_text(item.pdf.filename()) : utf8(item.surname);
    request.declarations.push_back(std::move(declaration));
  }
  // Run events name a declaration by its position in the request, not by its row in the table;
  // queue_rows_ translates. With four rows and row 1 already uploaded it holds 0, 2, 3, so
  // position 1 means row 2.
  queue_rows_ = rows;
  // A new flag for each Start, shared with the run: a stop asked of an earlier queue cannot reach
  // this one.
  queue_stop_ = std::make_shared<std::atomic<bool>>(false);
  request.username = typed.username;
  request.password = typed.password;
  request.fill_credentials = fill;
  request.browser_name = utf8(browser_combo_->currentText());
  request.status = status_callback();
  request.prompt = prompt_callback();
  // The callback captures the event queue and not the window, because the run uses it on the
  // worker thread and may outlive the window.
  request.report = [events = events_](const automation::RunEvent& event) {
    events->put(Event::run(event));
  };
  request.stop = queue_stop_;

  start_button_->setEnabled(false);
  close_browser_button_->setEnabled(false);
  browser_combo_->setEnabled(false);
  // Set before the factory is called: when that fails, handle_error() reaches
  // end_queue_controls(), which unlocks the queue only while this flag is set.
  queue_running_ = true;
  queue_panel_->set_locked(true);
  for (const int row : rows) queue_panel_->model()->set_state(row, QStringLiteral("Σε αναμονή."));
  stop_button_->setVisible(true);
  stop_button_->setEnabled(true);
  progress_bar_->setRange(0, static_cast<int>(rows.size()));
  progress_bar_->setValue(0);
  progress_bar_->setVisible(true);
  set_status(QStringLiteral("Εκκίνηση…"));
  append_log(QStringLiteral("Ξεκίνησε η ουρά με %1 δηλώσεις.").arg(rows.size()));
  // The box is emptied at each Start; unless the clerk turns the filling off, the next one needs
  // the password typed again.
  wipe_password_box(password_entry_);

  std::unique_ptr<QueueRun> run;
  try {
    if (!services_.queue_factory) throw std::logic_error("no queue factory");
    run = services_.queue_factory(std::move(request));
  } catch (...) {
    // No thread exists yet, so the failure is put on the queue as an ordinary error event. The
    // next pass of the pump handles it and gives the controls back, and release_worker() finds no
    // worker to join.
    credentials::wipe(request.username);
    credentials::wipe(request.password);
    events_->put(Event::error(std::current_exception(), nullptr));
    return;
  }
  credentials::wipe(request.username);
  credentials::wipe(request.password);
  // std::function needs a callable that can be copied, which a lambda holding a unique_ptr is not;
  // hence the shared_ptr.
  std::shared_ptr<QueueRun> shared_run(std::move(run));
  launch_worker([shared_run]() -> Event {
    try {
      return Event::queue_complete(shared_run->run());
    } catch (...) {
      std::exception_ptr error = std::current_exception();
      // A failed run may still have an open browser, which goes to the window with the error. If
      // driver() throws as well, that second exception is dropped, so the first one is the one
      // reported.
      std::shared_ptr<webdriver::WebDriver> driver;
      try {
        driver = shared_run->driver();
      } catch (...) {
      }
      return Event::error(std::move(error), std::move(driver));
    }
  });
  history_changed();
}

// This only asks: the flag is shared with the run, and the window stays in its running state until
// the end event arrives. The button is disabled so that a second click does not log the request
// again.
void KalvorHelperApp::stop_queue() {
  if (!queue_running_ || !queue_stop_) return;
  queue_stop_->store(true);
  stop_button_->setEnabled(false);
  set_status(QStringLiteral("Η ουρά θα σταματήσει μετά το τρέχον βήμα…"));
  append_log(QStringLiteral("Ζητήθηκε διακοπή της ουράς μετά το τρέχον βήμα."));
}

// Also reached when a single run fails; queue_running_ is false then and nothing happens. The
// progress bar is left showing the queue's result until a single run hides it or a new queue
// resets it.
void KalvorHelperApp::end_queue_controls() {
  if (!queue_running_) return;
  queue_running_ = false;
  queue_panel_->set_locked(false);
  stop_button_->setVisible(false);
}

// Upload only, so start_run() does not ask about certifying again, and with the row's id, so the
// recorder continues that same row.
void KalvorHelperApp::upload_again(const journal::RunRecord& run) {
  start_run(run.certified_path, true, run.id);
}

// Starts one PDF, from the box or from a history row. `upload_only` is for a PDF that is certified
// already, and `row`, when given, is the journal row the run continues. During an active run it
// returns silently, which covers a request from the history view as well as one from the button.
void KalvorHelperApp::start_run(const std::string& pdf_text, bool upload_only,
                                std::optional<journal::RunId> row) {
  if (run_active()) return;

  std::filesystem::path pdf_path;
  try {
    pdf_path = validate_pdf(pdf_text);
  } catch (const automation::AutomationError& error) {
    services_.dialogs->show_error(this, TITLE_INVALID_FILE, QString::fromUtf8(error.what()));
    return;
  }
  if (!upload_only && !row) {
    switch (ask_before_certifying_again(*services_.dialogs, this, journal_.get(), pdf_path)) {
      case Again::certify:
        break;
      case Again::upload_only:
        return upload_again(*certified_run_of(journal_.get(), pdf_path));
      case Again::cancel:
        return;
    }
  }

  const bool fill = credentials_check_->isChecked();
  TypedCredentials typed;
  if (!accept_credentials(fill, typed.username, typed.password)) return;

  // Locked before the run is made; handle_complete() or handle_error() unlocks them, the latter
  // also when the factory throws.
  start_button_->setEnabled(false);
  close_browser_button_->setEnabled(false);
  browser_combo_->setEnabled(false);
  progress_bar_->setVisible(false);  // an earlier queue's
  set_status(QStringLiteral("Εκκίνηση…"));
  append_log(QStringLiteral("Ξεκίνησε η διαδικασία."));
  wipe_password_box(password_entry_);

  RunRequest request;
  request.pdf_path = pdf_path;
  request.username = typed.username;
  request.password = typed.password;
  request.fill_credentials = fill;
  request.upload_only = upload_only;
  request.browser_name = utf8(browser_combo_->currentText());
  request.status = status_callback();
  request.prompt = prompt_callback();
  request.report = [events = events_](const automation::RunEvent& event) {
    events->put(Event::run(event));
  };

  std::unique_ptr<AutomationRun> run;
  try {
    run = services_.automation_factory(std::move(request));
  } catch (...) {
    // No run could be made: end it as a run that failed before its browser opened.
    credentials::wipe(request.username);
    credentials::wipe(request.password);
    events_->put(Event::error(std::current_exception(), nullptr));
    return;
  }
  // Whatever the factory left in these strings is wiped, on this path as on the failing one above.
  credentials::wipe(request.username);
  credentials::wipe(request.password);
  // A certified PDF the journal knows: the upload's outcome goes on its row.
  if (upload_only && !row) {
    if (const std::optional<journal::RunRecord> known = certified_run_of(journal_.get(), pdf_path))
      row = known->id;
  }
  // Chosen before the worker starts, so that its first event already belongs to this row.
  if (row) recorder_->continue_row(*row);
  launch_worker(std::move(run));
  history_changed();
}

// Reads both boxes into the caller's strings and decides whether the Start may go on. The user
// name is trimmed; the password is not, since a space may be part of it. With the filling off
// nothing is checked or saved and the answer is true. A false answer has already been explained in
// a dialog, so callers just return.
bool KalvorHelperApp::accept_credentials(bool fill, std::string& username, std::string& password) {
  username = utf8(username_entry_->text().trimmed());
  password = take_secret(password_entry_->text());

  if (fill && (username.empty() || password.empty())) {
    services_.dialogs->show_error(this, TITLE_MISSING_DETAILS, TEXT_MISSING_DETAILS);
    return false;
  }

  if (fill && remember_credentials_check_->isChecked()) {
    try {
      if (services_.store == nullptr) {
        throw credentials::CredentialStoreError(credentials::CredentialErrorKind::write_failed,
                                                credentials::MESSAGE_WRITE_FAILED);
      }
      services_.store->save(username, password);
    } catch (const credentials::CredentialStoreError& error) {
      services_.dialogs->show_error(this, TITLE_SAVE_FAILED, QString::fromUtf8(error.what()));
      return false;
    } catch (const std::exception&) {
      // A folder or file the store could not write: nothing was saved, no run starts.
      services_.dialogs->show_error(this, TITLE_SAVE_FAILED,
                                    QString::fromUtf8(credentials::MESSAGE_WRITE_FAILED));
      return false;
    }
    delete_credentials_button_->setEnabled(true);
    append_log(QString::fromUtf8(CREDENTIAL_TEXTS.saved_log));
  }
  return true;
}

// Turns the success and the failure of a single run into an event, as the other overload expects
// of its work.
void KalvorHelperApp::launch_worker(std::unique_ptr<AutomationRun> run) {
  std::shared_ptr<AutomationRun> shared_run(std::move(run));
  launch_worker([shared_run]() -> Event {
    try {
      return Event::complete(shared_run->run());
    } catch (...) {
      std::exception_ptr error = std::current_exception();
      std::shared_ptr<webdriver::WebDriver> driver;
      try {
        driver = shared_run->driver();
      } catch (...) {
      }
      return Event::error(std::move(error), std::move(driver));
    }
  });
}

// Runs `work` on a new thread and puts the event it returns on the queue. `work` must catch its
// own exceptions, since one leaving a thread function ends the program. Callers check run_active()
// first: assigning over a worker whose thread is still joinable would end the program too.
void KalvorHelperApp::launch_worker(std::function<Event()> work) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  // Counted before the thread exists, so the thread's own decrement cannot come first.
  ++live_workers;
  std::thread thread;
  try {
    thread = std::thread([events = events_, finished, work = std::move(work)]() mutable {
      std::optional<Event> end = work();
      // The run and its credentials go before the end event.
      work = nullptr;
      // Set before the end event: a window that goes away later joins a thread that is only
      // returning, and leaves one still at work to run on.
      finished->store(true);
      events->put(std::move(*end));
      // Last of all, so a worker that no longer counts has already put its end event.
      --live_workers;
    });
  } catch (...) {
    // No thread for the run: it ends as a run that failed before its browser opened.
    --live_workers;
    events_->put(Event::error(std::current_exception(), nullptr));
    return;
  }
  // The end event may already be waiting, but the pump handles it on this same thread, so worker_
  // is set before release_worker() looks at it.
  worker_ = Worker{std::move(thread), std::move(finished)};
}

automation::StatusCallback KalvorHelperApp::status_callback() const {
  return [events = events_](const std::string& text) { events->put(Event::status(text)); };
}

automation::PromptCallback KalvorHelperApp::prompt_callback() const {
  return [events = events_](automation::UiPrompt& prompt) -> automation::PromptResponse {
    // The event refers to the worker's own prompt. The worker waits here until handle_prompt()
    // sets `completed`, which keeps the prompt alive while it is shown and has the response in
    // place before it is read.
    events->put(Event::prompt(prompt));
    prompt.completed.wait();
    return prompt.response;
  };
}

QString KalvorHelperApp::friendly_error(const std::exception_ptr& error) const {
  return QString::fromStdString(automation::failure_message(error));
}

void KalvorHelperApp::append_log(const QString& text) {
  // A separate cursor, moved to the end, so a place the user clicked or selected in the log does
  // not decide where the text goes.
  QTextCursor cursor = log_->textCursor();
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(QStringLiteral("• ") + text + QLatin1Char('\n'));
  log_->setTextCursor(cursor);
  log_->ensureCursorVisible();
}

void KalvorHelperApp::set_status(const QString& text) { status_label_->setText(text); }

void KalvorHelperApp::close_browser() {
  // Ended on another thread: quitting a browser can take seconds.
  if (driver_) services_.browser_closer->close(std::move(driver_));
  // Lets go of the browser whichever way close() takes its argument, so a later close does not end
  // it a second time.
  driver_.reset();
  if (close_browser_button_ != nullptr) close_browser_button_->setEnabled(false);
}

void KalvorHelperApp::take_over_browser(std::shared_ptr<webdriver::WebDriver> browser) {
  // The browser of an earlier run stays open for the user; the window keeps it only to end it
  // when the window closes.
  if (driver_ && driver_ != browser) earlier_browsers_.push_back(std::move(driver_));
  // A failure before any browser opened brings null here: driver_ becomes empty and the browser
  // before it waits in earlier_browsers_. The same browser handed over again is not listed there,
  // or it would be closed twice.
  driver_ = std::move(browser);
}

// Runs from closeEvent() and again from the destructor; the second call finds only browsers that
// came in since.
void KalvorHelperApp::on_close() {
  close_browser();
  for (auto& browser : earlier_browsers_) services_.browser_closer->close(std::move(browser));
  earlier_browsers_.clear();
}

// Called as soon as the certified PDF is saved, so the folder can be opened while the upload is
// still going on. An empty folder changes nothing, and a later one replaces an earlier one.
void KalvorHelperApp::offer_saved_folder(const std::filesystem::path& folder) {
  if (folder.empty()) return;
  saved_folder_ = folder;
  append_log(QStringLiteral("Φάκελος του αρχείου: %1 (κουμπί «%2»)")
                 .arg(QString::fromStdString(webdriver::path_text(folder)), OPEN_FOLDER_LABEL));
  open_folder_button_->setVisible(true);
  open_folder_button_->setEnabled(true);
}

void KalvorHelperApp::open_history() {
  history_view_->refresh();
  history_view_->show();
  history_view_->raise();
  history_view_->activateWindow();
}

// A hidden view is not refreshed, which loses nothing because open_history() refreshes before it
// shows it.
void KalvorHelperApp::history_changed() {
  history_view_->set_upload_allowed(!run_active());
  if (history_view_->isVisible()) history_view_->refresh();
}

void KalvorHelperApp::open_saved_folder() {
  if (saved_folder_.empty()) return;
  bool opened = false;
  try {
    if (services_.open_folder) opened = services_.open_folder(saved_folder_);
  } catch (...) {
  }
  if (!opened) {
    services_.dialogs->show_error(
        this, TITLE_OPEN_FOLDER_FAILED,
        QStringLiteral("Ο φάκελος «%1» δεν μπόρεσε να ανοίξει. Ανοίξτε τον από τη διαχείριση "
                       "αρχείων.")
            .arg(QString::fromStdString(webdriver::path_text(saved_folder_))));
  }
}

void KalvorHelperApp::closeEvent(QCloseEvent* event) {
  on_close();
  event->accept();
}

// One shot at a time, with this window as context: Qt drops the call if the window is gone by
// then.
void KalvorHelperApp::schedule_pump() {
  QTimer::singleShot(services_.pump_interval_ms, this, [this] { process_events(); });
}

void KalvorHelperApp::process_events() {
  // The next pass is armed only at the end of this one, so passes never overlap, also while a
  // dialog of this pass runs its own event loop.
  if (pump_running_) return;
  pump_running_ = true;
  // Goes on until the queue is empty. While a dialog opened by one event is up, later events stay
  // in the queue until it closes, since no new pass is armed before then.
  while (std::optional<Event> event = events_->try_take()) {
    try {
      handle_event(*event);
    } catch (...) {
      // One failed event must not stop the pump; a prompt is completed by handle_prompt.
    }
  }
  pump_running_ = false;
  schedule_pump();
}

// The name picks the handler and the payload's type is checked as well; an event whose name is
// unknown or whose payload does not fit is ignored.
void KalvorHelperApp::handle_event(Event& event) {
  if (event.name == "status") {
    if (const auto* text = std::get_if<std::string>(&event.payload)) {
      const QString line = QString::fromStdString(*text);
      set_status(line);
      append_log(line);
    }
  } else if (event.name == "run") {
    if (const auto* run_event = std::get_if<automation::RunEvent>(&event.payload)) {
      handle_run_event(*run_event);
    }
  } else if (event.name == "prompt") {
    if (auto** prompt = std::get_if<automation::UiPrompt*>(&event.payload); prompt && *prompt) {
      handle_prompt(**prompt);
    }
  } else if (event.name == "complete") {
    if (auto* result = std::get_if<automation::AutomationResult>(&event.payload)) {
      handle_complete(*result);
    }
  } else if (event.name == "queue_complete") {
    if (auto* result = std::get_if<automation::QueueResult>(&event.payload)) {
      handle_queue_complete(*result);
    }
  } else if (event.name == "error") {
    if (auto* failure = std::get_if<RunFailure>(&event.payload)) handle_error(*failure);
  }
}

// Empties worker_, which makes run_active() false. It does nothing when a run failed before it had
// a thread.
void KalvorHelperApp::release_worker() {
  if (!worker_) return;
  // The end event is the worker's last act: the join returns at once.
  if (worker_->thread.joinable()) worker_->thread.join();
  worker_.reset();
}

// The recorder gets the event first, for single runs and queues alike; the table and the progress
// bar follow only for a declaration of a running queue.
void KalvorHelperApp::handle_run_event(const automation::RunEvent& event) {
  recorder_->on_event(event);
  if (event.kind == automation::RunEventKind::pdf_saved)
    offer_saved_folder(event.certified_pdf.parent_path());
  if (queue_running_ && event.queue_position >= 0) show_queue_event(event);
}

void KalvorHelperApp::show_queue_event(const automation::RunEvent& event) {
  using automation::DeclarationOutcome;
  using automation::RunEventKind;
  const std::size_t position = static_cast<std::size_t>(event.queue_position);
  if (position >= queue_rows_.size()) return;
  const int row = queue_rows_[position];
  DeclarationQueueModel& model = *queue_panel_->model();
  const auto finished = [&] { progress_bar_->setValue(progress_bar_->value() + 1); };
  switch (event.kind) {
    case RunEventKind::started:
      model.set_state(row, QStringLiteral("Σε εξέλιξη…"));
      queue_panel_->table()->scrollTo(model.index(row, 0));
      break;
    case RunEventKind::pdf_saved:
      // Kept on the row, so a later Start of the queue can send this file for upload instead of
      // having the declaration certified again.
      model.set_certified(row, event.certified_pdf);
      model.set_state(row, QStringLiteral("Βεβαιώθηκε· μεταφόρτωση…"));
      break;
    case RunEventKind::uploaded:
      model.set_state(row, QStringLiteral("Μεταφορτώθηκε στον μαθητή."),
                      DeclarationOutcome::uploaded);
      finished();
      break;
    case RunEventKind::failed:
      model.set_state(row, QStringLiteral("Απέτυχε: ") + QString::fromStdString(event.message),
                      DeclarationOutcome::failed);
      finished();
      break;
    case RunEventKind::stopped:
      model.set_state(row,
                      event.message.empty()
                          ? QStringLiteral("Σταμάτησε σε ερώτηση: η μεταφόρτωση δεν έγινε.")
                          : QString::fromStdString(event.message),
                      DeclarationOutcome::stopped);
      finished();
      break;
    case RunEventKind::upload_declined:
      model.set_state(row, QStringLiteral("Βεβαιώθηκε χωρίς μεταφόρτωση."),
                      DeclarationOutcome::certified_only);
      finished();
      break;
    // Not counted as finished, so the bar shows how far the queue came: of five declarations, two
    // uploaded, one stopped and two not started leave it at 3/5.
    case RunEventKind::not_started:
      model.set_state(row, QString::fromStdString(event.message), DeclarationOutcome::not_started);
      break;
    default:
      break;
  }
}

// The browser is taken over and the worker released before update_start_button() asks
// run_active(). The summary dialog comes last, so the controls are already usable again and the
// log is complete when it opens.
void KalvorHelperApp::handle_queue_complete(automation::QueueResult& result) {
  using automation::DeclarationOutcome;
  recorder_->on_end(true, {});
  take_over_browser(result.driver);
  release_worker();
  end_queue_controls();
  update_start_button();
  close_browser_button_->setEnabled(driver_ != nullptr);
  browser_combo_->setEnabled(true);
  int uploaded = 0, failed = 0, not_started = 0, other = 0;
  QStringList failures;
  for (std::size_t i = 0; i < result.declarations.size(); ++i) {
    const automation::DeclarationResult& declaration = result.declarations[i];
    switch (declaration.outcome) {
      case DeclarationOutcome::uploaded:
        ++uploaded;
        break;
      case DeclarationOutcome::failed:
        ++failed;
        if (i < queue_rows_.size()) {
          const QueueRow& row =
              queue_panel_->model()->rows()[static_cast<std::size_t>(queue_rows_[i])];
          failures << QStringLiteral("%1: %2").arg(
              QString::fromStdString(webdriver::path_text(row.pdf.filename())),
              QString::fromStdString(declaration.message));
        }
        break;
      case DeclarationOutcome::not_started:
        ++not_started;
        break;
      default:
        // Stopped declarations and those certified without an upload are counted together here and
        // shown as stopped.
        ++other;
        break;
    }
  }
  QString summary = QStringLiteral("Η ουρά ολοκληρώθηκε: %1 μεταφορτώθηκαν, %2 απέτυχαν")
                        .arg(uploaded)
                        .arg(failed);
  if (other > 0) summary += QStringLiteral(", %1 σταμάτησαν").arg(other);
  if (not_started > 0) summary += QStringLiteral(", %1 δεν ξεκίνησαν").arg(not_started);
  summary += QLatin1Char('.');
  if (result.browser_lost)
    summary += QStringLiteral(" Ο browser έκλεισε ή σταμάτησε να αποκρίνεται.");
  set_status(summary);
  append_log(summary);
  QString text = summary;
  if (!failures.isEmpty()) text += QStringLiteral("\n\n") + failures.join('\n');
  services_.dialogs->show_information(this, TITLE_DONE, text);
}

void KalvorHelperApp::handle_complete(automation::AutomationResult& result) {
  recorder_->on_end(true, {});
  take_over_browser(result.driver);
  // The file may also have been picked by hand from another folder. The log stays as it is
  // when a run ends with its result; the button follows the file.
  if (!result.verified_pdf.empty()) {
    saved_folder_ = result.verified_pdf.parent_path();
    open_folder_button_->setVisible(true);
    open_folder_button_->setEnabled(true);
  }
  release_worker();
  update_start_button();
  close_browser_button_->setEnabled(true);
  browser_combo_->setEnabled(true);
  const QString text = QStringLiteral("%1\n\nΑρχείο:\n%2")
                           .arg(QString::fromStdString(result.message),
                                QString::fromStdString(webdriver::path_text(result.verified_pdf)));
  services_.dialogs->show_information(this, TITLE_DONE, text);
}

// One end for three cases: a run that threw, a factory that failed and a thread that could not be
// created, each for a single PDF or a queue. In the last two there is no worker and no browser, so
// release_worker() returns at once and the close button stays disabled.
void KalvorHelperApp::handle_error(RunFailure& failure) {
  take_over_browser(failure.driver);
  release_worker();
  end_queue_controls();
  update_start_button();
  browser_combo_->setEnabled(true);
  if (driver_) close_browser_button_->setEnabled(true);
  const QString message = friendly_error(failure.error);
  recorder_->on_end(false, message.toStdString());
  set_status(message);
  append_log(QStringLiteral("Σφάλμα: ") + message);
  services_.dialogs->show_error(this, TITLE_STOPPED, message);
}

// The worker stands still in prompt_callback() until `completed` is set, so both blocks swallow
// their exceptions: whatever goes wrong with the window or the dialog, control must reach the last
// line. The window is raised and kept on top while the question is open, then gets its earlier
// flag back.
void KalvorHelperApp::handle_prompt(automation::UiPrompt& prompt) {
  bool was_on_top = false;
  try {
    if (isMinimized()) setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    if (!isVisible()) show();
    raise();
    activateWindow();
    setFocus(Qt::ActiveWindowFocusReason);

    was_on_top = windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    if (!was_on_top) {
      // Changing the flag hides the window; show it again at once.
      setWindowFlag(Qt::WindowStaysOnTopHint, true);
      show();
    }
    // The window and the latest status line are painted before the dialog opens.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

    answer_prompt(*services_.dialogs, this, prompt,
                  QString::fromStdString(webdriver::path_text(services_.download_directory)));
  } catch (...) {
  }
  try {
    if (windowFlags().testFlag(Qt::WindowStaysOnTopHint) != was_on_top) {
      setWindowFlag(Qt::WindowStaysOnTopHint, was_on_top);
      show();
    }
  } catch (...) {
  }
  // From here on the prompt may be gone: it belongs to the worker, which is now free to return.
  prompt.completed.set();
}

}  // namespace velmora::app
