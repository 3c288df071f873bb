// The queue's frame with scripted declarations on a scripted browser: one browser for the whole
// queue, the answers it holds never asked again, a failed declaration followed by the next, a
// lost browser or a stop leaving the rest untouched and reported as not started, and the
// session's credentials wiped at the end.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "automation/declaration_queue.h"
#include "tests/automation/fake_webdriver.h"
#include "tests/automation/test_peer.h"

namespace velmora::automation {
namespace {

namespace fs = std::filesystem;
using testing::FakeWebDriver;
using webdriver::WebDriver;

// A browser whose window can be closed under the queue.
class ClosableBrowser final : public FakeWebDriver {
 public:
  // Set by ScriptedDeclaration::step through a reference to this same object, so a declaration can
  // close the window while it still runs.
  bool closed = false;
  // Only this call notices the closed window; the other calls go on to FakeWebDriver as before.
  // The throw comes before the base is asked, so a closed browser never gives an address.
  std::string current_url() override {
    if (closed) throw webdriver::NoSuchWindowError("no such window", "closed");
    return FakeWebDriver::current_url();
  }
};

// What one declaration does out of the ordinary. A step name is never empty, so a field left empty
// matches no step, and a default Script runs from start to end.
struct Script {
  // Compared with the whole step name, so the attachment step has to be written with its type, as
  // in "select_attachment_type theory".
  std::string failing_step;     // raises AutomationError there
  std::string stop_at_step;     // «Διακοπή» pressed during this step
  // Has no effect without failing_step, as it is looked at only once that step is reached.
  bool closes_browser = false;  // the failing step closes the window first
};

// The record that the fixture owns and that the queue and its declarations fill by reference. It
// has to outlive them both.
struct Seen {
  // The prefix is the PDF's stem: b.pdf gives "b:choose_sms". A step that stops or fails is listed
  // too, since it is recorded first.
  std::vector<std::string> steps;  // "2:open_service"
  std::vector<std::string> asked;  // prompt titles
  std::vector<std::string> searched;
  std::vector<std::string> typed_passwords;
  std::vector<RunEvent> events;
  int identity_reads = 0;
  // Counted before the launcher can throw, so a start that fails is counted as well.
  int launches = 0;
};

// One declaration whose page steps are replaced by records, while the order of the steps and the
// events still come from KalvorAutomation. That makes the tests check the real run without any
// pages.
class ScriptedDeclaration final : public KalvorAutomation {
 public:
  // Browser name, settings and the credentials switch come from the session, so the declarations
  // of one queue share them. The session's password is not handed over here; authenticate fetches
  // it when it is needed.
  ScriptedDeclaration(const QueuedDeclaration& declaration, BrowserSession& session, Seen& seen,
                      Script script, ClosableBrowser& browser,
                      std::shared_ptr<std::atomic<bool>> stop, fs::path certified,
                      StatusCallback status, PromptCallback prompt)
      : KalvorAutomation(declaration.pdf, {}, {}, session.fill_credentials(),
                         session.browser_name(), std::move(status), std::move(prompt),
                         session.settings()),
        seen_(seen),
        script_(std::move(script)),
        browser_(browser),
        stop_(std::move(stop)),
        certified_(std::move(certified)),
        name_(declaration.pdf.stem().string()) {}

