// The window's run journal: one row per run written from the run's typed events, a run cut
// short found as interrupted at the next start, and a journal that cannot be used or written
// costing one log line and never the run.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>

#include "app/history_view.h"
#include "automation/automation_error.h"
#include "journal/errors.h"
#include "window_test_support.h"

namespace velmora::app::testing {
namespace {

using automation::AutomationResult;
using automation::RunEvent;
using automation::RunEventKind;
using automation::RunStage;
using journal::Outcome;

// Kept non-ASCII so that the search of the journal file at the end of the first test looks for a
// distinctive UTF-8 byte sequence.
const std::string PASSWORD = "μυστικό-42";
// Used in three ways: as the message of a typed failed event, as the text of the thrown
// AutomationError, and as an old failure left on an earlier row. The row must show the same text
// whether it came by event or by exception.
const std::string FAILURE = "Δεν βρέθηκε το κουμπί «Προσθήκη αρχείου».";

// A run is over when its closing box, with one of these two titles, has been recorded. The whole
// call list is scanned, so a box from a previous run in the same fixture would satisfy it at once;
// use it for one run per fixture. It gives false when wait_until does.
bool run_ended(WindowFixture& f) {
  return wait_until([&] {
    for (const auto& call : f.dialogs->calls) {
      if (call.title == QStringLiteral("Έτοιμο") ||
          call.title == QStringLiteral("Η διαδικασία σταμάτησε"))
        return true;
    }
    return false;
  });
}

// Fills the window as a clerk would and clicks Start, then returns while the run is still going on
// the worker thread. Callers wait afterwards, with run_ended or a check of their own on the
// journal.
void start_run(WindowFixture& f, const std::filesystem::path& pdf) {
  KalvorHelperApp& w = *f.window;
  w.pdf_entry()->setText(QString::fromStdString(pdf.string()));
  w.username_entry()->setText(QStringLiteral("clerk"));
  w.password_entry()->setText(QString::fromStdString(PASSWORD));
  w.remember_credentials_check()->setChecked(false);
  w.start_button()->click();
}

// A failed query is thrown as an exception carrying the journal's detail, so that it fails the
// test with its reason and is not mistaken for an empty journal.
std::vector<journal::RunRecord> rows(const journal::Journal& journal) {
  journal::Result<std::vector<journal::RunRecord>> found = journal.query();
  if (!found) throw std::runtime_error(found.error().detail);
  return std::move(found).value();
}

// Names the kind and leaves the other fields at their defaults, for the caller to fill in what its
// case needs.
RunEvent event(RunEventKind kind) { return RunEvent{kind}; }

// A scripted run that reports `events` in order and then ends as told.
ScriptedRun::Script reporting(std::vector<RunEvent> events, bool throws,
                              std::filesystem::path certified) {
  // Captures by value because the script runs after this function has returned, so it must own its
  // copies of the events and the path.
  return [=](RunRequest& request, ScriptedRun&) -> AutomationResult {
    // Each event is copied because the captured vector is const inside this lambda, and because
    // the events are built before the fixture's PDF exists: the declaration's path can be stamped
    // on them only here.
    for (RunEvent e : events) {
      e.declaration = request.pdf_path;
      // The browser travels on the event that begins a declaration's story. For a declaration left
      // untouched, not_started is the sole event, so it has to bring the browser that the row is
      // checked for.
      if (e.kind == RunEventKind::started || e.kind == RunEventKind::not_started)
        e.browser = request.browser_name;
      if (e.kind == RunEventKind::pdf_saved) e.certified_pdf = certified;
      request.report(e);
    }
    // Thrown after the events, as when a real step fails. With a typed failed event before it, the
    // row must keep that event's stage and still be one row; with only started before it, this
    // exception is the sole source of the message.
    if (throws) throw automation::AutomationError(FAILURE);
    // The same result is returned whether the case expects certified only, declined, uploaded or
    // stopped, so the outcome in the row has to come from the reported events.
    return AutomationResult{nullptr, certified, false, "Τέλος."};
  };
}

// Runs each case through a real window with a scripted run, waits for the closing box, then reads
// the journal through the window and compares the single row with the case. The events shared by
// several cases are built first and copied into the table.
TEST(WindowJournal, EachWayARunEndsLeavesOneRowWithItsOutcome) {
  RunEvent type = event(RunEventKind::declaration_type);
  // Types and sources travel in events as plain strings. The row is expected to hold them as enum
  // values: "practice" as DeclarationType::practice and "ocr" as IdentitySource::ocr.
  type.declaration_type = "practice";
  RunEvent identity = event(RunEventKind::identity_confirmed);
  identity.surname = "ΠΑΠΑΔΟΠΟΥΛΟΣ";
  identity.tax_number = "123456789";
  identity.identity_source = "ocr";
  RunEvent target = event(RunEventKind::upload_target);
  target.record_url = "http://127.0.0.1:9/driving-school/candidates/7";
  target.attachment_type = "Δήλωση πρακτικών μαθημάτων";
  RunEvent failed = event(RunEventKind::failed);
  // The stage is an enum here but is stored as the text the clerk reads: file_upload is expected
  // in the row as «Μεταφόρτωση αρχείου», and candidate_search below as «Αναζήτηση μαθητή».
  failed.stage = RunStage::file_upload;
  failed.message = FAILURE;
  const RunEvent started = event(RunEventKind::started);
  const RunEvent saved = event(RunEventKind::pdf_saved);
  RunEvent stopped_by_user = event(RunEventKind::stopped);
  stopped_by_user.stage = RunStage::candidate_search;
  stopped_by_user.message = automation::STOPPED_BY_USER_MESSAGE;
  RunEvent not_started = event(RunEventKind::not_started);
  not_started.message = automation::NOT_STARTED_STOPPED_MESSAGE;

  struct Case {
    const char* name;
    std::vector<RunEvent> events;
    bool throws;
    Outcome outcome;
    // Whether the row should hold the certified PDF's path and hash. It also separates the two
    // failed cases, since the one without a certified PDF never reported an identity either.
    bool certified;
    std::string stage;
    std::string message;
  };
  const Case cases[] = {
      {"certified, no upload asked",
       {started, saved},
       false,
       Outcome::certified_only,
       true,
       "",
       ""},
      {"upload declined",
       {started, saved, event(RunEventKind::upload_declined)},
       false,
       Outcome::upload_declined,
       true,
       "",
       ""},
      {"uploaded",
       {started, saved, type, identity, target, event(RunEventKind::uploaded)},
       false,
       Outcome::uploaded,
       true,
       "",
       ""},
      {"stopped at a question",
       {started, saved, type, event(RunEventKind::stopped)},
       false,
       Outcome::stopped,
       true,
       "",
       ""},
      {"failed in the upload",
       {started, saved, type, identity, target, failed},
       true,
       Outcome::failed,
       true,
       "Μεταφόρτωση αρχείου",
       FAILURE},
      // A run that ended without saying how: the window's end closes the row.
      {"failed with no typed end", {started}, true, Outcome::failed, false, "", FAILURE},
      // «Διακοπή» in a queue: where it stopped, and why.
      {"stopped by «Διακοπή»",
       {started, saved, stopped_by_user},
       false,
       Outcome::stopped,
       true,
       "Αναζήτηση μαθητή",
       automation::STOPPED_BY_USER_MESSAGE},
      // A queue's declaration left untouched still has its row, saying why.
      {"not started in a queue",
       {not_started},
       false,
       Outcome::stopped,
       false,
       "",
       automation::NOT_STARTED_STOPPED_MESSAGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture per case gives it its own folder and journal, which is why exactly one row is
    // expected every time.
    WindowFixture f;
    const std::filesystem::path certified = f.folder.path() / "downloads" / "kalvor_document.pdf";
    std::filesystem::create_directories(certified.parent_path());
    // The file has to exist with content because the script reports only its path, while the row
    // is expected to hold a SHA-256 as well.
    std::ofstream(certified, std::ios::binary) << "%PDF-1.7\n%certified\n";
    f.script = reporting(c.events, c.throws, certified);
    KalvorHelperApp& w = f.open();
    // The journal pointer is null when the journal could not be used, so this stops the case
    // before the pointer is dereferenced further down.
    ASSERT_NE(w.journal(), nullptr);
    // The choice is followed all the way: from the combo box into the request's browser name, from
    // there onto the event, and into the row as Browser::chrome.
    w.browser_combo()->setCurrentText(QStringLiteral("Chrome"));
    const std::filesystem::path pdf = f.make_pdf("δήλωση.pdf");
    start_run(f, pdf);
    ASSERT_TRUE(run_ended(f));

    const std::vector<journal::RunRecord> found = rows(*w.journal());
    ASSERT_EQ(found.size(), 1u);
    const journal::RunRecord& row = found[0];
    EXPECT_EQ(row.outcome, c.outcome);
    EXPECT_TRUE(row.ended_at.has_value());
    EXPECT_EQ(row.declaration_name, "δήλωση.pdf");
    EXPECT_EQ(row.browser, journal::Browser::chrome);
    EXPECT_EQ(row.failure_stage, c.stage);
    EXPECT_EQ(row.failure_message, c.message);
    EXPECT_EQ(row.certified_path, c.certified ? certified.string() : std::string());
    // A SHA-256 is 32 bytes, written as 64 hexadecimal digits. Without a certified PDF the column
    // stays empty.
    EXPECT_EQ(row.certified_sha256.size(), c.certified ? 64u : 0u);
    // Narrows the check to the cases whose script reported type, identity and target: the uploaded
    // one and the failure during the upload. The failure that reported only started is left out by
    // its certified flag.
    if (c.outcome == Outcome::uploaded || c.outcome == Outcome::failed) {
      if (c.certified) {
        EXPECT_EQ(row.surname, "ΠΑΠΑΔΟΠΟΥΛΟΣ");
        EXPECT_EQ(row.tax_number, "123456789");
        EXPECT_EQ(row.identity_source, journal::IdentitySource::ocr);
        EXPECT_EQ(row.declaration_type, journal::DeclarationType::practice);
        EXPECT_EQ(row.record_url, target.record_url);
        EXPECT_EQ(row.attachment_type, target.attachment_type);
      }
    }
    // Nothing typed into the password box reaches the file.
    f.window.reset();
    std::ifstream file(f.journal_path, std::ios::binary);
    // The empty braces make the end-of-stream iterator, so the whole file is read as raw bytes.
    // Searching the bytes covers every column at once, not just those the row type exposes.
    const std::string bytes{std::istreambuf_iterator<char>(file), {}};
    EXPECT_EQ(bytes.find(PASSWORD), std::string::npos);
  }
}

// Holds a scripted run open, destroys the window around it and opens a second window on the same
// fixture. The second start must find the row still marked as running, turn it into interrupted
// and say so once in the log.
TEST(WindowJournal, ARunCutShortIsFoundInterruptedAtTheNextStart) {
  WindowFixture f;
  std::promise<void> release;
  // A shared_future can be copied, so the script keeps its own copy and does not depend on this
  // test's locals. If an assertion ends the test early, destroying the promise also wakes the
  // waiting worker.
  std::shared_future<void> released = release.get_future().share();
  f.script = [released](RunRequest& request, ScriptedRun&) -> AutomationResult {
    RunEvent started{RunEventKind::started};
    started.declaration = request.pdf_path;
    request.report(started);
    released.wait();
    return AutomationResult{nullptr, {}, false, "Τέλος."};
  };
  KalvorHelperApp& first = f.open();
  start_run(f, f.make_pdf());
  // The started event is reported from the worker, so the row appears some time after the click.
  // Closing the window earlier could leave no running row for the next start to find. The size is
  // checked first so that an empty journal is never indexed.
  ASSERT_TRUE(wait_until([&] {
    const auto found = rows(*first.journal());
    return found.size() == 1 && found[0].outcome == Outcome::running;
  }));
  // The program ends while the run is under way.
  f.window.reset();

  // The fixture keeps its folder and journal path, so this window opens the file the first one
  // left. The reference called first is dangling by now.
  KalvorHelperApp& second = f.open();
  ASSERT_NE(second.journal(), nullptr);
  const auto found = rows(*second.journal());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].outcome, Outcome::interrupted);
  EXPECT_EQ(second.log()->toPlainText().count(QStringLiteral("διακόπηκαν")), 1);

