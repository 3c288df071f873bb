/*
 * Keeps one simulator and one browser alive across test suites and gives each case a clean start
 * on them. The suite set-up creates the pair, the case set-up clears sessions and writes a new
 * PDF, and a global environment ends both after the last suite. Helpers then bring the browser to
 * a signed-in page, a candidate's record or its attachment dialog, each building on the one
 * before. Automation objects made along the way share that browser, so progress lives in the page
 * and not in the object.
 */
#include "tests/candidate_upload/upload_steps_test_support.h"

#include <chrono>
#include <thread>

namespace velmora::automation {
namespace {

std::unique_ptr<simulator::Simulator> shared_simulator;
std::unique_ptr<webdriver::WebDriver> shared_browser;

// The simulator and the browser are made by the first suite that runs and ended once, when the
// whole binary is done: every case resets the simulator's sessions and leaves the page, so the
// suites need no browser of their own (and a browser start costs more than most cases).
class SharedEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    // The browser goes first, while the simulator still serves the page it has open. The null
    // checks cover a binary whose filters ran no suite of this fixture.
    if (shared_browser) shared_browser->quit();
    shared_browser.reset();
    if (shared_simulator) shared_simulator->stop();
    shared_simulator.reset();
  }
};

// Initialising this constant registers the environment before main runs; GoogleTest then owns and
// deletes the object.
const auto* const shared_environment = ::testing::AddGlobalTestEnvironment(new SharedEnvironment);

}  // namespace

void UploadStepsTest::SetUpTestSuite() {
  // The browser is assigned after the simulator has started, so a non-null browser means both are
  // there.
  if (shared_browser) return;
  simulator::SimulatorOptions options;
  simulator::Timings& t = options.scenario.timings;
  t.search_debounce_ms = 150;
  t.search_busy_ms = 300;
  t.slow_list_ms = 8000;
  t.manual_sign_in_delay_ms = 800;
  t.add_busy_ms = 200;
  options.scenario.timings = t;
  shared_simulator = std::make_unique<simulator::Simulator>(options);
  shared_simulator->start();
  shared_browser = test::start_headless_chrome(test::headless_chrome_options({"--incognito"}));
  webdriver::Timeouts limits;
  limits.page_load_ms = 60'000;
  shared_browser->set_timeouts(limits);
}

void UploadStepsTest::SetUp() {
  // Forgets every session, so the browser's cookies no longer sign it in anywhere.
  sim().reset();
  browser().navigate("about:blank");
  folder_ = std::make_unique<test::TempDir>("velmora-upload-steps-");
  pdf_ = folder_->path() / "kalvor_document.pdf";
  test::write_file(pdf_, test::one_page_pdf("Certified declaration"));
  // An empty response is the default; a test assigns its own function before the step that asks.
  answer = [](UiPrompt&) -> PromptResponse { return {}; };
}

simulator::Simulator& UploadStepsTest::sim() { return *shared_simulator; }
webdriver::WebDriver& UploadStepsTest::browser() { return *shared_browser; }

Settings UploadStepsTest::settings(double limit) const {
  Settings s;
  s.certification_origin = sim().certification_origin();
  s.driving_school_origin = sim().school_origin();
  // The simulator's sign-in page is plain http, and credentials are typed there only if its origin
  // is listed here.
  s.local_test_origins = {sim().taxisnet_origin()};
  s.download_directory = folder_->path();
  s.pause_scale = 0;
  s.poll_interval_seconds = 0.1;
  s.default_timeout_seconds = limit;
  s.manual_login_timeout_seconds = limit;
  // The caps keep expected waits short: with the default limit of 15 this gives 3 seconds, while a
  // limit of 1 gives 1.
  s.candidate_action_timeout_seconds = std::min(limit, 3.0);
  s.candidates_ready_timeout_seconds = std::min(limit, 3.0);
  s.query_in_address_timeout_seconds = std::min(limit, 3.0);
  s.query_in_opened_address_timeout_seconds = std::min(limit, 3.0);
  s.busy_timeout_seconds = std::min(limit, 5.0);
  s.devtools_preview_timeout_seconds = std::min(limit, 3.0);
  s.file_preview_timeout_seconds = std::min(limit, 3.0);
  s.add_button_timeout_seconds = std::min(limit, 2.0);
  s.add_button_after_reselect_timeout_seconds = std::min(limit, 3.0);
  s.add_button_second_go_timeout_seconds = std::min(limit, 3.0);
  s.reselect_options_timeout_seconds = std::min(limit, 3.0);
  s.add_outcome_settle_seconds = std::min(limit, 3.0);
  s.record_check_timeout_seconds = std::min(limit, 3.0);
  s.unanswered_request_seconds = std::min(limit, 2.0);
  s.results_refresh_timeout_seconds = std::min(limit, 5.0);
  return s;
}

KalvorAutomationTestPeer UploadStepsTest::steps(double limit, bool fill_credentials) {
  // The fixture owns the automation through a pointer, so a peer returned earlier stays valid when
  // a later call grows the vector.
  automations_.push_back(std::make_unique<KalvorAutomation>(
      pdf_, sim().options().username, sim().options().password, fill_credentials, "Chrome",
      [this](const std::string& line) { lines.push_back(line); },
      [this](UiPrompt& question) -> PromptResponse {
        // Recorded before answering, so the question is kept even if the answer throws; the same
        // index in the four lists means the same question.
        asked.push_back(question.kind + "|" + question.title);
        options_seen.push_back(question.options);
        messages_seen.push_back(question.message);
        initials_seen.push_back(question.initial);
        return answer(question);
      },
      settings(limit)));
  return KalvorAutomationTestPeer(*automations_.back());
}

void UploadStepsTest::signed_in() {
  // Set before navigating, so the page is already requested as a signed-in visitor.
  sim().set_scenario(nlohmann::json{{"portal_signed_in", true}});
  browser().navigate(sim().school_origin() + "/driving-school");
}

void UploadStepsTest::at_record(const std::string& query) {
  signed_in();
  KalvorAutomationTestPeer peer = steps();
  peer.open_candidates(browser());
  ASSERT_TRUE(peer.choose_candidate(browser(), query, ""));
}

webdriver::Element UploadStepsTest::dialog_open(const std::string& query) {
  at_record(query);
  return steps().open_upload_dialog(browser());
}

std::string UploadStepsTest::error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const AutomationError& error) {
    return error.what();
  } catch (const std::exception& error) {
    // The prefix keeps an unexpected exception from passing for an AutomationError with the same
    // text.
    return std::string("(other error) ") + error.what();
  }
  return "(none)";
}

void UploadStepsTest::wait_for_page(const std::string& script) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (browser().execute_script(script) == true) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // This failure is not fatal: the test is marked failed but continues after the call.
  ADD_FAILURE() << "the page never showed: " << script;
}

bool UploadStepsTest::line_shown(const std::string& line) const {
  // Matches a whole status line, not a part of one.
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace velmora::automation
