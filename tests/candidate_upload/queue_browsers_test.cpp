// A queue of declarations through one Start: DeclarationQueue in real headless Chromium and
// Firefox against the service simulator. The queue is read as the window reads it (identity and
// type from each PDF, text or OCR), then certified and uploaded in one browser session: the
// declarations that name a known candidate land on the right records with the certified bytes,
// the one whose candidate the service does not know fails with its message and the queue goes
// on, each declaration gets its journal row, Taxisnet is signed in to once, and nothing the
// queue answered is asked again. Stopping after the first declaration leaves the rest untouched.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/run_journal.h"
#include "automation/declaration_queue.h"
#include "journal/journal.h"
#include "pdf_identity/declaration_reading.h"
#include "simulator/simulator.h"
#include "tests/firefox/firefox_for_tests.h"
#include "tests/support/chrome_for_tests.h"
#include "tests/support/test_files.h"

namespace velmora::automation {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path fixture(const std::string& name) { return fs::path(PDF_IDENTITY_FIXTURES_DIR) / name; }

struct Recorded {
  std::vector<std::string> lines;
  std::vector<std::string> asked;  // "kind|title"
  std::vector<RunEvent> events;
  int launches = 0;
};

class QueueRun : public ::testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() {
    simulator::SimulatorOptions options;
    options.scenario.sms_user = true;  // a simulated clerk types each SMS code
    options.scenario.timings.sms_user_delay_ms = 300;
    options.scenario.timings.search_debounce_ms = 150;
    options.scenario.timings.search_busy_ms = 300;
    simulator_ = std::make_unique<simulator::Simulator>(options);
    simulator_->start();
  }
  static void TearDownTestSuite() {
    simulator_->stop();
    simulator_.reset();
  }

  void SetUp() override {
    simulator_->reset();
    settings_.certification_origin = simulator_->certification_origin();
    settings_.driving_school_origin = simulator_->school_origin();
    settings_.local_test_origins = {simulator_->taxisnet_origin()};
    settings_.download_directory = work_.path() / "Downloads" / "Velmora";
    settings_.chrome_arguments = test::headless_chrome_arguments();
    settings_.firefox_headless = true;
    settings_.pause_scale = 0.2;
    settings_.poll_interval_seconds = 0.2;
    settings_.default_timeout_seconds = 20;
    settings_.manual_login_timeout_seconds = 30;
    settings_.otp_timeout_seconds = 30;
    settings_.download_timeout_seconds = 20;
    settings_.file_selection_timeout_seconds = 2;
    settings_.add_outcome_settle_seconds = 3;
    settings_.record_check_timeout_seconds = 5;
    auto opened = journal::Journal::open(work_.path() / "journal.sqlite");
    ASSERT_TRUE(opened) << opened.error().message;
    journal_ = std::make_shared<journal::Journal>(std::move(opened).value());
  }

  // What the window puts in the queue for a file: the identity and type read from it, the type
  // the clerk picks where the declaration names none.
  static QueuedDeclaration queued(const std::string& name, const std::string& clerk_type = {}) {
    const pdf_identity::DeclarationReading read = pdf_identity::read_declaration(fixture(name));
    QueuedDeclaration declaration;
    declaration.pdf = fixture(name);
    declaration.answers.surname = read.identity.surname;
    declaration.answers.tax_number = read.identity.tax_id;
    declaration.answers.identity_source = read.identity.source;
    declaration.answers.declaration_type =
        read.declaration_type.empty() ? clerk_type : read.declaration_type;
    declaration.label = read.identity.surname.empty() ? name : read.identity.surname;
    return declaration;
  }

  // `watch` sees each event after the journal has.
  QueueResult run_queue(std::vector<QueuedDeclaration> declarations, Recorded& seen,
                        std::shared_ptr<std::atomic<bool>> stop = {},
                        std::function<void(const RunEvent&)> watch = {}) {
    BrowserLaunchers launchers;
    launchers.chrome = [&seen](const webdriver::ChromeOptions& options) {
      ++seen.launches;
      return webdriver::start_chrome(options);
    };
    launchers.firefox = [&seen](const webdriver::FirefoxOptions& options) {
      ++seen.launches;
      return test::start_loopback_firefox(options);
    };
    const std::string browser = GetParam() == "chrome" ? "Chrome" : "Firefox";
    auto session = std::make_unique<BrowserSession>(
        browser, "demo", "velmora-demo", true, settings_,
        [&seen](const std::string& line) { seen.lines.push_back(line); }, launchers);
    recorder_ = std::make_unique<app::RunRecorder>(journal_, [](const QString&) {});
    DeclarationQueue queue(
        std::move(declarations), std::move(session),
        [&seen](const std::string& line) { seen.lines.push_back(line); },
        [&seen](UiPrompt& question) -> PromptResponse {
          seen.asked.push_back(question.kind + "|" + question.title);
          if (question.title == "Είδος επισυναπτόμενου αρχείου")
            for (const PromptOption& option : question.options)
              if (option.label.find("Επιβατικού") != std::string::npos) return option.value;
          return {};
        },
        [&](const RunEvent& event) {
          seen.events.push_back(event);
          recorder_->on_event(event);
          if (watch) watch(event);
        },
        std::move(stop));
    QueueResult result = queue.run();
    // The credentials went with the queue's end.
    EXPECT_EQ(queue.session().username(), "");
    EXPECT_EQ(queue.session().password(), "");
    if (result.driver) result.driver->quit();
    return result;
  }