  // The worker is released only after the second window has been checked, so the run could not
  // have ended by itself meanwhile. Waiting for the count to reach zero keeps the thread from
  // running on into the next test.
  release.set_value();
  EXPECT_TRUE(wait_until([] { return running_workers() == 0; }));
}

// Puts something unusable at the journal's path before the window opens, then makes a normal run.
// The start must log one line and the run must still end well, with or without a journal behind
// it.
TEST(WindowJournal, AJournalThatCannotBeUsedCostsOneLogLineAndNotTheRun) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> prepare;
    // The exact message expected in the log, or null where only the number of lines is checked.
    const char* line;
    // Whether the window should still have a journal after the start. The damaged file is the case
    // where it should, and there the run must leave its row as usual.
    bool history_kept;
  };
  const Case cases[] = {
      {"the path is a folder",
       [](const std::filesystem::path& path) { std::filesystem::create_directories(path); },
       journal::MESSAGE_CANNOT_OPEN, false},
      {"a newer Velmora wrote it",
       [](const std::filesystem::path& path) {
         // sqlite3_open creates a missing file but not its missing folders.
         std::filesystem::create_directories(path.parent_path());
         sqlite3* db = nullptr;
         sqlite3_open(path.c_str(), &db);
         // user_version is an integer in the database header that SQLite leaves to the
         // application. Setting it makes SQLite write a valid database file, so this case is
         // refused for its version and not for its contents.
         sqlite3_exec(db, "PRAGMA user_version = 999", nullptr, nullptr, nullptr);
         sqlite3_close(db);
       },
       journal::MESSAGE_NEWER_VERSION, false},
      {"damaged",
       [](const std::filesystem::path& path) {
         std::filesystem::create_directories(path.parent_path());
         // The same byte repeated cannot match the header text that every SQLite database begins
         // with, so SQLite does not accept the file as a database.
         std::ofstream(path, std::ios::binary) << std::string(8192, '\x5a');
       },
       nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowFixture f;
    // Must come before open, since the window opens its journal at the start.
    c.prepare(f.journal_path);
    const std::filesystem::path certified = f.folder.path() / "kalvor_document.pdf";
    std::ofstream(certified, std::ios::binary) << "%PDF-1.7\n";
    f.script = reporting({event(RunEventKind::started), event(RunEventKind::pdf_saved),
                          event(RunEventKind::upload_declined)},
                         false, certified);
    KalvorHelperApp& w = f.open();
    const QString log_at_start = w.log()->toPlainText();
    // Log lines are counted by their bullet, so exactly one bullet means one line and nothing else
    // logged at the start.
    EXPECT_EQ(log_at_start.count(QStringLiteral("• ")), 1) << log_at_start.toStdString();
    if (c.line != nullptr) {
      EXPECT_TRUE(log_at_start.contains(QString::fromUtf8(c.line))) << log_at_start.toStdString();
    }
    EXPECT_EQ(w.journal() != nullptr, c.history_kept);

    start_run(f, f.make_pdf());
    ASSERT_TRUE(run_ended(f));
    // run_ended accepts the stopped title too, so this checks that the run ended with the good
    // one.
    EXPECT_EQ(f.dialogs->calls.back().title, QStringLiteral("Έτοιμο"));
    if (c.history_kept) {
      EXPECT_EQ(rows(*w.journal()).size(), 1u);
    }
  }
}

