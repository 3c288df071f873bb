// The queue in the window, on Qt's offscreen platform: several PDFs picked or dropped make a
// queue (one PDF still goes to the PDF box), each read off the interface thread and shown with
// what was read; Start refuses a queue that is not ready, runs one that is with the answers it
// holds, follows each declaration's outcome and progress, writes a journal row per declaration,
// and «Διακοπή» reaches the running queue.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "app/declaration_queue_model.h"
#include "app/queue_panel.h"
#include "window_test_support.h"

namespace velmora::app::testing {
namespace {

namespace fs = std::filesystem;
using automation::DeclarationOutcome;
using automation::RunEvent;
using automation::RunEventKind;

// What the reader finds in each file, by name; the scan reports an OCR line first.
pdf_identity::DeclarationReading reading_of(const fs::path& pdf,
                                            const pdf_identity::StatusCallback& status) {
  // The answer depends on the name alone, so the first test can call this again to work out what
  // each row should show. A name not listed here, such as a-text.pdf, gets the last reading.
  const std::string name = pdf.filename().string();
  if (name == "b-scan.pdf") {
    status("OCR σελίδας 1 από 1…");
    return {{"ΟΙΚΟΝΟΜΟΥ", "135792468", pdf_identity::SOURCE_OCR}, "practice"};
  }
  // An identity without a declaration type: this is the file that keeps a queue from being ready
  // until the type is set by hand.
  if (name == "c-nothing.pdf") return {{"ΚΑΡΑΛΗ", "987654324", pdf_identity::SOURCE_PDF_TEXT}, ""};
  return {{"ΠΑΠΑΔΟΠΟΥΛΟΣ", "123456783", pdf_identity::SOURCE_PDF_TEXT}, "theory"};
}

// A queue run whose body is the test's script, on the window's worker thread.
class ScriptedQueueRun final : public QueueRun {
 public:
  using Script = std::function<automation::QueueResult(QueueRequest&)>;
  ScriptedQueueRun(QueueRequest request, Script script)
      : request_(std::move(request)), script_(std::move(script)) {}
  // The script gets the run's own request by reference, so it can call its report and status
  // callbacks and watch its stop flag while it runs.
  automation::QueueResult run() override { return script_(request_); }
  // There is no browser behind a scripted run, so there is no driver to hand out.
  std::shared_ptr<webdriver::WebDriver> driver() const override { return nullptr; }

 private:
  QueueRequest request_;
  Script script_;
};

// The window fixture with both outside parts replaced: the PDF reader by reading_of, and the queue
// run by a script. It also records each request as it reaches the factory, so tests can compare
// what Start sent with what the queue showed.
struct QueueWindow : WindowFixture {
  std::mutex mutex;
  std::vector<QueueRequest> requests;  // as the factory saw them (credentials wiped after)
  // Passwords are recorded apart because they are cleared from the stored requests. This is how a
  // test sees that the factory really received one.
  std::vector<std::string> passwords_seen;
  ScriptedQueueRun::Script queue_script;

  QueueWindow() {
    declaration_reader = reading_of;
    // Captures this, so the fixture must stay where it was built. Called once for each queue run
    // that starts, which makes the size of requests the number of runs.
    queue_factory = [this](QueueRequest request) -> std::unique_ptr<QueueRun> {
      {
        std::lock_guard lock(mutex);
        passwords_seen.push_back(request.password);
        QueueRequest seen = request;
        seen.password.clear();
        requests.push_back(std::move(seen));
      }
      // The run takes a copy of the script as it is at this moment. A test must therefore set
      // queue_script before clicking Start, and can replace it between two runs.
      return std::make_unique<ScriptedQueueRun>(std::move(request), queue_script);
    };
  }

