// The main window with scripted dialogs and scripted runs on its real worker thread, event
// queue and pump: control states, refused Starts, the ends of a run, the log and status line,
// prompts of every kind, the credential store's side and closing the window.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <atomic>
#include <fstream>
#include <future>

#include "app/credential_texts.h"
#include "app/validate_pdf.h"
#include "automation/automation_error.h"
#include "credentials/errors.h"
#include "webdriver/errors.h"
#include "window_test_support.h"

namespace velmora::app::testing {
namespace {

using automation::AutomationResult;
using automation::PromptOption;
using automation::PromptResponse;
using automation::UiPrompt;

// Goes into the scripted result and is compared with the completion box, so both sides use one
// text. The box adds a blank line, "Αρχείο:" and the path after it.
const QString DONE_MESSAGE = QStringLiteral(
    "Το ψηφιακά βεβαιωμένο PDF αποθηκεύτηκε επιτυχώς. Δεν έγινε μεταφόρτωση στον μαθητή.");

// Every control's state and every value a refused Start must leave alone.
struct Snapshot {
  // Copies the values at the moment it is built. A test makes one before the click and another
  // after it, then compares the two.
  explicit Snapshot(const KalvorHelperApp& w)
      : pdf(w.pdf_entry()->text()),
        username(w.username_entry()->text()),
        password(w.password_entry()->text()),
        browser(w.browser_combo()->currentText()),
        status(w.status_text()),
        log(w.log()->toPlainText()),
        fill(w.credentials_check()->isChecked()),
        remember(w.remember_credentials_check()->isChecked()),
        enabled{w.pdf_entry()->isEnabled(),
                w.choose_pdf_button()->isEnabled(),
                w.browser_combo()->isEnabled(),
                w.credentials_check()->isEnabled(),
                w.username_entry()->isEnabled(),
                w.password_entry()->isEnabled(),
                w.remember_credentials_check()->isEnabled(),
                w.delete_credentials_button()->isEnabled(),
                w.start_button()->isEnabled(),
                w.close_browser_button()->isEnabled()} {}
  // A member added later joins the comparison by itself, but it tells something only if the
  // constructor also reads it from the window.
  bool operator==(const Snapshot&) const = default;

  QString pdf, username, password, browser, status, log;
  bool fill, remember;
  // The positions are those of the constructor's list. When a control is added, raise the count
  // with it: a list shorter than the count compiles and leaves the rest false in both snapshots.
  std::array<bool, 10> enabled;
};

// Touches the three text boxes and leaves the tick boxes alone. On a fresh window with a keyring,
// both fill-in and save are therefore still ticked. The texts go in untrimmed, so tests can pass
// blanks on purpose.
void fill_form(KalvorHelperApp& w, const QString& pdf, const QString& user, const QString& pass) {
  w.pdf_entry()->setText(pdf);
  w.username_entry()->setText(user);
  w.password_entry()->setText(pass);
}

// A null driver stands for a run that ends with no browser to hold. The path is only carried along
// and compared as text; no test here creates a file there.
AutomationResult done_result(std::shared_ptr<webdriver::WebDriver> driver) {
  return AutomationResult{std::move(driver), "/tmp/velmora out/kalvor_document.pdf", false,
                          DONE_MESSAGE.toStdString()};
}

// Waits for the run's end to be handled: a box titled "Έτοιμο" or "Η διαδικασία σταμάτησε".
bool wait_for_end(WindowFixture& f) {
  // Looks for a title instead of counting calls, because prompts and refusals add calls of their
  // own. Calls left from an earlier run would satisfy it at once, so a test with a second run
  // clears them before clicking Start again.
  return wait_until([&] {
    for (const auto& call : f.dialogs->calls) {
      if (call.title == QStringLiteral("Έτοιμο") ||
          call.title == QStringLiteral("Η διαδικασία σταμάτησε"))
        return true;
    }
    return false;
  });
}

// The fixture here holds no saved credentials and no run has taken place, which decides the two
// controls that start disabled.
TEST(WindowStartUp, EveryControlStartsAsDescribed) {
  WindowFixture f;
  KalvorHelperApp& w = f.open();

  EXPECT_EQ(w.windowTitle(), QStringLiteral("Velmora — 1.0.2"));
  EXPECT_EQ(w.minimumSize(), QSize(760, 690));
  EXPECT_EQ(w.header_label()->text(), QStringLiteral("Velmora"));
  EXPECT_TRUE(w.header_label()->font().bold());
  EXPECT_EQ(w.header_label()->font().pointSize(), 16);

  EXPECT_EQ(w.pdf_entry()->text(), QString());
  EXPECT_EQ(w.choose_pdf_button()->text(), QStringLiteral("Επιλογή…"));
  ASSERT_EQ(w.browser_combo()->count(), 2);
  EXPECT_EQ(w.browser_combo()->itemText(0), QStringLiteral("Firefox"));
  EXPECT_EQ(w.browser_combo()->itemText(1), QStringLiteral("Chrome"));
  EXPECT_EQ(w.browser_combo()->currentText(), QStringLiteral("Firefox"));
  EXPECT_FALSE(w.browser_combo()->isEditable());
  EXPECT_EQ(w.credentials_check()->text(),
            QStringLiteral("Να συμπληρώσει η εφαρμογή τους κωδικούς Taxisnet"));
  EXPECT_TRUE(w.credentials_check()->isChecked());
  EXPECT_EQ(w.remember_credentials_check()->text(), QString::fromUtf8(CREDENTIAL_TEXTS.save_box));
  EXPECT_TRUE(w.remember_credentials_check()->isChecked());
  EXPECT_EQ(w.delete_credentials_button()->text(), QStringLiteral("Διαγραφή αποθηκευμένων"));
  EXPECT_EQ(w.start_button()->text(), QStringLiteral("Έναρξη"));
  EXPECT_EQ(w.close_browser_button()->text(), QStringLiteral("Κλείσιμο browser"));
  EXPECT_EQ(w.status_text(), QStringLiteral("Επιλέξτε ένα PDF για να ξεκινήσετε."));
  EXPECT_EQ(w.log()->toPlainText(), QString());
  EXPECT_TRUE(w.log()->isReadOnly());

  struct Enabled {
    const char* name;
    QWidget* widget;
    bool enabled;
  };
  // Delete is off because nothing is saved, and close browser is off because no browser is held.
  // The user name, password and save boxes are on because the fill-in box starts ticked.
  const Enabled states[] = {
      {"pdf box", w.pdf_entry(), true},
      {"choose", w.choose_pdf_button(), true},
      {"browser list", w.browser_combo(), true},
      {"fill-in box", w.credentials_check(), true},
      {"user name", w.username_entry(), true},
      {"password", w.password_entry(), true},
      {"save box", w.remember_credentials_check(), true},
      {"delete (no saved file)", w.delete_credentials_button(), false},
      {"start", w.start_button(), true},
      {"close browser", w.close_browser_button(), false},
  };
  for (const Enabled& s : states) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.widget->isEnabled(), s.enabled);
  }

  // displayText() gives what the box paints, while text() would give the password itself. Four
  // Greek letters must give four dots, one for each character and not one for each UTF-8 byte.
  w.password_entry()->setText(QStringLiteral("πάσο"));
  EXPECT_EQ(w.password_entry()->displayText(), QStringLiteral("●●●●"));
  EXPECT_TRUE(f.dialogs->calls.empty());
}