 private:
  // Records, then stops, then fails, in that order. A stop only raises the shared flag and the
  // step returns normally, so the run ends where the production code next looks at the flag, not
  // here.
  void step(const std::string& name) {
    seen_.steps.push_back(name_ + ":" + name);
    if (name == script_.stop_at_step) stop_->store(true);
    if (name == script_.failing_step) {
      // Closed before the throw, so that whoever catches the error already finds the window gone.
      if (script_.closes_browser) browser_.closed = true;
      throw AutomationError("Απέτυχε το βήμα " + name + ".");
    }
  }
  void open_service(WebDriver&) override { step("open_service"); }
  void open_taxisnet(WebDriver&) override { step("open_taxisnet"); }
  void authenticate(WebDriver&) override {
    // Read from the live session and before step(), so the password is captured even when this
    // step is scripted to fail. browser_session is used unchecked and must be set by now.
    seen_.typed_passwords.push_back(browser_session->password());
    step("authenticate");
  }
  void authorize(WebDriver&) override { step("authorize"); }
  void advance_to_upload(WebDriver&) override { step("advance_to_upload"); }
  void upload_pdf(WebDriver&) override { step("upload_pdf"); }
  void choose_sms(WebDriver&) override { step("choose_sms"); }
  fs::path save_verified_pdf(WebDriver&) override {
    step("save_verified_pdf");
    // The same file for any declaration; the fixture writes it before the queue is made.
    return certified_;
  }
  // Counted but not a step, so a Script cannot fail or stop it. The surname differs from the
  // default of declaration(), which lets a test tell a name read from the PDF from one the queue
  // already held.
  pdf_identity::CandidateIdentity read_candidate_identity(const fs::path&) override {
    ++seen_.identity_reads;
    return {"ΓΕΩΡΓΙΟΥ", "678123450", pdf_identity::SOURCE_PDF_TEXT};
  }
  void login_to_driving_school(WebDriver&) override { step("login_to_driving_school"); }
  void open_candidates(WebDriver&) override { step("open_candidates"); }
  bool choose_candidate(WebDriver&, const std::string& surname, const std::string&) override {
    // Kept before the step, so a search that is scripted to fail still shows which surname was
    // used.
    seen_.searched.push_back(surname);
    step("choose_candidate");
    return true;
  }
  webdriver::Element open_upload_dialog(WebDriver& driver) override {
    step("open_upload_dialog");
    return webdriver::Element(&driver, "dialog");
  }
  std::string select_attachment_type(WebDriver&, const webdriver::Element&,
                                     const std::string& type) override {
    step("select_attachment_type " + type);
    // Hands back the type it was asked for, as if the page had offered exactly that one.
    return type;
  }
  void upload_verified_pdf(WebDriver&, const webdriver::Element&, const fs::path&,
                           const std::string&) override {
    step("upload_verified_pdf");
  }

  Seen& seen_;
  Script script_;
  ClosableBrowser& browser_;
  std::shared_ptr<std::atomic<bool>> stop_;
  fs::path certified_;
  std::string name_;
};

// The production queue with only the making of a run replaced, so the loop, the outcomes and the
// reporting under test are the real ones.
class ScriptedQueue final : public DeclarationQueue {
 public:
  // The browser comes as a reference to a pointer because it is not launched yet at this point.
  // The base takes its copy of stop before the member moves the parameter away, since bases are
  // initialised first; both then share one flag.
  ScriptedQueue(std::vector<QueuedDeclaration> declarations,
                std::unique_ptr<BrowserSession> session, Seen& seen,
                std::map<std::string, Script> scripts, ClosableBrowser*& browser,
                std::shared_ptr<std::atomic<bool>> stop, fs::path certified)
      : DeclarationQueue(
            std::move(declarations), std::move(session), {}, {},
            [&seen](const RunEvent& event) { seen.events.push_back(event); }, stop),
        seen_(seen),
        scripts_(std::move(scripts)),
        browser_(browser),
        stop_(std::move(stop)),
        certified_(std::move(certified)) {}

 private:
  // Scripts are looked up by PDF stem, and a declaration without one gets an empty Script. The
  // browser pointer is dereferenced here, so the launch must have happened before a run is made.
  std::unique_ptr<KalvorAutomation> make_run(const QueuedDeclaration& declaration,
                                             BrowserSession& session) override {
    const std::string name = declaration.pdf.stem().string();
    return std::make_unique<ScriptedDeclaration>(
        declaration, session, seen_, scripts_.count(name) ? scripts_.at(name) : Script{}, *browser_,
        stop_, certified_, StatusCallback{}, [this](UiPrompt& question) -> PromptResponse {
          // Noted before answering, so an empty list proves that nothing was asked. "practice"
          // differs from the default "theory", which shows where a type came from; a text question
          // is answered by accepting the value it proposes.
          seen_.asked.push_back(question.title);
          if (question.title == "Είδος δήλωσης") return std::string("practice");
          if (question.kind == "text") return question.initial;
          return {};
        });
  }