// Takes the database away after the window has opened it. The run reports its events while no
// write can succeed, and must still finish normally with one busy message in the log.
TEST(WindowJournal, WriteErrorsAreLoggedOnceAndTheRunGoesOn) {
  WindowFixture f;
  // Each blocked write waits this long before giving up. A short wait keeps the test quick, and it
  // has to be set before the window opens the journal with these options.
  f.journal_options.busy_timeout = std::chrono::milliseconds(10);
  const std::filesystem::path certified = f.folder.path() / "kalvor_document.pdf";
  std::ofstream(certified, std::ios::binary) << "%PDF-1.7\n";
  f.script = reporting({event(RunEventKind::started), event(RunEventKind::pdf_saved),
                        event(RunEventKind::upload_declined)},
                       false, certified);
  // The window opens before the lock is taken, so that the journal is usable at the start and it
  // is the later writes that fail.
  KalvorHelperApp& w = f.open();
  ASSERT_NE(w.journal(), nullptr);
  // Another program holds the file's write lock for the whole run.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(f.journal_path.c_str(), &other), SQLITE_OK);
  // EXCLUSIVE takes the lock at once. A plain BEGIN would wait for the first write and leave the
  // file open to the window until then.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

  start_run(f, f.make_pdf());
  ASSERT_TRUE(run_ended(f));
  EXPECT_EQ(f.dialogs->calls.back().title, QStringLiteral("Έτοιμο"));
  // The script reports three events while the lock is held, yet the message may appear only once.
  EXPECT_EQ(w.log()->toPlainText().count(QString::fromUtf8(journal::MESSAGE_BUSY)), 1)
      << w.log()->toPlainText().toStdString();

  // Nothing was written under the lock, so rolling back just ends the transaction before the
  // connection is closed.
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
}