TEST(WindowStartUp, LayoutPutsEachWidgetInItsRowAndColumns) {
  WindowFixture f;
  KalvorHelperApp& w = f.open();
  auto* grid = qobject_cast<QGridLayout*>(w.layout());
  ASSERT_NE(grid, nullptr);
  // Column 1 holds the entry boxes and row 11 the log, so these are the parts that take up extra
  // room when the window grows.
  EXPECT_EQ(grid->columnStretch(1), 1);
  EXPECT_EQ(grid->rowStretch(11), 1);
  EXPECT_EQ(grid->contentsMargins(), QMargins(18, 18, 18, 18));

  // The plain labels have no accessor, so they are found by their exact text. A label whose words
  // differ gives nullptr, which the check at the top of the cell loop reports by name.
  auto label = [&](const char* text) -> QWidget* {
    for (QLabel* l : w.findChildren<QLabel*>())
      if (l->text() == QString::fromUtf8(text)) return l;
    return nullptr;
  };
  struct Cell {
    const char* name;
    QWidget* widget;
    int row, column, column_span;
  };
  // The save box and delete share cell (7, 0), and Start and close browser share cell (9, 0). This
  // table cannot tell the two of a pair apart, so their order is checked separately by position.
  // No cell is expected in row 3.
  const Cell cells[] = {
      {"header", w.header_label(), 0, 0, 3},
      {"pdf label", label("Αρχείο PDF"), 1, 0, 1},
      {"pdf box", w.pdf_entry(), 1, 1, 1},
      {"choose", w.choose_pdf_button(), 1, 2, 1},
      {"browser label", label("Browser"), 2, 0, 1},
      {"browser list", w.browser_combo(), 2, 1, 1},
      {"fill-in box", w.credentials_check(), 4, 0, 3},
      {"user label", label("Χρήστης"), 5, 0, 1},
      {"user name", w.username_entry(), 5, 1, 2},
      {"password label", label("Κωδικός"), 6, 0, 1},
      {"password", w.password_entry(), 6, 1, 2},
      {"save box", w.remember_credentials_check(), 7, 0, 3},
      {"delete", w.delete_credentials_button(), 7, 0, 3},
      {"note", label(CREDENTIAL_TEXTS.note), 8, 0, 3},
      {"start", w.start_button(), 9, 0, 3},
      {"close browser", w.close_browser_button(), 9, 0, 3},
      {"status", w.status_label(), 10, 0, 3},
      {"log", w.log(), 11, 0, 3},
  };
  for (const Cell& cell : cells) {
    SCOPED_TRACE(cell.name);
    ASSERT_NE(cell.widget, nullptr);
    int found = -1;
    // A widget counts as found if it is the grid item itself or lies somewhere inside it. Paired
    // controls therefore have to sit in a container widget: for a nested layout, widget() gives
    // null, found stays -1 and the assertion below stops the test.
    for (int i = 0; i < grid->count(); ++i) {
      QWidget* item = grid->itemAt(i)->widget();
      if (item != nullptr && (item == cell.widget || item->isAncestorOf(cell.widget))) found = i;
    }
    ASSERT_GE(found, 0);
    int row = 0, column = 0, row_span = 0, column_span = 0;
    // Fills the four variables from the item's index. The row span is read because the call
    // requires it, but it is not compared.
    grid->getItemPosition(found, &row, &column, &row_span, &column_span);
    EXPECT_EQ(row, cell.row);
    EXPECT_EQ(column, cell.column);
    EXPECT_EQ(column_span, cell.column_span);
  }
  // Within their rows: delete right of the save box, close browser right of Start.
  auto x_of = [&](QWidget* widget) { return widget->mapTo(&w, QPoint(0, 0)).x(); };
  // Both positions are mapped to the window first, since a widget's own x() counts from its
  // parent. Left edges are compared, so the order is tested and not the gap.
  EXPECT_LT(x_of(w.remember_credentials_check()), x_of(w.delete_credentials_button()));
  EXPECT_LT(x_of(w.start_button()), x_of(w.close_browser_button()));
}