  Seen& seen_;
  std::map<std::string, Script> scripts_;
  // Bound to the fixture's pointer, not a copy of it: a copy taken at construction would stay null
  // after the launch.
  ClosableBrowser*& browser_;
  std::shared_ptr<std::atomic<bool>> stop_;
  fs::path certified_;
};

// A declaration as known before the start. An empty surname also empties the tax number and turns
// the label into the file name: declaration("b", "", "") has the label "b.pdf". The PDF itself is
// not created.
QueuedDeclaration declaration(const std::string& name, const std::string& surname = "ΣΤΑΘΗ",
                              const std::string& type = "theory") {
  QueuedDeclaration queued;
  queued.pdf = fs::path("/declarations") / (name + ".pdf");
  queued.answers.surname = surname;
  queued.answers.tax_number = surname.empty() ? "" : "123456783";
  queued.answers.identity_source = pdf_identity::SOURCE_PDF_TEXT;
  queued.answers.declaration_type = type;
  queued.label = surname.empty() ? name + ".pdf" : surname;
  return queued;
}

struct QueueFixture : ::testing::Test {
  // A folder of this process alone: test processes run side by side.
  fs::path folder =
      fs::temp_directory_path() / ("velmora-queue-unit-" + std::to_string(::getpid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  // Not an owner: the launcher fills it and gives the browser away, so it is valid only as long as
  // the new owner keeps the browser.
  ClosableBrowser* browser = nullptr;
  Seen seen;
  // One flag shared by the fixture, the queue and its runs. Nothing in the runs lowers it again,
  // so a test with several queues has to reset it.
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);

  void SetUp() override {
    fs::create_directories(folder);
    std::ofstream(folder / "certified.pdf") << "%PDF-1.4 certified";
  }
  void TearDown() override {
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // fail the test.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  // Builds the queue around a real BrowserSession whose Firefox launcher is replaced. The launcher
  // runs after this method has returned, so it captures browser_starts by value.
  std::unique_ptr<ScriptedQueue> make(std::vector<QueuedDeclaration> declarations,
                                      std::map<std::string, Script> scripts,
                                      bool browser_starts = true) {
    Settings settings;
    settings.download_directory = folder / "Downloads";
    BrowserLaunchers launchers;
    launchers.firefox =
        [this, browser_starts](const webdriver::FirefoxOptions&) -> std::unique_ptr<WebDriver> {
      ++seen.launches;
      if (!browser_starts)
        throw webdriver::BrowserStartError("Δεν βρέθηκε ο Firefox. Εγκαταστήστε τον Firefox.");
      auto fake = std::make_unique<ClosableBrowser>();
      // Taken before the return, which moves ownership out of fake.
      browser = fake.get();
      return fake;
    };
    auto session = std::make_unique<BrowserSession>("Firefox", "σχολή", "s3cret-password", true,
                                                    settings, StatusCallback{}, launchers);
    return std::make_unique<ScriptedQueue>(std::move(declarations), std::move(session), seen,
                                           std::move(scripts), browser, stop,
                                           folder / "certified.pdf");
  }

  // The events of one declaration in the order they were sent, with positions counted from 0. Type
  // and surname are added to the text, so a comparison checks them too. A kind missing from the
  // switch would be left out silently.
  std::vector<std::string> events_of(int position) const {
    std::vector<std::string> kinds;
    for (const RunEvent& event : seen.events) {
      if (event.queue_position != position) continue;
      switch (event.kind) {
        case RunEventKind::started:
          kinds.push_back("started");
          break;
        case RunEventKind::pdf_saved:
          kinds.push_back("pdf_saved");
          break;
        case RunEventKind::declaration_type:
          kinds.push_back("type " + event.declaration_type);
          break;
        case RunEventKind::identity_confirmed:
          kinds.push_back("identity " + event.surname);
          break;
        case RunEventKind::upload_target:
          kinds.push_back("target");
          break;
        case RunEventKind::uploaded:
          kinds.push_back("uploaded");
          break;
        case RunEventKind::upload_declined:
          kinds.push_back("declined");
          break;
        case RunEventKind::stopped:
          kinds.push_back("stopped");
          break;
        case RunEventKind::failed:
          kinds.push_back("failed");
          break;
        case RunEventKind::not_started:
          kinds.push_back("not_started");
          break;
      }
    }
    return kinds;
  }
};

// The full course of a declaration whose answers are known. "theory" and "ΣΤΑΘΗ" are the defaults
// of declaration() and have to change together with them.
const std::vector<std::string> UPLOADED = {"started",        "pdf_saved", "type theory",
                                           "identity ΣΤΑΘΗ", "target",    "uploaded"};

TEST_F(QueueFixture, OutcomesOfEachDeclarationInOneSession) {
  using O = DeclarationOutcome;
  struct Case {
    const char* name;
    std::map<std::string, Script> scripts;
    std::vector<O> outcomes;
    std::vector<std::string> messages;  // "" for an outcome without a sentence to check
    std::vector<std::vector<std::string>> events;
    bool stopped, browser_lost;
  };
  // Must match the sentence that step() builds for choose_sms.
  const std::string failed_sms = "Απέτυχε το βήμα choose_sms.";
  // A stop and a lost browser are separate results, each with its own message for the declarations
  // left over. A stop during upload_pdf ends b as stopped, while one during a's last upload comes
  // too late to undo it: a stays uploaded, and b and c are not started.
  const Case cases[] = {
      {"all three uploaded",
       {},
       {O::uploaded, O::uploaded, O::uploaded},
       {"", "", ""},
       {UPLOADED, UPLOADED, UPLOADED},
       false,
       false},
      {"the second fails, the third still runs",
       {{"b", {"choose_sms", "", false}}},
       {O::uploaded, O::failed, O::uploaded},
       {"", failed_sms, ""},
       {UPLOADED, {"started", "failed"}, UPLOADED},
       false,
       false},
      {"the browser closes in the second: the third never starts",
       {{"b", {"choose_sms", "", true}}},
       {O::uploaded, O::failed, O::not_started},
       {"", failed_sms, NOT_STARTED_BROWSER_MESSAGE},
       {UPLOADED, {"started", "failed"}, {"not_started"}},
       false,
       true},
      {"«Διακοπή» during the second's file step",
       {{"b", {"", "upload_pdf", false}}},
       {O::uploaded, O::stopped, O::not_started},
       {"", STOPPED_BY_USER_MESSAGE, NOT_STARTED_STOPPED_MESSAGE},
       {UPLOADED, {"started", "stopped"}, {"not_started"}},
       true,
       false},
      {"«Διακοπή» as the first is uploaded",
       {{"a", {"", "upload_verified_pdf", false}}},
       {O::uploaded, O::not_started, O::not_started},
       {"", NOT_STARTED_STOPPED_MESSAGE, NOT_STARTED_STOPPED_MESSAGE},
       {UPLOADED, {"not_started"}, {"not_started"}},
       true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both are reset for each case; a flag left raised by one case would stop the next queue.
    seen = Seen{};
    stop->store(false);
    auto queue = make({declaration("a"), declaration("b"), declaration("c")}, c.scripts);
    const QueueResult result = queue->run();

    // One launch for three declarations, also when one of them fails.
    EXPECT_EQ(seen.launches, 1);
    EXPECT_TRUE(seen.asked.empty());  // the queue answered everything
    EXPECT_EQ(seen.identity_reads, 0);
    EXPECT_EQ(result.stopped, c.stopped);
    EXPECT_EQ(result.browser_lost, c.browser_lost);
    // The driver is handed back with the result unless the browser was lost, so it is null exactly
    // in that case.
    EXPECT_EQ(result.driver == nullptr, c.browser_lost);
    // Fatal on a mismatch, because the loop below indexes three entries.
    ASSERT_EQ(result.declarations.size(), 3U);
    for (std::size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(result.declarations[i].outcome, c.outcomes[i]);
      if (!c.messages[i].empty()) {
        EXPECT_EQ(result.declarations[i].message, c.messages[i]);
      }
      EXPECT_EQ(events_of(static_cast<int>(i)), c.events[i]);
    }
    // Declarations that never started also report the length of the whole queue.
    for (const RunEvent& event : seen.events) EXPECT_EQ(event.queue_length, 3);
    // The credentials are typed from the session while it runs, and gone once it ends.
    for (const std::string& typed : seen.typed_passwords) EXPECT_EQ(typed, "s3cret-password");
    EXPECT_EQ(queue->session().password(), "");
    EXPECT_EQ(queue->session().username(), "");
  }
}

// a is fully known and asks nothing. For b the type is asked first and answered "practice"; then
// the identity is read once from the PDF, and its surname is proposed, accepted and searched for.
TEST_F(QueueFixture, WhatTheQueueDoesNotKnowIsAskedAsInASingleRun) {
  // The second declaration's surname and lessons were not known before Start.
  auto queue = make({declaration("a"), declaration("b", "", "")}, {});
  const QueueResult result = queue->run();
  ASSERT_EQ(result.declarations.size(), 2U);
  EXPECT_EQ(result.declarations[1].outcome, DeclarationOutcome::uploaded);
  EXPECT_EQ(seen.asked, (std::vector<std::string>{"Είδος δήλωσης", "Επιβεβαίωση επωνύμου"}));
  EXPECT_EQ(seen.identity_reads, 1);
  EXPECT_EQ(seen.searched, (std::vector<std::string>{"ΣΤΑΘΗ", "ΓΕΩΡΓΙΟΥ"}));
  EXPECT_EQ(events_of(1), (std::vector<std::string>{"started", "pdf_saved", "type practice",
                                                    "identity ΓΕΩΡΓΙΟΥ", "target", "uploaded"}));
}

TEST_F(QueueFixture, ABrowserThatDoesNotStartFailsEveryDeclarationWithItsMessage) {
  auto queue = make({declaration("a"), declaration("b")}, {}, false);
  // The error reaches the caller, but only after both declarations have been reported.
  EXPECT_THROW(queue->run(), webdriver::BrowserStartError);
  ASSERT_EQ(seen.events.size(), 4U);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(events_of(i), (std::vector<std::string>{"started", "failed"}));
    // The events run started, failed, started, failed, so the failures stand at 2 * 0 + 1 = 1 and
    // 2 * 1 + 1 = 3.
    EXPECT_EQ(seen.events[static_cast<std::size_t>(2 * i + 1)].message,
              "Δεν βρέθηκε ο Firefox. Εγκαταστήστε τον Firefox.");
  }
  // The password is wiped also when run() leaves by an exception.
  EXPECT_EQ(queue->session().password(), "");
}

// «Διακοπή» while the clerk is still to type an SMS code ends that wait at once, not after the
// quarter of an hour the wait allows; outside a queue the wait is the single run's.
TEST(QueueStopDuringSms, EndsTheWaitForTheCode) {
  FakeWebDriver page;  // the code page: no «Αποθήκευση» yet
  Settings settings;   // the production limit of 900 s
  settings.download_directory = fs::temp_directory_path();
  // Short pauses between looks at the page keep the test quick.
  settings.poll_interval_seconds = 0.01;
  KalvorAutomation run("/x.pdf", {}, {}, true, "Chrome", {}, {}, settings);
  int looks = 0;
  // False on the first three calls and true on the fourth.
  run.stop_requested = [&looks] { return ++looks > 3; };
  KalvorAutomationTestPeer peer(run);
  EXPECT_THROW(peer.save_verified_pdf(page), StopRequested);
  // Exactly four: the wait went on while the answer was no, and did not ask again after the first
  // yes.
  EXPECT_EQ(looks, 4);
}

}  // namespace
}  // namespace velmora::automation