  // Start refuses a queue without credentials while fill-in is on, so tests that mean to get past
  // that check open the window this way.
  KalvorHelperApp& open_with_credentials() {
    KalvorHelperApp& w = open();
    w.username_entry()->setText(QStringLiteral("σχολή"));
    w.password_entry()->setText(QStringLiteral("s3cret"));
    w.remember_credentials_check()->setChecked(false);
    return w;
  }
  DeclarationQueueModel& model() { return *window->queue_panel()->model(); }
  bool read_all() {
    return wait_until([&] {
      // The files are read on another thread, and their results reach the rows through
      // take_readings. Calling it on each turn of the wait collects them until the panel says that
      // nothing is being read any more.
      window->queue_panel()->take_readings();
      return !window->queue_panel()->reading();
    });
  }
  // Makes the files as well as naming them, and keeps the order given, so the position of a name
  // here is its row in the queue.
  QStringList paths(std::initializer_list<const char*> names) {
    QStringList list;
    for (const char* name : names) list << QString::fromStdString(make_pdf(name).string());
    return list;
  }
};

// Reports each declaration as the real queue does, then ends.
automation::QueueResult report(QueueRequest& request, std::vector<DeclarationOutcome> outcomes) {
  automation::QueueResult result;
  const int length = static_cast<int>(request.declarations.size());
  for (int i = 0; i < length; ++i) {
    // Stamps each event with the declaration's path, its zero-based position and the queue's
    // length, so that an event can be tied to its own row. It refers to the loop's variables, so
    // it is used only within the same turn.
    const auto tell = [&](RunEventKind kind, std::string message = {}) {
      RunEvent event{kind};
      event.declaration = request.declarations[static_cast<std::size_t>(i)].pdf;
      event.browser = request.browser_name;
      event.queue_position = i;
      event.queue_length = length;
      event.message = std::move(message);
      request.report(event);
    };
    // There must be at least one outcome for each declaration in the request, in the same order,
    // since the list is indexed without a check.
    const DeclarationOutcome outcome = outcomes[static_cast<std::size_t>(i)];
    // An untouched declaration gets a single not_started event with its reason, while the others
    // get started followed by their end.
    if (outcome == DeclarationOutcome::not_started) {
      tell(RunEventKind::not_started, automation::NOT_STARTED_STOPPED_MESSAGE);
    } else {
      tell(RunEventKind::started);
      // An outcome other than uploaded is reported as failed with this message, which the last
      // test then looks for in the row.
      tell(outcome == DeclarationOutcome::uploaded ? RunEventKind::uploaded : RunEventKind::failed,
           outcome == DeclarationOutcome::uploaded
               ? ""
               : "Δεν βρέθηκε μαθητής με τα στοιχεία αναζήτησης.");
    }
    result.declarations.push_back({outcome, {}, {}});
  }
  return result;
}

// Gives the window files through the picker or as a dropped folder, checks where they went and
// which boxes appeared, then waits for the readings and compares each row with what the reader
// returns for that file.
TEST(WindowQueue, PickedFilesMakeAQueueReadOffTheInterfaceThread) {
  struct Case {
    const char* name;
    std::vector<std::string> picked;  // names made as PDFs; "bad.txt" is refused
    bool as_folder;                   // dropped as the folder that holds them
    int queued;
    QString pdf_box;  // what the PDF box holds afterwards
    bool refused_box;
  };
  const Case cases[] = {
      {"one file: the PDF box, no queue",
       {"a-text.pdf"},
       false,
       0,
       QStringLiteral("a-text.pdf"),
       false},
      {"three files, one not a PDF", {"a-text.pdf", "b-scan.pdf", "bad.txt"}, false, 2, {}, true},
      {"a dropped folder brings its PDFs by name",
       {"c-nothing.pdf", "a-text.pdf", "b-scan.pdf"},
       true,
       3,
       {},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QueueWindow f;
    KalvorHelperApp& w = f.open();
    QStringList picked;
    for (const std::string& name : c.picked) {
      // The files get a folder of their own, so that dropping it brings in these names and nothing
      // else the fixture keeps.
      const fs::path made = f.folder.path() / "in" / name;
      fs::create_directories(made.parent_path());
      std::ofstream(made, std::ios::binary) << (name.ends_with(".pdf") ? "%PDF-1.7\n" : "text");
      picked << QString::fromStdString(made.string());
    }
    if (c.as_folder) {
      // Both drag events hold only a pointer to this object, so it has to outlive them.
      QMimeData data;
      data.setUrls(
          {QUrl::fromLocalFile(QString::fromStdString((f.folder.path() / "in").string()))});
      QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      // A drop is preceded by a drag entering the window, and Qt delivers the drop only to a
      // widget that accepted the entry. sendEvent returns after the event was handled, so
      // acceptance can be read straight away.
      QApplication::sendEvent(&w, &enter);
      EXPECT_TRUE(enter.isAccepted());
      QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(&w, &drop);
      EXPECT_TRUE(drop.isAccepted());
    } else {
      f.dialogs->files_answers.push_back(picked);
      w.choose_pdf_button()->click();
    }
    EXPECT_EQ(f.model().rowCount(), c.queued);
    // isVisibleTo asks whether the panel itself is hidden within the window, whether or not the
    // window is on screen.
    EXPECT_EQ(w.queue_panel()->isVisibleTo(&w), c.queued > 0);
    if (!c.pdf_box.isEmpty()) {
      EXPECT_TRUE(w.pdf_entry()->text().endsWith(c.pdf_box));
    }
    std::vector<std::string> boxes;
    // The file picker is recorded as a dialog too, so it is left out to leave the message boxes
    // alone.
    for (const ScriptedDialogs::Call& call : f.dialogs->calls)
      if (call.kind != "files") boxes.push_back(call.kind);
    EXPECT_EQ(boxes == std::vector<std::string>{"error"}, c.refused_box);
    if (c.refused_box) {
      EXPECT_TRUE(f.dialogs->calls.back().text.contains(QStringLiteral("bad.txt")))
          << f.dialogs->calls.back().text.toStdString();
    }
    ASSERT_TRUE(f.read_all());
    for (const QueueRow& row : f.model().rows()) {
      SCOPED_TRACE(row.pdf.filename().string());
      EXPECT_FALSE(row.reading);
      const auto expected = reading_of(row.pdf, [](const std::string&) {});
      EXPECT_EQ(row.surname.toStdString(), expected.identity.surname);
      EXPECT_EQ(row.declaration_type, expected.declaration_type);
      // A type the reader found is marked as guessed. When it found none, as for c-nothing.pdf,
      // there is nothing to mark.
      EXPECT_EQ(row.type_guessed, !expected.declaration_type.empty());
    }
    if (c.as_folder) {
      // The names were listed as c, a, b, so finding a first and c last shows that the folder's
      // files were sorted.
      ASSERT_EQ(f.model().rowCount(), 3);
      EXPECT_EQ(f.model().rows()[0].pdf.filename(), "a-text.pdf");
      EXPECT_EQ(f.model().rows()[2].pdf.filename(), "c-nothing.pdf");
    }
  }
}

// Changes the rows through the model, then the order through the panel's buttons, and starts the
// queue. The request that reaches the factory must hold the same order and the corrected answers.
TEST(WindowQueue, EditingReorderingAndRemovingBeforeStart) {
  QueueWindow f;
  KalvorHelperApp& w = f.open_with_credentials();
  w.take_files(f.paths({"a-text.pdf", "b-scan.pdf", "c-nothing.pdf"}));
  ASSERT_TRUE(f.read_all());
  DeclarationQueueModel& model = f.model();
  using C = DeclarationQueueModel;
  // A surname corrected by the clerk counts as typed; a tax number must be nine digits.
  EXPECT_TRUE(
      model.setData(model.index(0, C::surname_column), QStringLiteral("ΠΑΠΑΔΑΚΗΣ"), Qt::EditRole));
  EXPECT_EQ(model.rows()[0].identity_source, automation::SOURCE_TYPED);
  // Five digits are refused, while the nine below are accepted although spaced in groups, and are
  // stored without the spaces.
  EXPECT_FALSE(model.setData(model.index(0, C::tax_column), QStringLiteral("12345"), Qt::EditRole));
  EXPECT_TRUE(
      model.setData(model.index(0, C::tax_column), QStringLiteral("111 111 111"), Qt::EditRole));
  EXPECT_EQ(model.rows()[0].tax_number, QStringLiteral("111111111"));
  // A type outside the known ones is refused. The third file was read without a type, so setting
  // practice is also what makes this queue ready to start.
  EXPECT_FALSE(
      model.setData(model.index(2, C::type_column), QStringLiteral("other"), Qt::EditRole));
  EXPECT_TRUE(
      model.setData(model.index(2, C::type_column), QStringLiteral("practice"), Qt::EditRole));
  // A type chosen by hand no longer counts as a guess.
  EXPECT_FALSE(model.rows()[2].type_guessed);

  // The third goes up to the top, the scan is removed.
  QTableView* table = w.queue_panel()->table();
  // From a, b, c the first click gives a, c, b and the second c, a, b. The second click moves the
  // same declaration only because the selection follows it. At the top there is nowhere left to
  // go, so the button is disabled.
  table->selectionModel()->setCurrentIndex(model.index(2, 0), QItemSelectionModel::ClearAndSelect);
  w.queue_panel()->up_button()->click();
  w.queue_panel()->up_button()->click();
  EXPECT_FALSE(w.queue_panel()->up_button()->isEnabled());
  // After the two moves the scan is the last row, at index 2.
  table->selectionModel()->setCurrentIndex(model.index(2, 0), QItemSelectionModel::ClearAndSelect);
  w.queue_panel()->remove_button()->click();
  ASSERT_EQ(model.rowCount(), 2);
  EXPECT_EQ(model.rows()[0].pdf.filename(), "c-nothing.pdf");
  EXPECT_EQ(model.rows()[1].pdf.filename(), "a-text.pdf");

  // Start takes the queue as shown, answers included.
  f.queue_script = [](QueueRequest& request) {
    return report(request, {DeclarationOutcome::uploaded, DeclarationOutcome::uploaded});
  };
  w.start_button()->click();
  // The count is needed beside run_active: a Start that was refused would also leave no active
  // run, but would never have reached the factory.
  ASSERT_TRUE(wait_until([&] { return !w.run_active() && f.requests.size() == 1; }));
  const QueueRequest& request = f.requests[0];
  ASSERT_EQ(request.declarations.size(), 2U);
  // The surname read from the PDF is passed on unchanged, while the second declaration carries the
  // clerk's correction and is marked as typed.
  EXPECT_EQ(request.declarations[0].answers.surname, "ΚΑΡΑΛΗ");
  EXPECT_EQ(request.declarations[0].answers.declaration_type, "practice");
  EXPECT_EQ(request.declarations[1].answers.surname, "ΠΑΠΑΔΑΚΗΣ");
  EXPECT_EQ(request.declarations[1].answers.tax_number, "111111111");
  EXPECT_EQ(request.declarations[1].answers.identity_source, automation::SOURCE_TYPED);
}

// Each case spoils one thing in a queue that was fully read, then clicks Start. One error box must
// name the problem, the factory must not be called, and Start must be usable again.
TEST(WindowQueue, StartRefusesAQueueThatIsNotReady) {
  struct Case {
    const char* name;
    std::function<void(QueueWindow&)> prepare;
    QString title;
    QString says;
  };
  const Case cases[] = {
      {"a declaration without its lessons", [](QueueWindow&) {},
       QStringLiteral("Η ουρά δεν είναι έτοιμη"), QStringLiteral("c-nothing.pdf")},
      {"a file gone since it was queued",
       [](QueueWindow& f) {
         // Row 1 is c-nothing.pdf here, since only two files are queued. Giving it a type removes
         // the obstacle of the first case, so that Start gets as far as the one meant here.
         f.model().setData(f.model().index(1, DeclarationQueueModel::type_column),
                           QStringLiteral("theory"), Qt::EditRole);
         fs::remove(f.folder.path() / "a-text.pdf");
       },
       QStringLiteral("Μη έγκυρο αρχείο"), QStringLiteral("Το επιλεγμένο αρχείο δεν υπάρχει.")},
      {"no credentials with fill-in on",
       [](QueueWindow& f) {
         f.model().setData(f.model().index(1, DeclarationQueueModel::type_column),
                           QStringLiteral("theory"), Qt::EditRole);
         // Clears the password alone; the username stays, so one missing credential is enough for
         // the refusal.
         f.window->password_entry()->clear();
       },
       QStringLiteral("Λείπουν στοιχεία"), QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QueueWindow f;
    KalvorHelperApp& w = f.open_with_credentials();
    w.take_files(f.paths({"a-text.pdf", "c-nothing.pdf"}));
    ASSERT_TRUE(f.read_all());
    c.prepare(f);
    w.start_button()->click();
    ASSERT_EQ(f.dialogs->kinds(), std::vector<std::string>{"error"});
    EXPECT_EQ(f.dialogs->calls[0].title, c.title);
    EXPECT_TRUE(f.dialogs->calls[0].text.contains(c.says))
        << f.dialogs->calls[0].text.toStdString();
    EXPECT_FALSE(w.run_active());
    EXPECT_TRUE(f.requests.empty());
    EXPECT_TRUE(w.start_button()->isEnabled());
  }
}

TEST(WindowQueue, RunShowsProgressOutcomesAndOneJournalRowPerDeclaration) {
  QueueWindow f;
  KalvorHelperApp& w = f.open_with_credentials();
  w.take_files(f.paths({"a-text.pdf", "b-scan.pdf", "c-nothing.pdf"}));
  ASSERT_TRUE(f.read_all());
  // c-nothing.pdf is read without a type, and Start would refuse the queue if it were left so.
  f.model().setData(f.model().index(2, DeclarationQueueModel::type_column),
                    QStringLiteral("theory"), Qt::EditRole);
  // The queue waits in its first declaration until the test has seen the window's state, then
  // waits for «Διακοπή».
  std::atomic<bool> first_seen{false};
  f.queue_script = [&](QueueRequest& request) {
    RunEvent started{RunEventKind::started};
    started.declaration = request.declarations[0].pdf;
    started.queue_position = 0;
    started.queue_length = 3;
    request.report(started);
    // The text counts from 1 for the reader, while queue_position counts from 0. The label is
    // expected to show the surname read from the PDF.
    request.status("Δήλωση 1 από 3 — " + request.declarations[0].label);
    // Both conditions are needed: the first holds the queue still while the window is examined,
    // the second keeps it in its first declaration until the stop request has reached it.
    while (!first_seen.load() || !request.stop->load())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Reported after the stop was seen: the declaration under way is still finished, and only
    // those after it are left out.
    RunEvent uploaded{RunEventKind::uploaded};
    uploaded.declaration = request.declarations[0].pdf;
    uploaded.queue_position = 0;
    uploaded.queue_length = 3;
    request.report(uploaded);
    automation::QueueResult result;
    result.stopped = true;
    result.declarations.push_back({DeclarationOutcome::uploaded, {}, {}});
    for (int i = 1; i < 3; ++i) {
      RunEvent not_started{RunEventKind::not_started};
      not_started.declaration = request.declarations[static_cast<std::size_t>(i)].pdf;
      not_started.queue_position = i;
      not_started.queue_length = 3;
      not_started.message = automation::NOT_STARTED_STOPPED_MESSAGE;
      request.report(not_started);
      result.declarations.push_back(
          {DeclarationOutcome::not_started, automation::NOT_STARTED_STOPPED_MESSAGE, {}});
    }
    return result;
  };
  w.start_button()->click();
  ASSERT_TRUE(wait_until([&] { return w.status_text().startsWith(QStringLiteral("Δήλωση 1")); }));
  EXPECT_EQ(w.status_text(), QStringLiteral("Δήλωση 1 από 3 — ΠΑΠΑΔΟΠΟΥΛΟΣ"));
  EXPECT_TRUE(w.progress_bar()->isVisible());
  EXPECT_EQ(w.progress_bar()->maximum(), 3);
  EXPECT_TRUE(w.stop_button()->isVisible());
  EXPECT_FALSE(w.start_button()->isEnabled());
  // The password box is emptied once the run has started, although the factory received what was
  // typed in it.
  EXPECT_TRUE(w.password_entry()->text().isEmpty());
  EXPECT_EQ(f.passwords_seen, std::vector<std::string>{"s3cret"});
  // Nothing in the queue changes while it runs.
  EXPECT_FALSE(w.queue_panel()->remove_button()->isEnabled());
  EXPECT_FALSE(f.model().flags(f.model().index(0, DeclarationQueueModel::surname_column)) &
               Qt::ItemIsEditable);
  EXPECT_EQ(f.model().rows()[0].state, QStringLiteral("Σε εξέλιξη…"));
  // Set only after the checks above. The script still waits for the stop flag, so it cannot end
  // before the click below.
  first_seen = true;

  w.stop_button()->click();
  // Read straight after the click, before waiting, so this is the window's own answer to the
  // button and not something the run reported.
  EXPECT_EQ(w.status_text(), QStringLiteral("Η ουρά θα σταματήσει μετά το τρέχον βήμα…"));
  ASSERT_TRUE(wait_until([&] { return !w.run_active(); }));

  EXPECT_EQ(f.model().rows()[0].outcome, DeclarationOutcome::uploaded);
  EXPECT_EQ(f.model().rows()[1].outcome, DeclarationOutcome::not_started);
  EXPECT_EQ(f.model().rows()[2].state, QString::fromUtf8(automation::NOT_STARTED_STOPPED_MESSAGE));
  // Out of three declarations one was finished; the two that never started do not move the bar.
  EXPECT_EQ(w.progress_bar()->value(), 1);
  EXPECT_FALSE(w.stop_button()->isVisible());
  EXPECT_TRUE(w.start_button()->isEnabled());
  EXPECT_TRUE(w.queue_panel()->clear_button()->isEnabled());
  ASSERT_EQ(f.dialogs->kinds(), std::vector<std::string>{"information"});
  EXPECT_TRUE(f.dialogs->calls[0].text.contains(QStringLiteral("1 μεταφορτώθηκαν")));
  EXPECT_TRUE(f.dialogs->calls[0].text.contains(QStringLiteral("2 δεν ξεκίνησαν")));

  // One journal row per declaration.
  ASSERT_NE(w.journal(), nullptr);
  auto rows = w.journal()->query();
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows.value().size(), 3U);
  int uploaded = 0, not_started = 0;
  // Counts the rows by outcome, so the check does not depend on the order in which the query
  // returns them. The journal has no outcome of its own for not started here: such a row is
  // stopped with the explaining message.
  for (const journal::RunRecord& row : rows.value()) {
    if (row.outcome == journal::Outcome::uploaded) ++uploaded;
    if (row.outcome == journal::Outcome::stopped &&
        row.failure_message == automation::NOT_STARTED_STOPPED_MESSAGE)
      ++not_started;
  }
  EXPECT_EQ(uploaded, 1);
  EXPECT_EQ(not_started, 2);

  // A second Start runs only what was not uploaded.
  f.queue_script = [](QueueRequest& request) {
    return report(request, {DeclarationOutcome::uploaded, DeclarationOutcome::failed});
  };
  // The box was emptied by the first run, so the password has to be typed again before Start will
  // accept the queue.
  w.password_entry()->setText(QStringLiteral("s3cret"));
  w.start_button()->click();
  ASSERT_TRUE(wait_until([&] { return !w.run_active() && f.requests.size() == 2; }));
  // The uploaded declaration is left out of the request but stays in the table. Position 0 in this
  // run is therefore row 1 of the model, and the failure reported at position 1 must land on row
  // 2.
  ASSERT_EQ(f.requests[1].declarations.size(), 2U);
  EXPECT_EQ(f.requests[1].declarations[0].pdf.filename(), "b-scan.pdf");
  EXPECT_EQ(f.model().rows()[2].outcome, DeclarationOutcome::failed);
  EXPECT_TRUE(f.model().rows()[2].state.contains(QStringLiteral("Δεν βρέθηκε μαθητής")));
}

}  // namespace
}  // namespace velmora::app::testing