// Loading happens as the window opens, so each case puts its file in place first and reads the
// result straight after open(), with no click and no waiting.
TEST(WindowCredentials, StartUpLoadsSavedCredentialsOrReportsTheStoreError) {
  struct Case {
    const char* name;
    // Handed to the fixture's constructor, which is why it is a field of its own and not something
    // prepare() sets up.
    std::shared_ptr<credentials::Protector> protector;
    std::function<void(WindowFixture&)> prepare;
    QString status;  // empty: unchanged initial status
    QString log;
    QString username, password;
    bool delete_enabled;
  };
  const QString loaded =
      QStringLiteral("Οι αποθηκευμένοι κωδικοί Taxisnet φορτώθηκαν με ασφάλεια.");
  // The expected sentences come from the same constants as the store's errors, so a change of
  // wording does not break these cases. What is tested is which message appears and where.
  const QString damaged = QString::fromUtf8(credentials::MESSAGE_DAMAGED);
  const QString unavailable = QString::fromUtf8(credentials::MESSAGE_KEYRING_UNAVAILABLE);
  const Case cases[] = {
      {"no file: nothing shown",
       std::make_shared<XorProtector>(),
       [](WindowFixture&) {},
       {},
       {},
       {},
       {},
       false},
      {"saved Greek credentials come back", std::make_shared<XorProtector>(),
       [](WindowFixture& f) { f.store->save("σχολή_οδηγών", " κωδικός με κενά "); }, loaded,
       QStringLiteral("• Φορτώθηκαν οι κρυπτογραφημένοι κωδικοί Taxisnet.\n"),
       QStringLiteral("σχολή_οδηγών"), QStringLiteral(" κωδικός με κενά "), true},
      {"damaged file: status and log, boxes empty, delete enabled",
       std::make_shared<XorProtector>(),
       [](WindowFixture& f) {
         // std::ofstream does not create folders. Without this step the write would fail quietly
         // and the case would turn into the one with no file.
         std::filesystem::create_directories(f.store->path().parent_path());
         std::ofstream(f.store->path(), std::ios::binary) << "not a record";
       },
       damaged,
       QStringLiteral("• ") + damaged + QLatin1Char('\n'),
       {},
       {},
       true},
      {"keyring missing with a file present",
       std::make_shared<UnavailableProtector>(),
       [](WindowFixture& f) {
         // The file's presence is what matters: delete stays enabled although the contents cannot
         // be read, so a user without a keyring can still remove the file.
         std::filesystem::create_directories(f.store->path().parent_path());
         std::ofstream(f.store->path(), std::ios::binary) << "sealed bytes";
       },
       unavailable,
       QStringLiteral("• ") + unavailable + QLatin1Char('\n'),
       {},
       {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowFixture f(c.protector);
    c.prepare(f);
    KalvorHelperApp& w = f.open();
    // An empty status in the table stands for the sentence a new window shows, so the case with no
    // file need not repeat it.
    EXPECT_EQ(w.status_text(), c.status.isEmpty()
                                   ? QStringLiteral("Επιλέξτε ένα PDF για να ξεκινήσετε.")
                                   : c.status);
    EXPECT_EQ(w.log()->toPlainText(), c.log);
    EXPECT_EQ(w.username_entry()->text(), c.username);
    EXPECT_EQ(w.password_entry()->text(), c.password);
    // A failed load does not untick the save box. This differs from a window told beforehand that
    // there is no keyring, where the box starts unticked.
    EXPECT_TRUE(w.remember_credentials_check()->isChecked());
    EXPECT_EQ(w.delete_credentials_button()->isEnabled(), c.delete_enabled);
    EXPECT_TRUE(f.dialogs->calls.empty()) << "a load failure is never shown in a box";
  }
}

TEST(WindowCredentials, WithoutAKeyringTheLogSaysSoOnceAndNothingIsSavedInTheClear) {
  WindowFixture f(std::make_shared<UnavailableProtector>());
  // Separate from the protector: this tells the window beforehand that there is no keyring, while
  // the protector is what fails when used. With the protector alone, the window reports the load
  // error in the status; with this flag as well, it writes one log line and leaves the status
  // alone.
  f.keyring_available = false;
  f.script = [](RunRequest&, ScriptedRun&) { return done_result(nullptr); };
  // A file from a desktop session that had a keyring.
  std::filesystem::create_directories(f.store->path().parent_path());
  std::ofstream(f.store->path(), std::ios::binary) << "sealed bytes";
  KalvorHelperApp& w = f.open();

  const QString absent = QStringLiteral("• ") + QString::fromUtf8(KEYRING_ABSENT_LOG) + '\n';
  // Compares the whole log, so it also shows that the old file did not add a load error to the
  // line about the keyring.
  EXPECT_EQ(w.log()->toPlainText(), absent);
  EXPECT_EQ(w.status_text(), QStringLiteral("Επιλέξτε ένα PDF για να ξεκινήσετε."));
  EXPECT_FALSE(w.remember_credentials_check()->isChecked());
  EXPECT_TRUE(w.remember_credentials_check()->isEnabled());
  EXPECT_TRUE(w.delete_credentials_button()->isEnabled()) << "the old file can still go";
  EXPECT_TRUE(f.dialogs->calls.empty());

  // Start with the box as it came: the run starts, nothing is saved, no box.
  fill_form(w, QString::fromStdString(f.make_pdf().string()), QStringLiteral("σχολή"),
            QStringLiteral("πάσο"));
  // Fill-in is still ticked, so the credentials are required and given, but with the save box
  // unticked the store is left out and its failure cannot stop the run.
  w.start_button()->click();
  ASSERT_TRUE(wait_for_end(f));
  EXPECT_EQ(f.runs->count(), 1u);
  EXPECT_EQ(f.dialogs->kinds(), std::vector<std::string>{"information"});
  // Counted after a full run, so neither Start nor the end of the run may repeat the line.
  EXPECT_EQ(w.log()->toPlainText().count(QString::fromUtf8(KEYRING_ABSENT_LOG)), 1);

  // Ticked by hand, the save still fails as before and nothing reaches the disk in the clear.
  f.dialogs->calls.clear();
  // The first Start emptied the password box. Without new text, the second Start would be refused
  // for missing details and never get as far as saving. The user name is still there.
  w.password_entry()->setText(QStringLiteral("πάσο"));
  w.remember_credentials_check()->setChecked(true);
  w.start_button()->click();
  // The box opens inside click(), so no wait is needed. The run count below stays at 1, since a
  // failed save must stop the Start and not let it go on without saving.
  ASSERT_EQ(f.dialogs->kinds(), std::vector<std::string>{"error"});
  EXPECT_EQ(f.dialogs->calls[0].text, QString::fromUtf8(credentials::MESSAGE_KEYRING_UNAVAILABLE));
  EXPECT_EQ(f.runs->count(), 1u);
  // Searches the fixture's whole folder and not just the store's path, so a temporary file left
  // behind by the failed save would be found too.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(f.folder.path())) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    // The extra parentheses around the first argument keep this from being read as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find("πάσο"), std::string::npos) << entry.path();
  }
}

// Names the Windows table directly instead of going through CREDENTIAL_TEXTS, so the Windows
// wording is also checked when the tests are built on Linux.
TEST(WindowCredentials, WindowsKeepsItsDescribedWords) {
  EXPECT_STREQ(WINDOWS_CREDENTIAL_TEXTS.save_box, "Αποθήκευση με κρυπτογράφηση Windows");
  EXPECT_STREQ(WINDOWS_CREDENTIAL_TEXTS.note,
               "Οι κωδικοί δεν εμφανίζονται στο αρχείο καταγραφής. Αν επιλεγεί αποθήκευση, "
               "κρυπτογραφούνται για τον τρέχοντα λογαριασμό Windows.");
  EXPECT_STREQ(WINDOWS_CREDENTIAL_TEXTS.saved_log,
               "Οι κωδικοί αποθηκεύτηκαν κρυπτογραφημένοι για τον τρέχοντα χρήστη Windows.");
#ifndef _WIN32
  // Nothing said on Linux promises Windows.
  for (const char* text : {LINUX_CREDENTIAL_TEXTS.save_box, LINUX_CREDENTIAL_TEXTS.note,
                           LINUX_CREDENTIAL_TEXTS.saved_log}) {
    EXPECT_EQ(std::string(text).find("Windows"), std::string::npos) << text;
  }
#endif
}

// Each case gets one thing wrong and the rest right. The PDF cases have a user name and password,
// and the credential and saving cases have a valid PDF, so the box shown can come from a single
// cause.
TEST(WindowStart, EachRefusalShowsItsBoxAndChangesNothing) {
  struct Case {
    const char* name;
    std::shared_ptr<credentials::Protector> protector;
    // Takes the window as well, because the form has to be filled in after the window is open. In
    // the table for loading, the files had to be there before.
    std::function<void(WindowFixture&, KalvorHelperApp&)> prepare;
    QString title;
    QString text;
  };
  const QString invalid = QStringLiteral("Μη έγκυρο αρχείο");
  const QString missing = QStringLiteral("Λείπουν στοιχεία");
  const QString missing_text =
      QStringLiteral("Συμπληρώστε χρήστη και κωδικό ή απενεργοποιήστε την αυτόματη συμπλήρωση.");
  const QString save_failed = QStringLiteral("Αποτυχία ασφαλούς αποθήκευσης");
  // Makes a new protector for each row, so no two cases share one.
  auto xor_protector = [] { return std::make_shared<XorProtector>(); };
  const Case cases[] = {
      {"empty PDF box", xor_protector(),
       [](WindowFixture&, KalvorHelperApp& w) { fill_form(w, "  ", "user", "pass"); }, invalid,
       QString::fromUtf8(PDF_MISSING_CHOICE)},
      {"PDF that does not exist", xor_protector(),
       [](WindowFixture& f, KalvorHelperApp& w) {
         fill_form(w, QString::fromStdString((f.folder.path() / "none.pdf").string()), "u", "p");
       },
       invalid, QString::fromUtf8(PDF_NOT_FOUND)},
      {"not a PDF", xor_protector(),
       [](WindowFixture& f, KalvorHelperApp& w) {
         // The name ends in .pdf and the file exists, so what gets it refused is its contents.
         const auto path = f.folder.path() / "fake.pdf";
         std::ofstream(path) << "hello";
         fill_form(w, QString::fromStdString(path.string()), "u", "p");
       },
       invalid, QString::fromUtf8(PDF_NOT_A_PDF)},
      {"no user name", xor_protector(),
       [](WindowFixture& f, KalvorHelperApp& w) {
         fill_form(w, QString::fromStdString(f.make_pdf().string()), "", "pass");
       },
       missing, missing_text},
      {"user name of blanks only", xor_protector(),
       [](WindowFixture& f, KalvorHelperApp& w) {
         // A blank and a tab count as no user name. The password has no such case, because its
         // blanks are kept as typed.
         fill_form(w, QString::fromStdString(f.make_pdf().string()), " \t ", "pass");
       },
       missing, missing_text},
      {"no password", xor_protector(),
       [](WindowFixture& f, KalvorHelperApp& w) {
         fill_form(w, QString::fromStdString(f.make_pdf().string()), "user", "");
       },
       missing, missing_text},
      {"keyring unavailable while saving", std::make_shared<UnavailableProtector>(),
       [](WindowFixture& f, KalvorHelperApp& w) {
         fill_form(w, QString::fromStdString(f.make_pdf().string()), "user", "pass");
       },
       save_failed, QString::fromUtf8(credentials::MESSAGE_KEYRING_UNAVAILABLE)},
      {"credentials folder cannot be made", xor_protector(),
       [](WindowFixture& f, KalvorHelperApp& w) {
         // A plain file takes the name of the folder the store needs, so creating that folder
         // fails and the save ends with the write error.
         std::ofstream(f.folder.path() / "store") << "a file where the folder belongs";
         fill_form(w, QString::fromStdString(f.make_pdf().string()), "user", "pass");
       },
       save_failed, QString::fromUtf8(credentials::MESSAGE_WRITE_FAILED)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowFixture f(c.protector);
    KalvorHelperApp& w = f.open();
    c.prepare(f, w);
    // Taken after prepare(), so the values typed for the case belong to the state that must
    // survive.
    const Snapshot before(w);

    w.start_button()->click();

    ASSERT_EQ(f.dialogs->calls.size(), 1u);
    EXPECT_EQ(f.dialogs->calls[0].kind, "error");
    EXPECT_EQ(f.dialogs->calls[0].title, c.title);
    EXPECT_EQ(f.dialogs->calls[0].text, c.text);
    // Covers the password too: a refused Start must not empty it, or the user would have to type
    // it again after correcting another field. The log and status must not change either, even
    // when it was the save that failed.
    EXPECT_TRUE(Snapshot(w) == before);
    EXPECT_EQ(f.runs->count(), 0u);
    EXPECT_FALSE(w.run_active());
    // In the two saving cases this shows that a failed save leaves nothing that would later be
    // taken for saved credentials.
    EXPECT_FALSE(f.store->has_saved());
  }
}

// Follows one run in three stages: the state right after Start while the worker is held back, the
// first status line passing through the pump, and the end once the worker is released.
TEST(WindowRun, AcceptedStartThenResultSetsEveryControlAndBox) {
  WindowFixture f;
  auto browser = std::make_shared<CountingWebDriver>();
  // Keeps the worker inside the run until the test has looked at the window. A shared_future can
  // be copied, so the lambda that captures it can be copied as well.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  f.script = [browser, released](RunRequest& request, ScriptedRun& run) {
    request.status("Άνοιγμα της υπηρεσίας βεβαίωσης…");
    run.driver_ = browser;
    released.wait();
    return done_result(browser);
  };
  KalvorHelperApp& w = f.open();
  const auto pdf = f.make_pdf("δήλωση με κενά.pdf");
  // Blanks and quotes around the path, as a pasted path may have, must be removed: the run is
  // expected to receive exactly the path that make_pdf() returned.
  fill_form(w, QStringLiteral("  \"%1\" ").arg(QString::fromStdString(pdf.string())),
            QStringLiteral("  σχολή  "), QStringLiteral(" πάσο με κενά "));
  w.browser_combo()->setCurrentText(QStringLiteral("Chrome"));

  w.start_button()->click();

  // While the run works.
  EXPECT_TRUE(w.run_active());
  EXPECT_FALSE(w.start_button()->isEnabled());
  EXPECT_FALSE(w.close_browser_button()->isEnabled());
  EXPECT_FALSE(w.browser_combo()->isEnabled());
  // Nothing was saved when the window opened. Delete is on now because this Start has just saved
  // the credentials.
  EXPECT_TRUE(w.delete_credentials_button()->isEnabled());
  // These stay usable during the run, which was given its values when it started and does not read
  // the boxes again for them.
  for (QWidget* still : std::initializer_list<QWidget*>{
           w.pdf_entry(), w.choose_pdf_button(), w.credentials_check(), w.username_entry(),
           w.password_entry(), w.remember_credentials_check()}) {
    EXPECT_TRUE(still->isEnabled());
  }
  // The box is emptied at Start, yet the run and the store below still receive the full password,
  // so it has to be taken out before it is cleared.
  EXPECT_EQ(w.password_entry()->text(), QString());
  // The worker may have sent its own status line by now, but nothing has turned the event loop
  // since the click. The label therefore still shows the window's text, without depending on
  // timing.
  EXPECT_EQ(w.status_text(), QStringLiteral("Εκκίνηση…"));
  // Saving comes before the start of the run, and the log shows them in that order. A Start whose
  // save fails must not claim that a run began.
  EXPECT_EQ(w.log()->toPlainText(), QStringLiteral("• ") +
                                        QString::fromUtf8(CREDENTIAL_TEXTS.saved_log) +
                                        QStringLiteral("\n• Ξεκίνησε η διαδικασία.\n"));
  EXPECT_TRUE(f.dialogs->calls.empty());

  ASSERT_EQ(f.runs->count(), 1u);
  const RunLog::Seen seen = f.runs->runs[0];
  EXPECT_EQ(seen.pdf_path, pdf);
  // The user name loses its outer blanks, "  σχολή  " becoming "σχολή", while the password keeps
  // them, because a blank can be part of a password. The store must hold the same two values as
  // the run.
  EXPECT_EQ(seen.username, "σχολή");
  EXPECT_EQ(seen.password, " πάσο με κενά ");
  EXPECT_TRUE(seen.fill_credentials);
  EXPECT_EQ(seen.browser_name, "Chrome");
  const auto saved = f.store->load();
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->username.view(), "σχολή");
  EXPECT_EQ(saved->password.view(), " πάσο με κενά ");

  // The run's status line reaches the label and the log.
  ASSERT_TRUE(wait_until([&] { return w.status_text().startsWith(QStringLiteral("Άνοιγμα")); }));
  EXPECT_TRUE(
      w.log()->toPlainText().endsWith(QStringLiteral("• Άνοιγμα της υπηρεσίας βεβαίωσης…\n")));
  // Taken before the worker is released. Comparing it again at the end shows that a successful end
  // adds no log line; the box alone announces it.
  const QString log_before_end = w.log()->toPlainText();

  release.set_value();
  ASSERT_TRUE(wait_for_end(f));

  ASSERT_EQ(f.dialogs->calls.size(), 1u);
  EXPECT_EQ(f.dialogs->calls[0].kind, "information");
  EXPECT_EQ(f.dialogs->calls[0].title, QStringLiteral("Έτοιμο"));
  EXPECT_EQ(f.dialogs->calls[0].text,
            DONE_MESSAGE + QStringLiteral("\n\nΑρχείο:\n/tmp/velmora out/kalvor_document.pdf"));
  EXPECT_FALSE(w.run_active());
  EXPECT_TRUE(w.start_button()->isEnabled());
  EXPECT_TRUE(w.close_browser_button()->isEnabled());
  EXPECT_TRUE(w.browser_combo()->isEnabled());
  // A successful end leaves the status at the last line the run sent. The completion message goes
  // into the box and not into the label.
  EXPECT_EQ(w.status_text(), QStringLiteral("Άνοιγμα της υπηρεσίας βεβαίωσης…"));
  EXPECT_EQ(w.log()->toPlainText(), log_before_end);
  EXPECT_EQ(w.driver(), browser);

  w.close_browser_button()->click();
  // The quit is waited for, as it need not have happened by the time click() returns. The window
  // must also let go of the browser and disable the button, so that a second click has nothing to
  // close.
  EXPECT_TRUE(wait_until([&] { return browser->quits.load() == 1; }));
  EXPECT_EQ(w.driver(), nullptr);
  EXPECT_FALSE(w.close_browser_button()->isEnabled());
}

