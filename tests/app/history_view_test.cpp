// The history view over a real journal on Qt's offscreen platform: the model (checked by Qt's
// model tester), the filters, opening a certified PDF or its folder, the CSV of the rows shown,
// the days rows are kept, clearing, and the window that hosts it.

#include "app/history_view.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <fstream>

#include "app/app_settings.h"
#include "journal/csv_export.h"
#include "window_test_support.h"

namespace velmora::app::testing {
namespace {

using journal::Outcome;
using journal::RunRecord;

// 2026-03-14 12:00 local time.
journal::TimePoint base_time() {
  // QDateTime reads the date and time in the machine's own zone, so the day and hour the view
  // shows are the same wherever the test runs. Starting from noon also means that a clock change
  // of an hour cannot push a seed onto another calendar day.
  return journal::TimePoint(
      std::chrono::milliseconds(QDateTime(QDate(2026, 3, 14), QTime(12, 0)).toMSecsSinceEpoch()));
}

// An empty surname leaves the run without an identity, and `certified` decides whether a PDF is
// both written to disk and recorded.
struct Seed {
  std::string name;
  std::string surname;
  std::string tax_number;
  int days_before;  // started this many days before base_time()
  Outcome outcome;
  bool certified;
};

// A journal in the fixture's folder with a clock the test sets, holding `seeds` in order.
struct SeededJournal {
  // Each seed goes through the journal's own calls in the order of a real run: start, certified
  // PDF, identity, finish. The clock is moved before start_run(), which gives the row its age, and
  // is put back to base_time() after the last seed.
  SeededJournal(const std::filesystem::path& folder, const std::vector<Seed>& seeds) {
    journal::JournalOptions options;
    // The capture copies the shared pointer, not the time, so a later change of *clock is what the
    // journal reads next.
    options.now = [clock = clock] { return *clock; };
    path = folder / "history" / "journal.sqlite3";
    auto opened = journal::Journal::open(path, options);
    if (!opened) throw std::runtime_error(opened.error().detail);
    journal = std::make_shared<journal::Journal>(std::move(opened).value());
    for (const Seed& seed : seeds) {
      *clock = base_time() - std::chrono::days(seed.days_before);
      journal::RunStart start;
      start.declaration_name = seed.name;
      start.declaration_sha256 = std::string(64, 'a');
      const journal::RunId id = journal->start_run(start).value();
      if (seed.certified) {
        // The ending is added to the full name, so "theory-papadopoulos.pdf" gives
        // "theory-papadopoulos.pdf.certified.pdf", the text the model test expects.
        const std::filesystem::path certified =
            folder / "downloads" / (seed.name + ".certified.pdf");
        std::filesystem::create_directories(certified.parent_path());
        // The file has to exist on disk, because the view reports an error instead of opening a
        // PDF that is gone.
        std::ofstream(certified) << "%PDF-1.7\n";
        (void)journal->record_certified(id, certified.string(), std::string(64, 'b'));
      }
      if (!seed.surname.empty())
        (void)journal->record_identity(id, seed.surname, seed.tax_number,
                                       journal::IdentitySource::text);
      (void)journal->finish(id, seed.outcome);
    }
    *clock = base_time();
  }
  std::shared_ptr<journal::TimePoint> clock = std::make_shared<journal::TimePoint>(base_time());
  std::filesystem::path path;
  std::shared_ptr<journal::Journal> journal;
};

// Listed from oldest to newest, so a newest-first view shows them in reverse: the starts fall on 2
// February, 4 March, 12 March and 14 March 2026. Two surnames begin with the same four letters and
// the file names split two and two, so a partial filter has something to keep and something to
// drop.
const std::vector<Seed> SEEDS = {
    {"theory-papadopoulos.pdf", "ΠΑΠΑΔΟΠΟΥΛΟΣ", "111111111", 40, Outcome::uploaded, true},
    {"practice-georgiou.pdf", "ΓΕΩΡΓΙΟΥ", "222222222", 10, Outcome::upload_declined, true},
    {"theory-nikolaou.pdf", "ΝΙΚΟΛΑΟΥ", "333333333", 2, Outcome::failed, true},
    {"practice-papas.pdf", "ΠΑΠΑΣ", "444444444", 0, Outcome::failed, false},
};

std::vector<std::string> shown_names(const HistoryView& view) {
  std::vector<std::string> names;
  for (const RunRecord& run : view.model()->runs()) names.push_back(run.declaration_name);
  return names;
}

struct ViewFixture {
  // `seeded` is built from folder.path(), so `folder` must stay declared above it. `view` stays
  // last so that it is destroyed first, while the lists its callbacks write to still exist.
  explicit ViewFixture(const std::vector<Seed>& seeds = SEEDS) : seeded(folder.path(), seeds) {
    HistoryServices services;
    services.dialogs = dialogs;
    // The callbacks hold the fixture's address, so the fixture must not be moved while the view
    // lives.
    services.open_file = [this](const std::filesystem::path& p) {
      opened.push_back(p);
      return true;
    };
    services.open_folder = [this](const std::filesystem::path& p) {
      opened.push_back(p);
      return true;
    };
    services.upload_again = [this](const RunRecord& run) { upload_asked.push_back(run.id); };
    services.keep_days_changed = [this](int days) { kept_days.push_back(days); };
    services.export_folder = folder.path();
    view = std::make_unique<HistoryView>(seeded.journal, std::move(services), 365);
    view->show();
  }
  // Looks only at the rows the model holds now, so a row hidden by a filter counts as missing and
  // throws instead of leaving an earlier selection in place.
  void select(const std::string& name) {
    for (int row = 0; row < view->model()->rowCount(); ++row) {
      if (view->model()->run_at(row)->declaration_name == name) {
        view->table()->selectRow(row);
        return;
      }
    }
    throw std::runtime_error("no such row: " + name);
  }