  std::vector<journal::RunRecord> journal_rows() const {
    auto rows = journal_->query();
    EXPECT_TRUE(rows) << rows.error().message;
    std::vector<journal::RunRecord> oldest_first(rows.value().rbegin(), rows.value().rend());
    return oldest_first;
  }

  static std::string attachment_sha(const json& state, const std::string& candidate_id) {
    for (const json& candidate : state["candidates"])
      if (candidate["id"] == candidate_id && candidate["attachments"].size() == 1)
        return candidate["attachments"][0]["sha256"];
    return {};
  }

  static std::unique_ptr<simulator::Simulator> simulator_;
  test::TempDir work_{"velmora-queue-"};
  Settings settings_;
  std::shared_ptr<journal::Journal> journal_;
  std::unique_ptr<app::RunRecorder> recorder_;
};

std::unique_ptr<simulator::Simulator> QueueRun::simulator_;

TEST_P(QueueRun, ThreeDeclarationsInOneSession) {
  // Read as the window reads them: the text and the scan name their lessons, the third does not
  // and the clerk picks theory in the queue.
  std::vector<QueuedDeclaration> declarations = {
      queued("candidate-papadopoulos-text.pdf"),
      queued("candidate-oikonomou-scan.pdf"),
      queued("candidate-karali-text.pdf", "theory"),
  };
  EXPECT_EQ(declarations[0].answers.declaration_type, "theory");
  EXPECT_EQ(declarations[1].answers.declaration_type, "practice");
  EXPECT_EQ(declarations[1].answers.identity_source, pdf_identity::SOURCE_OCR);
  EXPECT_EQ(declarations[2].answers.surname, "ΚΑΡΑΛΗ");

  // Chromium meets the plain services: the certification asks for Taxisnet again at every
  // document, and Taxisnet remembers. Firefox meets the other side: the certification remembers
  // its sign-in, and the driving-school service forgets its own after every upload.
  if (GetParam() == "firefox")
    simulator_->set_scenario(
        json{{"certification_remembers", true}, {"school_session_uploads", 1}});

  Recorded seen;
  const QueueResult result = run_queue(declarations, seen);
  std::string all_lines;
  for (const std::string& line : seen.lines) all_lines += "  " + line + "\n";
  SCOPED_TRACE("status lines:\n" + all_lines);

  EXPECT_EQ(seen.launches, 1);
  ASSERT_EQ(result.declarations.size(), 3U);
  EXPECT_FALSE(result.stopped);
  EXPECT_FALSE(result.browser_lost);
  EXPECT_EQ(result.declarations[0].outcome, DeclarationOutcome::uploaded)
      << result.declarations[0].message;
  EXPECT_EQ(result.declarations[1].outcome, DeclarationOutcome::uploaded)
      << result.declarations[1].message;
  EXPECT_EQ(result.declarations[2].outcome, DeclarationOutcome::failed);
  EXPECT_NE(result.declarations[2].message.find("ΚΑΡΑΛΗ"), std::string::npos)
      << result.declarations[2].message;

  // The right records, with the bytes saved on disk; nobody else got anything.
  const json state = simulator_->state();
  EXPECT_EQ(attachment_sha(state, "10421"),
            simulator::sha256_hex(test::read_file(result.declarations[0].certified_pdf)));
  EXPECT_EQ(attachment_sha(state, "10429"),
            simulator::sha256_hex(test::read_file(result.declarations[1].certified_pdf)));
  int attachments = 0;
  for (const json& candidate : state["candidates"])
    attachments += static_cast<int>(candidate["attachments"].size());
  EXPECT_EQ(attachments, 2);
  EXPECT_EQ(state["declarations"].size(), 3U);

  // One Taxisnet sign-in typed for the whole queue: the session remembered it for the rest of
  // the certifications and for the driving-school service.
  EXPECT_EQ(state["sign_ins"].size(), 1U) << state["sign_ins"].dump();
  const auto lines_with = [&](const std::string& part) {
    return std::count_if(seen.lines.begin(), seen.lines.end(), [&](const std::string& line) {
      return line.find(part) != std::string::npos;
    });
  };
  if (GetParam() == "firefox") {
    EXPECT_EQ(lines_with("Η σύνδεση στην υπηρεσία βεβαίωσης ισχύει ακόμη."), 2);
    // Signed in to the driving school again after each of the two uploads.
    EXPECT_EQ(lines_with("Αποστολή εξουσιοδότησης Taxisnet"), 3);
  } else {
    EXPECT_EQ(lines_with("Το Taxisnet θυμάται τη σύνδεση"), 2);
    // The driving-school sign-in lasts the whole queue.
    EXPECT_EQ(lines_with("Αποστολή εξουσιοδότησης Taxisnet"), 1);
  }

  // Asked only what the queue could not know: the attachment type of practical lessons.
  EXPECT_EQ(seen.asked, std::vector<std::string>{"choice|Είδος επισυναπτόμενου αρχείου"});

  // The progress line of each declaration, in order.
  std::vector<std::string> progress;
  for (const std::string& line : seen.lines)
    if (line.starts_with("Δήλωση ")) progress.push_back(line);
  EXPECT_EQ(progress,
            (std::vector<std::string>{"Δήλωση 1 από 3 — ΠΑΠΑΔΟΠΟΥΛΟΣ", "Δήλωση 2 από 3 — ΟΙΚΟΝΟΜΟΥ",
                                      "Δήλωση 3 από 3 — ΚΑΡΑΛΗ"}));

  // The password reached the Taxisnet form only: no status line, event or journal byte has it.
  for (const std::string& line : seen.lines)
    EXPECT_EQ(line.find("velmora-demo"), std::string::npos);
  for (const RunEvent& event : seen.events)
    EXPECT_EQ(event.message.find("velmora-demo"), std::string::npos);
  for (const char* file : {"journal.sqlite", "journal.sqlite-wal"})
    EXPECT_EQ(test::read_file(work_.path() / file).find("velmora-demo"), std::string::npos) << file;

  // One journal row per declaration, with its outcome.
  const std::vector<journal::RunRecord> rows = journal_rows();
  ASSERT_EQ(rows.size(), 3U);
  EXPECT_EQ(rows[0].declaration_name, "candidate-papadopoulos-text.pdf");
  EXPECT_EQ(rows[0].outcome, journal::Outcome::uploaded);
  EXPECT_EQ(rows[0].declaration_type, journal::DeclarationType::theory);
  EXPECT_EQ(rows[1].outcome, journal::Outcome::uploaded);
  EXPECT_EQ(rows[1].identity_source, journal::IdentitySource::ocr);
  EXPECT_EQ(rows[2].outcome, journal::Outcome::failed);
  EXPECT_EQ(rows[2].failure_message, result.declarations[2].message);
}