TEST(WindowRun, FillOffNeedsNoCredentialsSavesNothingAndEmptiesThePassword) {
  WindowFixture f;
  f.script = [](RunRequest&, ScriptedRun&) { return done_result(nullptr); };
  KalvorHelperApp& w = f.open();
  fill_form(w, QString::fromStdString(f.make_pdf().string()), "", "typed");
  // With fill-in off, the empty user name no longer refuses the Start. The save box is still
  // ticked, so this also shows that a tick there saves nothing on its own.
  w.credentials_check()->setChecked(false);
  // Shares the box's own buffer, so it shows what becomes of the characters the box held.
  const QString held = w.password_entry()->text();

  w.start_button()->click();
  ASSERT_TRUE(wait_for_end(f));

  ASSERT_EQ(f.runs->count(), 1u);
  EXPECT_FALSE(f.runs->runs[0].fill_credentials);
  EXPECT_EQ(f.runs->runs[0].password, "typed");
  EXPECT_EQ(f.runs->runs[0].browser_name, "Firefox");
  EXPECT_EQ(w.password_entry()->text(), QString());
  // "typed" has five characters, so an overwrite in place leaves five null characters in the
  // shared buffer. Merely clearing or replacing the box's text would leave this copy reading
  // "typed", since QString shares its data until one side writes.
  EXPECT_EQ(held, QString(5, QChar(u'\0'))) << "the box's characters were not overwritten";
  EXPECT_FALSE(f.store->has_saved());
  EXPECT_FALSE(w.delete_credentials_button()->isEnabled());
  EXPECT_FALSE(w.log()->toPlainText().contains(QStringLiteral("αποθηκεύτηκαν")));

  // With the fill-in box back on, the emptied password refuses the next Start.
  w.credentials_check()->setChecked(true);
  // The user name was empty in the first run. Filling it in leaves the emptied password as the one
  // missing detail.
  w.username_entry()->setText(QStringLiteral("user"));
  f.dialogs->calls.clear();
  w.start_button()->click();
  ASSERT_EQ(f.dialogs->calls.size(), 1u);
  EXPECT_EQ(f.dialogs->calls[0].title, QStringLiteral("Λείπουν στοιχεία"));
  EXPECT_EQ(f.runs->count(), 1u);
}