  TempFolder folder;
  SeededJournal seeded;
  std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
  std::vector<std::filesystem::path> opened;
  std::vector<journal::RunId> upload_asked;
  std::vector<int> kept_days;
  std::unique_ptr<HistoryView> view;
};

TEST(JournalModel, PassesQtsModelTesterAndShowsEachColumn) {
  ViewFixture f;
  JournalModel model;
  // Attached before the first set_runs(), so it watches the model fill, empty and fill again; in
  // Fatal mode a broken model rule ends the test program at once.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.set_runs(f.seeded.journal->query().value());
  ASSERT_EQ(model.rowCount(), 4);
  EXPECT_EQ(model.columnCount(), int(JournalModel::column_count));
  model.set_runs({});
  EXPECT_EQ(model.rowCount(), 0);
  model.set_runs(f.seeded.journal->query().value());

  // Newest first.
  EXPECT_EQ(model.index(0, JournalModel::declaration_column).data().toString(),
            QStringLiteral("practice-papas.pdf"));
  EXPECT_EQ(model.index(0, JournalModel::surname_column).data().toString(),
            QStringLiteral("ΠΑΠΑΣ"));
  EXPECT_EQ(model.index(0, JournalModel::tax_number_column).data().toString(),
            QStringLiteral("444444444"));
  EXPECT_EQ(model.index(0, JournalModel::started_column).data().toString(),
            QStringLiteral("14/03/2026 12:00"));
  // Row 3 is the oldest seed, the one started 40 days before.
  EXPECT_EQ(model.index(3, JournalModel::outcome_column).data().toString().toStdString(),
            std::string(journal::outcome_label(Outcome::uploaded)));
  EXPECT_EQ(model.index(3, JournalModel::certified_column).data().toString(),
            QStringLiteral("theory-papadopoulos.pdf.certified.pdf"));
  EXPECT_EQ(model.headerData(JournalModel::tax_number_column, Qt::Horizontal).toString(),
            QStringLiteral("Α.Φ.Μ."));
  EXPECT_EQ(model.index(1, 0).data(JournalModel::RUN_ID_ROLE).toLongLong(), model.run_at(1)->id);
}

TEST(HistoryView, FiltersNarrowTheRowsNewestFirst) {
  struct Case {
    const char* name;
    QString surname, tax_number, file_name;
    QDate from, until;
    std::vector<std::string> shown;
  };
  // Stands for "no limit" in both date fields. Taken literally as an end date it would hide all
  // the seeds, which start in 2026.
  const QDate none(2000, 1, 1);
  const QDate today(2026, 3, 14);
  // The date cases sit on the edge: from 4 March keeps the run started that day, and until 12
  // March keeps the one started at noon on the 12th. The last case spans 12 February to 13 March,
  // so of the two practice files the one of 14 March drops out and the one of 4 March stays.
  const Case cases[] = {
      {"nothing filtered",
       {},
       {},
       {},
       none,
       none,
       {"practice-papas.pdf", "theory-nikolaou.pdf", "practice-georgiou.pdf",
        "theory-papadopoulos.pdf"}},
      {"part of a surname, any accents or case",
       QStringLiteral("παπά"),
       {},
       {},
       none,
       none,
       {"practice-papas.pdf", "theory-papadopoulos.pdf"}},
      {"tax number, exact",
       {},
       QStringLiteral("222222222"),
       {},
       none,
       none,
       {"practice-georgiou.pdf"}},
      {"part of the file name",
       {},
       {},
       QStringLiteral("THEORY"),
       none,
       none,
       {"theory-nikolaou.pdf", "theory-papadopoulos.pdf"}},
      {"from a date",
       {},
       {},
       {},
       today.addDays(-10),
       none,
       {"practice-papas.pdf", "theory-nikolaou.pdf", "practice-georgiou.pdf"}},
      {"until a date, that day included",
       {},
       {},
       {},
       none,
       today.addDays(-2),
       {"theory-nikolaou.pdf", "practice-georgiou.pdf", "theory-papadopoulos.pdf"}},
      {"a range and a name together",
       {},
       {},
       QStringLiteral("practice"),
       today.addDays(-30),
       today.addDays(-1),
       {"practice-georgiou.pdf"}},
  };
  // One view serves all the cases, so each round sets all five filters and thereby undoes the
  // round before.
  ViewFixture f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f.view->surname_filter()->setText(c.surname);
    f.view->tax_number_filter()->setText(c.tax_number);
    f.view->file_name_filter()->setText(c.file_name);
    f.view->from_date()->setDate(c.from);
    f.view->until_date()->setDate(c.until);
    // Read straight after the setters with no wait, so a filter has to take effect within the
    // change itself.
    EXPECT_EQ(shown_names(*f.view), c.shown);
  }
}

TEST(HistoryView, OpensTheCertifiedPdfOrItsFolderAndSaysSoWhenTheFileIsGone) {
  ViewFixture f;
  EXPECT_FALSE(f.view->open_pdf_button()->isEnabled());
  f.select("theory-nikolaou.pdf");
  ASSERT_TRUE(f.view->open_pdf_button()->isEnabled());
  // Kept as a copy, since the file is deleted further down and the path is still needed for the
  // error text.
  const std::filesystem::path certified = f.view->selected_run()->certified_path;

  f.view->open_pdf_button()->click();
  f.view->open_folder_button()->click();
  EXPECT_EQ(f.opened, (std::vector<std::filesystem::path>{certified, certified.parent_path()}));
  EXPECT_TRUE(f.dialogs->calls.empty());

  std::filesystem::remove(certified);
  // The row is still selected and click() does nothing on a disabled button, so the error shows
  // that the file is looked for at the click, not only at the selection.
  f.view->open_pdf_button()->click();
  ASSERT_EQ(f.dialogs->kinds(), std::vector<std::string>{"error"});
  EXPECT_TRUE(f.dialogs->calls[0].text.contains(QString::fromStdString(certified.string())));
  EXPECT_EQ(f.opened.size(), 2u);

  // A run without a certified PDF has nothing to open.
  f.select("practice-papas.pdf");
  EXPECT_FALSE(f.view->open_pdf_button()->isEnabled());
  EXPECT_FALSE(f.view->open_folder_button()->isEnabled());
}

TEST(HistoryView, ExportsExactlyTheRowsShownAsCsv) {
  ViewFixture f;
  f.view->file_name_filter()->setText(QStringLiteral("practice"));
  const std::filesystem::path target = f.folder.path() / "εξαγωγή.csv";

  // An empty answer is a cancelled save dialog: it is recorded as a call, but no file may appear.
  f.dialogs->save_answers = {std::nullopt};
  f.view->export_button()->click();
  EXPECT_FALSE(std::filesystem::exists(target));

  f.dialogs->save_answers = {QString::fromStdString(target.string())};
  f.view->export_button()->click();
  ASSERT_TRUE(std::filesystem::exists(target));
  std::ifstream in(target, std::ios::binary);
  const std::string written{std::istreambuf_iterator<char>(in), {}};
  // Compares bytes with an export of the model's filtered rows, so an export of the whole journal,
  // with four rows, would fail here.
  EXPECT_EQ(written, journal::export_csv(f.view->model()->runs()));
  EXPECT_EQ(f.view->model()->runs().size(), 2u);
  ASSERT_EQ(f.dialogs->kinds(), (std::vector<std::string>{"save", "save"}));
  EXPECT_TRUE(f.dialogs->calls[0].text.endsWith(QStringLiteral(".csv")));
  EXPECT_TRUE(f.view->message_label()->text().contains(QStringLiteral("2")));
}

TEST(HistoryView, ClearingAsksFirst) {
  ViewFixture f;
  // Answers are taken from the front: the first click is refused, the second confirmed.
  f.dialogs->yes_no_answers = {false, true};
  f.view->clear_button()->click();
  EXPECT_EQ(f.view->model()->rowCount(), 4);
  // The journal is asked as well as the model, because an emptied table alone would not show that
  // the stored rows are gone.
  EXPECT_EQ(f.seeded.journal->query()->size(), 4u);
  f.view->clear_button()->click();
  EXPECT_EQ(f.view->model()->rowCount(), 0);
  EXPECT_EQ(f.seeded.journal->query()->size(), 0u);
  ASSERT_EQ(f.dialogs->kinds(), (std::vector<std::string>{"yes_no", "yes_no"}));
  EXPECT_EQ(f.dialogs->calls[0].title, QStringLiteral("Διαγραφή ιστορικού"));
}

TEST(HistoryView, OffersTheUploadOnlyForACertifiedPdfWhoseUploadIsMissing) {
  struct Case {
    const char* row;
    bool offered;
  };
  ViewFixture f;
  // The outcome alone does not decide: two seeds failed, but only the one with a certified PDF is
  // offered. An uploaded run is not offered although it has its PDF.
  for (const Case c : {Case{"theory-papadopoulos.pdf", false}, Case{"practice-georgiou.pdf", true},
                       Case{"theory-nikolaou.pdf", true}, Case{"practice-papas.pdf", false}}) {
    SCOPED_TRACE(c.row);
    f.select(c.row);
    EXPECT_EQ(f.view->upload_button()->isEnabled(), c.offered);
    f.view->upload_button()->click();
  }
  // All four rows were clicked; the two disabled buttons ignored it, so just the offered rows
  // asked for an upload.
  EXPECT_EQ(f.upload_asked.size(), 2u);
  // Not while a run is active.
  f.select("practice-georgiou.pdf");
  // This row was offered a moment ago, so only the flag can disable the button now.
  f.view->set_upload_allowed(false);
  EXPECT_FALSE(f.view->upload_button()->isEnabled());
}

TEST(WindowHistory, KeepsTheChosenDaysAndRemovesOlderRowsAtStartUp) {
  // The seeded journal below lives only inside its own braces, so it is released before the window
  // opens the history.
  WindowFixture f;
  { SeededJournal seeded(f.folder.path(), SEEDS); }
  {
    KalvorHelperApp& w = f.open();
    ASSERT_NE(w.history_view(), nullptr);
    EXPECT_EQ(w.history_view()->keep_days()->value(), 365);
    w.history_button()->click();
    EXPECT_TRUE(w.history_view()->isVisible());
    EXPECT_EQ(w.history_view()->model()->rowCount(), 4);
    w.history_view()->keep_days()->setValue(30);
    // Destroys the window that `w` refers to, so `w` must not be used after this; the inner block
    // ends here for that reason.
    f.window.reset();
  }
  EXPECT_EQ(load_history_days(f.settings_path, 365), 30);
  // Rows are dated from base_time(); "now" at the next start is 14 days later.
  f.journal_options.now = [] { return base_time() + std::chrono::days(14); };
  // The second start happens on 28 March, so 30 days reach back to 26 February: the run of 2
  // February, now 54 days old, is removed, while that of 4 March, 24 days old, stays.
  KalvorHelperApp& w = f.open();
  EXPECT_EQ(w.history_view()->keep_days()->value(), 30);
  w.history_button()->click();
  std::vector<std::string> expected = {"practice-papas.pdf", "theory-nikolaou.pdf",
                                       "practice-georgiou.pdf"};
  EXPECT_EQ(shown_names(*w.history_view()), expected);
}

TEST(WindowHistory, AnOpenHistoryShowsARunOnceItEnds) {
  WindowFixture f;
  f.script = [](RunRequest& request, ScriptedRun&) -> automation::AutomationResult {
    automation::RunEvent started{automation::RunEventKind::started};
    started.declaration = request.pdf_path;
    // The script never touches the journal; this event, with the PDF's path, is how the window
    // learns which file the run is for.
    request.report(started);
    return automation::AutomationResult{nullptr, {}, false, "Τέλος."};
  };
  KalvorHelperApp& w = f.open();
  w.history_button()->click();
  // The history is opened before the run and is empty, so the row must reach a view that is
  // already showing.
  EXPECT_EQ(w.history_view()->model()->rowCount(), 0);
  w.credentials_check()->setChecked(false);
  w.pdf_entry()->setText(QString::fromStdString(f.make_pdf("νέα.pdf").string()));
  w.start_button()->click();
  // The script runs on the worker thread, so the row is waited for instead of being read right
  // after the click.
  ASSERT_TRUE(wait_until([&] { return w.history_view()->model()->rowCount() == 1; }));
  EXPECT_EQ(w.history_view()->model()->run_at(0)->declaration_name, "νέα.pdf");
}

TEST(HistoryView, WithoutAJournalItSaysSo) {
  TempFolder folder;
  HistoryServices services;
  services.dialogs = std::make_shared<ScriptedDialogs>();
  // A null journal is a valid argument: the view must come up with no rows, a message, and export
  // and clear disabled.
  HistoryView view(nullptr, std::move(services), 365);
  EXPECT_EQ(view.model()->rowCount(), 0);
  EXPECT_FALSE(view.message_label()->text().isEmpty());
  EXPECT_FALSE(view.export_button()->isEnabled());
  EXPECT_FALSE(view.clear_button()->isEnabled());
}

}  // namespace
}  // namespace velmora::app::testing