INSTANTIATE_TEST_SUITE_P(Browsers, QueueRun, ::testing::Values("chrome", "firefox"),
                         [](const auto& info) { return info.param; });

// Stopping costs a browser of its own: Chromium only.
class QueueStop : public QueueRun {};

TEST_P(QueueStop, StopAfterTheFirstDeclarationLeavesTheRestUntouched) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  Recorded seen;
  // The clerk presses «Διακοπή» as the first declaration's upload is done.
  const QueueResult result =
      run_queue({queued("candidate-papadopoulos-text.pdf"), queued("candidate-laiou-text.pdf"),
                 queued("candidate-nikolaou-text.pdf")},
                seen, stop, [&](const RunEvent& event) {
                  if (event.kind == RunEventKind::uploaded && event.queue_position == 0)
                    stop->store(true);
                });

  ASSERT_EQ(result.declarations.size(), 3U);
  EXPECT_TRUE(result.stopped);
  EXPECT_EQ(result.declarations[0].outcome, DeclarationOutcome::uploaded);
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(result.declarations[i].outcome, DeclarationOutcome::not_started) << i;
    EXPECT_EQ(result.declarations[i].message, NOT_STARTED_STOPPED_MESSAGE) << i;
  }
  EXPECT_TRUE(seen.asked.empty());
  const json state = simulator_->state();
  EXPECT_EQ(state["declarations"].size(), 1U);  // the others never reached the service

  const std::vector<journal::RunRecord> rows = journal_rows();
  ASSERT_EQ(rows.size(), 3U);
  EXPECT_EQ(rows[0].outcome, journal::Outcome::uploaded);
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(rows[i].outcome, journal::Outcome::stopped) << i;
    EXPECT_EQ(rows[i].failure_message, NOT_STARTED_STOPPED_MESSAGE) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Chromium, QueueStop, ::testing::Values("chrome"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace velmora::automation