// An upload only records its outcome on the row of the certification it uploads: from the
// history's row, or from a PDF picked in the window and marked as certified already.
TEST(WindowJournal, AnUploadOnlyGoesOnTheRowOfItsCertification) {
  struct Case {
    const char* name;
    bool from_history;
    // When true, the test seeds an earlier failed row for the certified PDF and expects that row
    // to be updated. When false, the journal is empty when the upload starts and a new row is
    // expected.
    bool known_to_the_journal;
  };
  for (const Case c : {Case{"from the history's row", true, true},
                       Case{"from a row cleared from the history meanwhile", true, false},
                       Case{"a certified PDF picked in the window", false, true},
                       Case{"a certified PDF the journal never saw", false, false}}) {
    SCOPED_TRACE(c.name);
    WindowFixture f;
    const std::filesystem::path certified = f.folder.path() / "kalvor_document.pdf";
    std::ofstream(certified, std::ios::binary) << "%PDF-1.7\n%certified earlier\n";
    std::vector<RunRequest> seen;
    std::mutex seen_mutex;
    f.script = [&](RunRequest& request, ScriptedRun&) -> AutomationResult {
      {
        std::lock_guard lock(seen_mutex);
        // Keeps the path and the upload_only flag and leaves the other fields empty. The values
        // are positional, so a field added to RunRequest has to be given its place here too.
        seen.push_back(
            RunRequest{request.pdf_path, {}, {}, false, request.upload_only, {}, {}, {}, {}});
      }
      RunEvent started{RunEventKind::started};
      started.upload_only = true;
      // In an upload alone no new PDF is made: the request's own PDF is reported as the certified
      // one, which ties the run to its certification.
      RunEvent saved{RunEventKind::pdf_saved};
      saved.certified_pdf = request.pdf_path;
      RunEvent type{RunEventKind::declaration_type};
      type.declaration_type = "theory";
      for (RunEvent e : {started, saved, type, RunEvent{RunEventKind::uploaded}}) {
        e.declaration = request.pdf_path;
        request.report(e);
      }
      return AutomationResult{nullptr, request.pdf_path, true, "Μεταφορτώθηκε."};
    };
    KalvorHelperApp& w = f.open();
    ASSERT_NE(w.journal(), nullptr);
    journal::RunId earlier = 0;
    if (c.known_to_the_journal) {
      journal::RunStart start;
      start.declaration_name = "δήλωση.pdf";
      start.declaration_sha256 = std::string(64, 'd');
      earlier = w.journal()->start_run(start).value();
      // Called on the certified PDF merely to obtain its hash, which is then recorded as the
      // certified hash. The row's declaration hash is 64 times 'd', so the row can be tied to this
      // PDF by its certified path or hash but not by its declaration.
      const journal::Result<journal::RunStart> described =
          journal::describe_declaration(certified, journal::Browser::chrome);
      ASSERT_TRUE(described.ok());
      ASSERT_TRUE(w.journal()
                      ->record_certified(earlier, certified.string(), described->declaration_sha256)
                      .ok());
      // Leaves a failure stage and message on the row, so that the empty message expected at the
      // end shows that a successful upload clears them.
      ASSERT_TRUE(
          w.journal()->finish(earlier, Outcome::failed, "Μεταφόρτωση αρχείου", FAILURE).ok());
    }
    // No username or password is typed in this test, so filling them in is switched off to let the
    // upload start without them.
    w.credentials_check()->setChecked(false);
    if (c.from_history) {
      if (!c.known_to_the_journal) {
        // A row that was shown, then cleared from the history before its upload started.
        journal::RunStart start;
        start.declaration_name = "δήλωση.pdf";
        const journal::RunId gone = w.journal()->start_run(start).value();
        ASSERT_TRUE(w.journal()->record_certified(gone, certified.string(), "").ok());
        ASSERT_TRUE(w.journal()->finish(gone, Outcome::upload_declined).ok());
        w.history_button()->click();
        w.history_view()->table()->selectRow(0);
        // Cleared behind the view's back: the selected row is still on screen and its button still
        // enabled, while the journal no longer has it. The upload must then get a new row.
        ASSERT_TRUE(w.journal()->clear().ok());
      } else {
        w.history_button()->click();
        w.history_view()->table()->selectRow(0);
      }
      ASSERT_TRUE(w.history_view()->upload_button()->isEnabled());
      w.history_view()->upload_button()->click();
    } else {
      w.pdf_entry()->setText(QString::fromStdString(certified.string()));
      w.already_certified_check()->setChecked(true);
      w.start_button()->click();
    }
    ASSERT_TRUE(run_ended(f));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].upload_only);
    // An upload alone is handed the resolved path, which can differ from the test's own when the
    // temporary folder is reached through a symbolic link.
    EXPECT_EQ(seen[0].pdf_path, std::filesystem::canonical(certified));

    const std::vector<journal::RunRecord> found = rows(*w.journal());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].outcome, Outcome::uploaded);
    EXPECT_EQ(found[0].declaration_type, journal::DeclarationType::theory);
    EXPECT_EQ(found[0].certified_sha256.size(), 64u);
    // A known certification keeps its row, so the id and the original declaration's name survive.
    // An unknown one has only the certified PDF to go by, so the new row is named after that file.
    if (c.known_to_the_journal) {
      EXPECT_EQ(found[0].id, earlier);
      EXPECT_EQ(found[0].declaration_name, "δήλωση.pdf");
      EXPECT_EQ(found[0].upload_attempts, 1);
      EXPECT_EQ(found[0].failure_message, "");
    } else {
      EXPECT_EQ(found[0].declaration_name, "kalvor_document.pdf");
    }
  }
}