// The script fails after one status line, with or without a browser, so each case shows both how
// the exception becomes a message and what happens to the browser.
TEST(WindowRun, ErrorEndingShowsTheFriendlyMessageAndKeepsTheBrowserWhenThereIsOne) {
  struct Case {
    const char* name;
    std::function<void()> fail;
    bool with_browser;
    QString message;
  };
  const QString unexpected = QStringLiteral(
      "Παρουσιάστηκε απρόβλεπτο σφάλμα. Ο browser έμεινε ανοιχτός στο σημείο όπου σταμάτησε η "
      "διαδικασία.");
  // Automation errors and browser start errors show their own text. A timeout gets a fixed
  // sentence, and the rest get the general one, so texts such as "disk full" never reach the user.
  // Throwing an int shows that the handler also deals with what is not a std::exception.
  const Case cases[] = {
      {"automation error: its own sentence",
       [] { throw automation::AutomationError("Δεν βρέθηκε το κουμπί «Συνέχεια»."); }, true,
       QStringLiteral("Δεν βρέθηκε το κουμπί «Συνέχεια».")},
      {"webdriver timeout: fixed sentence, no browser",
       [] { throw webdriver::TimeoutError("timeout", "page load"); }, false,
       QStringLiteral("Η σελίδα άργησε να ανταποκριθεί. Ελέγξτε τον ανοιχτό browser και δοκιμάστε "
                      "ξανά.")},
      {"other webdriver error", [] { throw webdriver::NoSuchElementError("no such element", "x"); },
       true, unexpected},
      {"anything else", [] { throw std::runtime_error("disk full"); }, false, unexpected},
      {"not even a std::exception", [] { throw 42; }, false, unexpected},
      {"browser could not start: its sentence names the fix",
       [] {
         throw webdriver::BrowserStartError("Δεν βρέθηκε ο Chromium. Εγκαταστήστε το chromium.");
       },
       false, QStringLiteral("Δεν βρέθηκε ο Chromium. Εγκαταστήστε το chromium.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowFixture f;
    auto browser = std::make_shared<CountingWebDriver>();
    // The browser is put into the run before the throw, because a failed run returns no result
    // that could carry it. The return after fail() is not reached, but the lambda needs it and its
    // stated return type to compile.
    f.script = [&c, browser](RunRequest& request, ScriptedRun& run) -> AutomationResult {
      request.status("Σύνδεση…");
      if (c.with_browser) run.driver_ = browser;
      c.fail();
      return {};
    };
    KalvorHelperApp& w = f.open();
    w.credentials_check()->setChecked(false);
    w.pdf_entry()->setText(QString::fromStdString(f.make_pdf().string()));
    w.start_button()->click();
    ASSERT_TRUE(wait_for_end(f));

    ASSERT_EQ(f.dialogs->calls.size(), 1u);
    EXPECT_EQ(f.dialogs->calls[0].kind, "error");
    EXPECT_EQ(f.dialogs->calls[0].title, QStringLiteral("Η διαδικασία σταμάτησε"));
    EXPECT_EQ(f.dialogs->calls[0].text, c.message);
    EXPECT_EQ(w.status_text(), c.message);
    // The log puts "Σφάλμα: " before the message, while the status label and the box show the
    // message alone.
    EXPECT_TRUE(w.log()->toPlainText().endsWith(QStringLiteral("• Σύνδεση…\n• Σφάλμα: ") +
                                                c.message + QLatin1Char('\n')));
    EXPECT_TRUE(w.start_button()->isEnabled());
    EXPECT_TRUE(w.browser_combo()->isEnabled());
    EXPECT_EQ(w.close_browser_button()->isEnabled(), c.with_browser);
    EXPECT_EQ(w.driver() != nullptr, c.with_browser);
    // An error must not close the browser. It stays open where the run stopped, and the window
    // holds it so that the button can close it.
    EXPECT_EQ(browser->quits.load(), 0);
  }
}

TEST(WindowRun, ASavedPdfIsFollowedByAWayToOpenItsFolder) {
  const std::string saved_line = "Αποθηκεύτηκε το ψηφιακά βεβαιωμένο PDF: kalvor_document.pdf";
  struct Case {
    const char* name;
    bool fails_after_saving;
    bool folder_opens;
  };
  for (const Case c : {Case{"run ends with its result", false, true},
                       Case{"upload fails after the PDF was saved", true, true},
                       Case{"the desktop cannot open the folder", false, false}}) {
    SCOPED_TRACE(c.name);
    WindowFixture f;
    f.folder_opens = c.folder_opens;
    const auto downloads = f.folder.path() / "downloads";
    // The saved event comes between two status lines and before the possible failure. The offer to
    // open the folder must therefore follow from the event itself and not from a successful
    // result.
    f.script = [&](RunRequest& request, ScriptedRun&) -> AutomationResult {
      request.status(saved_line);
      automation::RunEvent saved{automation::RunEventKind::pdf_saved};
      saved.certified_pdf = downloads / "kalvor_document.pdf";
      request.report(saved);
      request.status("Σύνδεση στην υπηρεσία σχολών οδηγών…");
      if (c.fails_after_saving) throw automation::AutomationError("Η μεταφόρτωση απέτυχε.");
      return AutomationResult{nullptr, downloads / "kalvor_document.pdf", false,
                              DONE_MESSAGE.toStdString()};
    };
    KalvorHelperApp& w = f.open();
    // The button stays hidden until there is a folder to open, unlike the other buttons, which are
    // shown from the start and merely disabled.
    EXPECT_FALSE(w.open_folder_button()->isVisible());
    w.credentials_check()->setChecked(false);
    w.pdf_entry()->setText(QString::fromStdString(f.make_pdf().string()));
    w.start_button()->click();
    ASSERT_TRUE(wait_for_end(f));

    const QString folder_line =
        QStringLiteral("• Φάκελος του αρχείου: %1 (κουμπί «Άνοιγμα φακέλου»)\n")
            .arg(QString::fromStdString(downloads.string()));
    // Saved line and folder line are searched for as one piece, so nothing may come between them.
    // Later lines follow, so the end of the log would be the wrong place to look.
    EXPECT_TRUE(w.log()->toPlainText().contains(
        QStringLiteral("• ") + QString::fromStdString(saved_line) + '\n' + folder_line))
        << w.log()->toPlainText().toStdString();
    // The result names the same PDF as the event did, and the end of the run must not write the
    // folder line a second time.
    EXPECT_EQ(w.log()->toPlainText().count(folder_line), 1);
    EXPECT_TRUE(w.open_folder_button()->isVisible());
    EXPECT_TRUE(w.open_folder_button()->isEnabled());
    EXPECT_EQ(w.open_folder_button()->text(), QStringLiteral("Άνοιγμα φακέλου"));

    f.dialogs->calls.clear();
    w.open_folder_button()->click();
    // The folder asked for is the PDF's parent and not the PDF itself. It is recorded even in the
    // case where the desktop then fails to open it.
    EXPECT_EQ(f.opened_folders, std::vector<std::filesystem::path>{downloads});
    if (c.folder_opens) {
      EXPECT_TRUE(f.dialogs->calls.empty());
    } else {
      ASSERT_EQ(f.dialogs->kinds(), std::vector<std::string>{"error"});
      // The error box names the folder, so the user can still go there by hand.
      EXPECT_TRUE(f.dialogs->calls[0].text.contains(QString::fromStdString(downloads.string())));
    }
  }
}

TEST(WindowRun, NewRunReplacesTheHeldBrowserWithoutClosingIt) {
  WindowFixture f;
  auto first = std::make_shared<CountingWebDriver>();
  // Atomic because the script runs on worker threads. The first run sees 0 and returns a browser;
  // the second sees 1 and fails without one.
  std::atomic<int> run_number{0};
  f.script = [&, first](RunRequest&, ScriptedRun&) -> AutomationResult {
    if (run_number++ == 0) return done_result(first);
    throw automation::AutomationError("Δεύτερη εκτέλεση απέτυχε.");
  };
  KalvorHelperApp& w = f.open();
  w.credentials_check()->setChecked(false);
  w.pdf_entry()->setText(QString::fromStdString(f.make_pdf().string()));
  w.start_button()->click();
  ASSERT_TRUE(wait_for_end(f));
  EXPECT_EQ(w.driver(), first);

  f.dialogs->calls.clear();
  w.start_button()->click();
  EXPECT_FALSE(w.close_browser_button()->isEnabled()) << "Start disables it, browser held or not";
  ASSERT_TRUE(wait_for_end(f));
  // The second run ended with no browser, so the window no longer has a current one. The first has
  // moved to the earlier browsers, still running and not yet told to quit.
  EXPECT_EQ(w.driver(), nullptr);
  EXPECT_FALSE(w.close_browser_button()->isEnabled());
  EXPECT_EQ(first->quits.load(), 0);
  ASSERT_EQ(w.earlier_browsers().size(), 1u);

  // Left open for the user, the earlier browser is still Velmora's to end with the window.
  w.close();
  EXPECT_TRUE(wait_until([&] { return first->quits.load() == 1; }));
}

// Asks one prompt from the worker and hands back the answer.
struct PromptProbe {
  // The worker writes the answer and the test thread reads it, so both take the mutex. The
  // optional tells "never answered" apart from an answer that holds nothing, which is a valid
  // outcome for a cancelled prompt.
  std::mutex mutex;
  std::optional<PromptResponse> answer;
};

TEST(WindowPrompts, EveryKindIsAnsweredThroughTheQueueAndPump) {
  struct Case {
    const char* name;
    std::string kind;
    std::vector<PromptOption> options;
    std::string initial;
    std::function<void(ScriptedDialogs&)> script;
    std::vector<std::string> dialogs;  // kinds of the dialogs the prompt opened
    PromptResponse expected;
  };
  // Each option pairs the words shown with a value. The answer expected back is the value,
  // "practice", and not the Greek label.
  const std::vector<PromptOption> options = {{"Θεωρητικά μαθήματα", "theory"},
                                             {"Πρακτικά μαθήματα", "practice"}};
  // Cancelling is not the same for each kind. A cancelled choice or text gives std::monostate, but
  // a cancelled file gives an empty string. Text that the user emptied is also an empty string, so
  // a script can tell it from a cancel. An unknown kind still has to be answered, or the worker
  // would wait for ever.
  const Case cases[] = {
      {"yes",
       "yes_no",
       {},
       "",
       [](ScriptedDialogs& d) { d.yes_no_answers = {true}; },
       {"yes_no"},
       true},
      {"no",
       "yes_no",
       {},
       "",
       [](ScriptedDialogs& d) { d.yes_no_answers = {false}; },
       {"yes_no"},
       false},
      {"choice made",
       "choice",
       options,
       "",
       [](ScriptedDialogs& d) { d.choice_answers = {std::string("practice")}; },
       {"choice"},
       std::string("practice")},
      {"choice cancelled",
       "choice",
       options,
       "",
       [](ScriptedDialogs& d) { d.choice_answers = {std::nullopt}; },
       {"choice"},
       std::monostate{}},
      {"text entered, not trimmed",
       "text",
       {},
       "ΠΑΠΑΔΟΠΟΥΛΟΣ",
       [](ScriptedDialogs& d) { d.text_answers = {QStringLiteral(" Παπαδόπουλος ")}; },
       {"text"},
       std::string(" Παπαδόπουλος ")},
      {"text emptied is empty text, not nothing",
       "text",
       {},
       "x",
       [](ScriptedDialogs& d) { d.text_answers = {QString()}; },
       {"text"},
       std::string()},
      {"text cancelled",
       "text",
       {},
       "x",
       [](ScriptedDialogs& d) { d.text_answers = {std::nullopt}; },
       {"text"},
       std::monostate{}},
      {"file chosen",
       "file",
       {},
       "",
       [](ScriptedDialogs& d) { d.file_answers = {QStringLiteral("/tmp/βεβαίωση.pdf")}; },
       {"information", "file"},
       std::string("/tmp/βεβαίωση.pdf")},
      {"file cancelled is empty text",
       "file",
       {},
       "",
       [](ScriptedDialogs& d) { d.file_answers = {std::nullopt}; },
       {"information", "file"},
       std::string()},
      {"unknown kind gets no dialog",
       "colour",
       {},
       "",
       [](ScriptedDialogs&) {},
       {},
       std::monostate{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowFixture f;
    // The answers are lined up before the run starts, so they are ready whenever the pump opens
    // the dialog.
    c.script(*f.dialogs);
    auto probe = std::make_shared<PromptProbe>();
    f.script = [&c, probe](RunRequest& request, ScriptedRun&) {
      UiPrompt prompt(c.kind, "Τίτλος ερώτησης", "Ερώτηση;", c.options, c.initial);
      PromptResponse answer = request.prompt(prompt);
      // By the time prompt() returns on the worker, the prompt must be marked as completed,
      // whether a dialog answered it or none was opened.
      EXPECT_TRUE(prompt.completed.is_set());
      std::lock_guard lock(probe->mutex);
      probe->answer = answer;
      return done_result(nullptr);
    };
    KalvorHelperApp& w = f.open();
    w.credentials_check()->setChecked(false);
    w.pdf_entry()->setText(QString::fromStdString(f.make_pdf().string()));
    w.start_button()->click();
    ASSERT_TRUE(wait_for_end(f));

    {
      std::lock_guard lock(probe->mutex);
      ASSERT_TRUE(probe->answer.has_value());
      EXPECT_EQ(*probe->answer, c.expected);
    }
    std::vector<std::string> kinds = f.dialogs->kinds();
    // Stops the test here if no dialog was recorded, since pop_back() on an empty vector is
    // undefined.
    ASSERT_FALSE(kinds.empty());
    kinds.pop_back();  // the completion box
    EXPECT_EQ(kinds, c.dialogs);
    // Only the last entry was removed, so index i names the same dialog in kinds and in calls, and
    // the completion box stays out of these checks.
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      const auto& call = f.dialogs->calls[i];
      EXPECT_EQ(call.title, QStringLiteral("Τίτλος ερώτησης"));
      EXPECT_TRUE(call.owner_on_top) << "the window stays on top while the dialog is open";
      if (call.kind == "text") {
        EXPECT_EQ(call.initial, QString::fromStdString(c.initial));
      }
      if (call.kind == "file") {
        // For a file prompt the question appears in the information box that comes first. The text
        // recorded for the file dialog is the downloads folder.
        EXPECT_EQ(call.text, QString::fromStdString((f.folder.path() / "downloads").string()));
        EXPECT_EQ(call.filters, (QStringList{QStringLiteral("Αρχεία PDF (*.pdf)"),
                                             QStringLiteral("Όλα τα αρχεία (*)")}));
      } else {
        EXPECT_EQ(call.text, QStringLiteral("Ερώτηση;"));
      }
    }
    EXPECT_FALSE(w.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  }
}

// The worker sends its lines and the prompt one after another. The dialog must not open over a
// window that still shows an older line, or the user would answer without seeing what the run had
// reached.
TEST(WindowPrompts, StatusLinesBeforeAPromptArePaintedFirstAndLaterOnesFollowIt) {
  WindowFixture f;
  f.dialogs->yes_no_answers = {true};
  f.script = [](RunRequest& request, ScriptedRun&) {
    request.status("Πρώτη γραμμή…");
    request.status("Δεύτερη γραμμή…");
    request.status("Τρίτη γραμμή…");
    UiPrompt prompt("yes_no", "Μεταφόρτωση", "Να γίνει μεταφόρτωση;");
    request.prompt(prompt);
    request.status("Μετά την απάντηση…");
    return done_result(nullptr);
  };
  KalvorHelperApp& w = f.open();
  w.credentials_check()->setChecked(false);
  w.pdf_entry()->setText(QString::fromStdString(f.make_pdf().string()));
  w.start_button()->click();
  ASSERT_TRUE(wait_for_end(f));

  ASSERT_EQ(f.dialogs->kinds(), (std::vector<std::string>{"yes_no", "information"}));
  const auto& asked = f.dialogs->calls[0];
  // Recorded when the dialog opened, so it shows what the window displayed at that moment and not
  // what it displays after the run.
  EXPECT_EQ(asked.owner_status, QStringLiteral("Τρίτη γραμμή…"));
  EXPECT_TRUE(asked.owner_log.endsWith(
      QStringLiteral("• Πρώτη γραμμή…\n• Δεύτερη γραμμή…\n• Τρίτη γραμμή…\n")));
  // The two lines stand directly one after the other, so asking and answering a prompt leaves no
  // line of its own in the log.
  EXPECT_TRUE(
      w.log()->toPlainText().endsWith(QStringLiteral("• Τρίτη γραμμή…\n• Μετά την απάντηση…\n")));
  EXPECT_EQ(w.status_text(), QStringLiteral("Μετά την απάντηση…"));
}

TEST(WindowPrompts, MinimisedWindowIsRestoredAndItsStayOnTopStateComesBack) {
  // Both states are needed. A window that just cleared the flag after each dialog would pass the
  // ordinary case and lose the setting of a window that was already on top.
  for (const bool on_top_before : {false, true}) {
    SCOPED_TRACE(on_top_before ? "window already on top" : "ordinary window");
    WindowFixture f;
    f.dialogs->yes_no_answers = {true};
    f.script = [](RunRequest& request, ScriptedRun&) {
      UiPrompt prompt("yes_no", "Ερώτηση", "Συνέχεια;");
      request.prompt(prompt);
      return done_result(nullptr);
    };
    KalvorHelperApp& w = f.open();
    if (on_top_before) {
      // Qt hides a window when its flags change, so it has to be shown again.
      w.setWindowFlag(Qt::WindowStaysOnTopHint, true);
      w.show();
    }
    w.credentials_check()->setChecked(false);
    w.pdf_entry()->setText(QString::fromStdString(f.make_pdf().string()));
    w.start_button()->click();
    // Minimised before the event loop turns again, so the pump meets the prompt with the window
    // already down. The assertion after it makes sure that the platform really did minimise it.
    w.showMinimized();
    ASSERT_TRUE(w.isMinimized());
    ASSERT_TRUE(wait_for_end(f));

    ASSERT_EQ(f.dialogs->kinds(), (std::vector<std::string>{"yes_no", "information"}));
    EXPECT_FALSE(f.dialogs->calls[0].owner_minimized);
    EXPECT_TRUE(f.dialogs->calls[0].owner_on_top);
    EXPECT_EQ(w.windowFlags().testFlag(Qt::WindowStaysOnTopHint), on_top_before);
    // Putting the flag back changes the window flags again, which hides the window in Qt, so being
    // visible here means that it was shown once more afterwards.
    EXPECT_TRUE(w.isVisible());
  }
}

TEST(WindowPrompts, ADialogThatFailsStillCompletesThePromptAndThePumpGoesOn) {
  WindowFixture f;
  // Applies to each dialog of this test, so the prompt and the completion box both fail. The wait
  // below still works because the calls are recorded although opening them throws.
  f.dialogs->throw_on_open = true;
  auto probe = std::make_shared<PromptProbe>();
  f.script = [probe](RunRequest& request, ScriptedRun&) {
    UiPrompt prompt("yes_no", "Ερώτηση", "Συνέχεια;");
    PromptResponse answer = request.prompt(prompt);
    std::lock_guard lock(probe->mutex);
    probe->answer = answer;
    return done_result(nullptr);
  };
  KalvorHelperApp& w = f.open();
  w.credentials_check()->setChecked(false);
  w.pdf_entry()->setText(QString::fromStdString(f.make_pdf().string()));
  w.start_button()->click();
  ASSERT_TRUE(wait_for_end(f));  // the completion box fails too; the pump survives it
  // The box's title can be recorded before the window has finished ending the run, so the end
  // itself is waited for separately.
  ASSERT_TRUE(wait_until([&] { return !w.run_active(); }));

  std::lock_guard lock(probe->mutex);
  ASSERT_TRUE(probe->answer.has_value());
  // A dialog that fails counts as no answer, the same value as a cancelled choice. The worker gets
  // a reply and does not hang.
  EXPECT_EQ(*probe->answer, PromptResponse{});
  EXPECT_TRUE(w.start_button()->isEnabled());
  // The window was raised for the prompt. The flag must be taken back when the dialog throws as
  // well, not just when it returns normally.
  EXPECT_FALSE(w.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST(WindowClose, ClosingDuringARunReleasesAWorkerWaitingForAnAnswer) {
  WindowFixture f;
  // The script captures these locals by reference and runs on the worker, so they must outlive it.
  // The waits at the end of the test see to that.
  std::atomic<bool> asking{false};
  std::promise<PromptResponse> answered;
  std::future<PromptResponse> answer = answered.get_future();
  f.script = [&](RunRequest& request, ScriptedRun&) {
    UiPrompt prompt("yes_no", "Ερώτηση", "Συνέχεια;");
    asking = true;
    answered.set_value(request.prompt(prompt));
    return done_result(nullptr);
  };
  // The pump never gets to the prompt: the window goes while the worker waits.
  KalvorHelperApp& w = f.open(/*pump_interval_ms=*/600000);
  w.credentials_check()->setChecked(false);
  w.pdf_entry()->setText(QString::fromStdString(f.make_pdf().string()));
  w.start_button()->click();
  // The flag is set just before prompt() is called, so the window may close shortly before or
  // after the prompt is queued, and the worker must be released either way. The pump's interval of
  // 600000 ms is ten minutes, so no dialog can answer first.
  ASSERT_TRUE(wait_until([&] { return asking.load(); }));

  w.close();
  // Destroys the window while the worker may still be finishing, so the release must not depend on
  // the window still being there.
  f.window.reset();

  // A bounded wait turns a worker that was never released into a failed test. Calling get()
  // straight away would block for ever.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(answer.get(), PromptResponse{});
  EXPECT_TRUE(wait_until([] { return running_workers() == 0; }));
}

TEST(WindowClose, ClosingTheWindowClosesTheBrowserItHolds) {
  WindowFixture f;
  auto browser = std::make_shared<CountingWebDriver>();
  f.script = [browser](RunRequest&, ScriptedRun&) { return done_result(browser); };
  KalvorHelperApp& w = f.open();
  w.credentials_check()->setChecked(false);
  w.pdf_entry()->setText(QString::fromStdString(f.make_pdf().string()));
  w.start_button()->click();
  ASSERT_TRUE(wait_for_end(f));

  w.close();
  // The window lets go of the browser during close() itself, while the quit may follow a little
  // later and is therefore waited for.
  EXPECT_EQ(w.driver(), nullptr);
  EXPECT_TRUE(wait_until([&] { return browser->quits.load() == 1; }));
  f.window.reset();
  // Closing and then destroying the window must not quit the same browser twice.
  EXPECT_EQ(browser->quits.load(), 1);
}

TEST(WindowCredentials, DeleteAsksFirstThenEmptiesTheBoxesOrReportsTheFailure) {
  struct Case {
    const char* name;
    bool answer;
    bool block_removal;
    bool deleted;
  };
  const Case cases[] = {
      {"answered no", false, false, false},
      {"answered yes", true, false, true},
      {"removal fails", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowFixture f;
    // Saved before open(), because the window must find the file when it starts for the delete
    // button to be enabled.
    f.store->save("user", "pass");
    KalvorHelperApp& w = f.open();
    ASSERT_TRUE(w.delete_credentials_button()->isEnabled());
    if (c.block_removal) {
      // A non-empty folder where the file was: it cannot be removed.
      std::filesystem::remove(f.store->path());
      std::filesystem::create_directory(f.store->path());
      // The file inside is what makes the removal fail, since std::filesystem::remove deletes an
      // empty folder without complaint.
      std::ofstream(f.store->path() / "inside") << "x";
    }
    f.dialogs->yes_no_answers = {c.answer};
    // Taken after the blocking step and before the click, so it serves both cases that must change
    // nothing: the refused question and the failed removal.
    const Snapshot before(w);

    w.delete_credentials_button()->click();

    ASSERT_GE(f.dialogs->calls.size(), 1u);
    EXPECT_EQ(f.dialogs->calls[0].kind, "yes_no");
    EXPECT_EQ(f.dialogs->calls[0].title, QStringLiteral("Διαγραφή κωδικών"));
    EXPECT_EQ(f.dialogs->calls[0].text,
              QStringLiteral(
                  "Να διαγραφούν οι αποθηκευμένοι κωδικοί Taxisnet από αυτόν τον υπολογιστή;"));
    if (c.deleted) {
      EXPECT_EQ(f.dialogs->calls.size(), 1u);
      EXPECT_FALSE(f.store->has_saved());
      EXPECT_EQ(w.username_entry()->text(), QString());
      EXPECT_EQ(w.password_entry()->text(), QString());
      EXPECT_FALSE(w.delete_credentials_button()->isEnabled());
      EXPECT_EQ(w.status_text(), QStringLiteral("Οι αποθηκευμένοι κωδικοί διαγράφηκαν."));
      EXPECT_TRUE(w.log()->toPlainText().endsWith(
          QStringLiteral("• Διαγράφηκαν οι αποθηκευμένοι κωδικοί Taxisnet.\n")));
    } else {
      // After a failed removal the boxes keep their contents and delete stays enabled, so the user
      // can try again. Emptying them first would suggest that the credentials were gone.
      EXPECT_TRUE(Snapshot(w) == before);
      if (c.block_removal) {
        ASSERT_EQ(f.dialogs->calls.size(), 2u);
        EXPECT_EQ(f.dialogs->calls[1].kind, "error");
        EXPECT_EQ(f.dialogs->calls[1].title, QStringLiteral("Αποτυχία διαγραφής"));
        EXPECT_EQ(f.dialogs->calls[1].text, QString::fromUtf8(credentials::MESSAGE_DELETE_FAILED));
      } else {
        EXPECT_EQ(f.dialogs->calls.size(), 1u);
        EXPECT_TRUE(f.store->has_saved());
      }
    }
  }
}

TEST(WindowForm, FillInBoxEnablesTheCredentialControlsAndKeepsTheirContents) {
  WindowFixture f;
  f.store->save("user", "pass");
  KalvorHelperApp& w = f.open();

  // click() flips the box as a user would, here from ticked to unticked, and the second click
  // below turns it back.
  w.credentials_check()->click();
  EXPECT_FALSE(w.username_entry()->isEnabled());
  EXPECT_FALSE(w.password_entry()->isEnabled());
  EXPECT_FALSE(w.remember_credentials_check()->isEnabled());
  // Delete depends on whether something is saved and not on the fill-in box, so it stays on while
  // the other credential controls go off.
  EXPECT_TRUE(w.delete_credentials_button()->isEnabled());
  EXPECT_EQ(w.username_entry()->text(), QStringLiteral("user"));
  EXPECT_EQ(w.password_entry()->text(), QStringLiteral("pass"));

  w.credentials_check()->click();
  EXPECT_TRUE(w.username_entry()->isEnabled());
  EXPECT_TRUE(w.password_entry()->isEnabled());
  EXPECT_TRUE(w.remember_credentials_check()->isEnabled());
}

TEST(WindowForm, ChoosingThePdfFillsTheBoxUnlessCancelled) {
  WindowFixture f;
  // Used up in order: the first click on the button gets a path and the second a cancelled dialog,
  // which must leave the earlier path in the box.
  f.dialogs->file_answers = {QStringLiteral("/tmp/a b/δήλωση.pdf"), std::nullopt};
  KalvorHelperApp& w = f.open();

  w.choose_pdf_button()->click();
  EXPECT_EQ(w.pdf_entry()->text(), QStringLiteral("/tmp/a b/δήλωση.pdf"));
  w.choose_pdf_button()->click();
  EXPECT_EQ(w.pdf_entry()->text(), QStringLiteral("/tmp/a b/δήλωση.pdf"));

  // Two calls show that the second click really opened a dialog. Otherwise the unchanged path
  // above could also come from a click that did nothing.
  ASSERT_EQ(f.dialogs->calls.size(), 2u);
  EXPECT_EQ(f.dialogs->calls[0].title, QStringLiteral("Επιλέξτε το PDF για βεβαίωση"));
  EXPECT_EQ(f.dialogs->calls[0].filters, (QStringList{QStringLiteral("Αρχεία PDF (*.pdf)"),
                                                      QStringLiteral("Όλα τα αρχεία (*)")}));
}

}  // namespace
}  // namespace velmora::app::testing