// Start with a declaration the journal holds as certified asks first, naming when and what
// became of its upload, and offers the upload alone when that is what is missing.
TEST(WindowJournal, StartAsksBeforeCertifyingADeclarationAgain) {
  const QString when = QStringLiteral("14/03/2026 12:00");
  struct Case {
    const char* name;
    std::optional<Outcome> earlier;  // nothing: the journal never saw the declaration
    bool certified_file_kept;
    std::string expected_kind;  // the question's dialog, empty for none
    QString tail;
    // Index of the chosen button: 0 certifies again, 1 uploads alone, 2 cancels. No value stands
    // for the box being closed, which is expected to start nothing, like cancelling.
    std::optional<int> option_answer;
    bool yes_no_answer;
    std::optional<bool> runs_upload_only;  // nothing: no run starts
  };
  const Case cases[] = {
      {"never certified", std::nullopt, true, "", {}, {}, false, false},
      {"uploaded, certify again",
       Outcome::uploaded,
       true,
       "yes_no",
       QStringLiteral("και μεταφορτώθηκε στον μαθητή ΠΑΠΑΔΟΠΟΥΛΟΣ. Να βεβαιωθεί ξανά;"),
       {},
       true,
       false},
      {"uploaded, not again",
       Outcome::uploaded,
       true,
       "yes_no",
       QStringLiteral("και μεταφορτώθηκε στον μαθητή ΠΑΠΑΔΟΠΟΥΛΟΣ."),
       {},
       false,
       std::nullopt},
      {"declined, upload only", Outcome::upload_declined, true, "option",
       QStringLiteral("και επιλέχθηκε να μη μεταφορτωθεί στον μαθητή. Να βεβαιωθεί ξανά;"), 1,
       false, true},
      {"failed, certify again", Outcome::failed, true, "option",
       QStringLiteral("και η μεταφόρτωση στον μαθητή ΠΑΠΑΔΟΠΟΥΛΟΣ απέτυχε."), 0, false, false},
      {"interrupted, cancelled", Outcome::interrupted, true, "option",
       QStringLiteral("και το πρόγραμμα έκλεισε πριν γίνει η μεταφόρτωση στον μαθητή."), 2, false,
       std::nullopt},
      {"failed, box closed",
       Outcome::failed,
       true,
       "option",
       {},
       std::nullopt,
       false,
       std::nullopt},
      // Nothing left to upload alone: only "again or not".
      {"declined, certified file gone",
       Outcome::upload_declined,
       false,
       "yes_no",
       QStringLiteral("επιλέχθηκε να μη μεταφορτωθεί"),
       {},
       true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowFixture f;
    // Built in local time, so that the question can show 14/03/2026 12:00 in whatever time zone
    // the test runs. The fixed clock must be in the options before the window opens the journal.
    const journal::TimePoint noon(
        std::chrono::milliseconds(QDateTime(QDate(2026, 3, 14), QTime(12, 0)).toMSecsSinceEpoch()));
    f.journal_options.now = [noon] { return noon; };
    std::vector<std::pair<std::filesystem::path, bool>> seen;
    std::mutex seen_mutex;
    // Reports no events: this test looks only at whether a run starts, on which PDF and in which
    // mode.
    f.script = [&](RunRequest& request, ScriptedRun&) -> AutomationResult {
      std::lock_guard lock(seen_mutex);
      seen.emplace_back(request.pdf_path, request.upload_only);
      return AutomationResult{nullptr, {}, false, "Τέλος."};
    };
    KalvorHelperApp& w = f.open();
    const std::filesystem::path declaration = f.make_pdf("δήλωση.pdf");
    const std::filesystem::path certified = f.folder.path() / "kalvor_document.pdf";
    std::ofstream(certified, std::ios::binary) << "%PDF-1.7\n%certified\n";
    if (c.earlier) {
      // Describes the same file that Start is given later, so the seeded row carries what is
      // needed to recognise the declaration.
      const journal::Result<journal::RunStart> start =
          journal::describe_declaration(declaration, journal::Browser::chrome);
      const journal::RunId id = w.journal()->start_run(start.value()).value();
      // The recorded hash is not the file's real one, yet the upload alone is still offered in the
      // cases below. What they vary is whether the file is there.
      ASSERT_TRUE(w.journal()->record_certified(id, certified.string(), std::string(64, 'c')).ok());
      ASSERT_TRUE(
          w.journal()
              ->record_identity(id, "ΠΑΠΑΔΟΠΟΥΛΟΣ", "123456789", journal::IdentitySource::text)
              .ok());
      // An interrupted row is made by leaving it unfinished and then marking it, rather than by
      // finishing it with that outcome.
      if (*c.earlier == Outcome::interrupted) {
        ASSERT_TRUE(w.journal()->mark_interrupted_runs().ok());
      } else {
        ASSERT_TRUE(w.journal()->finish(id, *c.earlier).ok());
      }
    }
    // Removed after the row was written, so the journal still names a certified PDF that is gone
    // and the upload alone must not be offered.
    if (!c.certified_file_kept) std::filesystem::remove(certified);
    // Both kinds of answer are prepared although a case asks at most one question; the expected
    // kind is checked below.
    f.dialogs->option_answers = {c.option_answer};
    f.dialogs->yes_no_answers = {c.yes_no_answer};
    w.credentials_check()->setChecked(false);
    w.pdf_entry()->setText(QString::fromStdString(declaration.string()));
    w.start_button()->click();

    // Looked at before waiting for the run to end, because the closing box is recorded in the same
    // list. For the same reason the question is taken from the front.
    if (c.expected_kind.empty()) {
      EXPECT_TRUE(f.dialogs->calls.empty());
    } else {
      ASSERT_FALSE(f.dialogs->calls.empty());
      const ScriptedDialogs::Call& question = f.dialogs->calls.front();
      EXPECT_EQ(question.kind, c.expected_kind);
      EXPECT_TRUE(question.text.startsWith(
          QStringLiteral("Η δήλωση αυτή βεβαιώθηκε ήδη στις %1 ").arg(when)))
          << question.text.toStdString();
      EXPECT_TRUE(question.text.contains(c.tail)) << question.text.toStdString();
      EXPECT_TRUE(question.text.endsWith(QStringLiteral("Να βεβαιωθεί ξανά;")));
      if (c.expected_kind == "option") {
        // The scripted dialog records the button labels under filters. Their order gives meaning
        // to the answers 0, 1 and 2 in the table.
        EXPECT_EQ(question.filters,
                  (QStringList{QStringLiteral("Βεβαίωση ξανά"), QStringLiteral("Μόνο μεταφόρτωση"),
                               QStringLiteral("Άκυρο")}));
      }
    }
    // No run means no closing box, so run_ended would wait in vain. The window must be idle and
    // ready for another Start.
    if (!c.runs_upload_only) {
      EXPECT_FALSE(w.run_active());
      EXPECT_EQ(f.runs->count(), 0u);
      EXPECT_TRUE(w.start_button()->isEnabled());
      continue;
    }
    ASSERT_TRUE(run_ended(f));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].second, *c.runs_upload_only);
    // Certifying again uses the declaration's path as it was typed, while the upload alone uses
    // the resolved path of the recorded certified PDF.
    EXPECT_EQ(seen[0].first,
              *c.runs_upload_only ? std::filesystem::canonical(certified) : declaration);
  }
}

}  // namespace
}  // namespace velmora::app::testing
