// The candidate upload told as done only when it is, in real headless Chromium and Firefox against
// the service simulator: a failure notice in each wording, a notice that comes after the dialog
// has gone, a sign-in that expires at each step, an error answer of the service, a success notice
// that ends the wait at once, a record chosen on the second page of results, and a run through
// every awkward behaviour of the service at once. One browser of each kind serves the binary.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "automation/kalvor_automation.h"
#include "simulator/simulator.h"
#include "tests/automation/test_peer.h"
#include "tests/firefox/firefox_for_tests.h"
#include "tests/support/chrome_for_tests.h"
#include "tests/support/test_files.h"

namespace velmora::automation {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

const std::string THEORY = "Βεβαίωση Παρακολούθησης Θεωρητικών Μαθημάτων Κ.Ο.Κ.";
const std::string CAR = "Βεβαίωση Παρακολούθησης Πρακτικών Μαθημάτων Επιβατικού Αυτοκινήτου";
const std::string FAILED = "Η υπηρεσία σχολών οδηγών ανέφερε αποτυχία μεταφόρτωσης.";
const std::string EXPIRED =
    "Η σύνδεση στην υπηρεσία σχολών οδηγών έληξε και η μεταφόρτωση στον μαθητή δεν έγινε. "
    "Συνδεθείτε ξανά και επαναλάβετε τη μεταφόρτωση. Το ψηφιακά βεβαιωμένο PDF έχει ήδη "
    "αποθηκευτεί: ";
const std::string HTTP_500 = " Η υπηρεσία απάντησε με σφάλμα (HTTP 500). Δοκιμάστε ξανά αργότερα.";
const std::string DONE = "Η μεταφόρτωση στον μαθητή ολοκληρώθηκε.";

std::unique_ptr<simulator::Simulator> shared_simulator;
std::map<std::string, std::unique_ptr<webdriver::WebDriver>> shared_browsers;
std::unique_ptr<test::TempDir> browser_folder;

class UploadOutcome : public ::testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() {
    simulator::SimulatorOptions options;
    simulator::Timings& t = options.scenario.timings;
    t.search_debounce_ms = 150;
    t.search_busy_ms = 300;
    t.add_busy_ms = 200;
    t.late_notice_ms = 1500;
    shared_simulator = std::make_unique<simulator::Simulator>(options);
    shared_simulator->start();
    browser_folder = std::make_unique<test::TempDir>("velmora-outcome-browser-");
  }
  static void TearDownTestSuite() {
    for (auto& [name, browser] : shared_browsers) browser->quit();
    shared_browsers.clear();
    shared_simulator->reset();
    shared_simulator->stop();
    shared_simulator.reset();
    browser_folder.reset();
  }

  static simulator::Simulator& sim() { return *shared_simulator; }

  // The browser of this test's kind, started by its first test.
  webdriver::WebDriver& browser() {
    std::unique_ptr<webdriver::WebDriver>& browser = shared_browsers[GetParam()];
    if (!browser) {
      browser = GetParam() == "chrome"
                    ? test::start_headless_chrome(test::headless_chrome_options({"--incognito"}))
                    : test::start_loopback_firefox(test::headless_firefox_options(
                          test::product_firefox_prefs(browser_folder->path())));
      webdriver::Timeouts limits;
      limits.page_load_ms = 60'000;
      browser->set_timeouts(limits);
    }
    return *browser;
  }

  void SetUp() override {
    sim().reset();
    browser().navigate("about:blank");
    pdf_ = folder_.path() / "kalvor_document.pdf";
    fs::copy_file(fs::path(PDF_IDENTITY_FIXTURES_DIR) / "candidate-papadopoulos-text.pdf", pdf_,
                  fs::copy_options::overwrite_existing);
  }

  Settings settings() const {
    Settings s;
    s.certification_origin = sim().certification_origin();
    s.driving_school_origin = sim().school_origin();
    s.local_test_origins = {sim().taxisnet_origin()};
    s.download_directory = folder_.path();
    s.pause_scale = 0.2;  // the service's animations still get a little time
    s.poll_interval_seconds = 0.1;
    s.default_timeout_seconds = 15;
    s.candidate_action_timeout_seconds = 5;
    s.candidates_ready_timeout_seconds = 5;
    s.query_in_address_timeout_seconds = 5;
    s.busy_timeout_seconds = 5;
    s.devtools_preview_timeout_seconds = 5;
    s.file_preview_timeout_seconds = 5;
    s.add_button_timeout_seconds = 3;
    s.add_outcome_settle_seconds = 5;
    s.record_check_timeout_seconds = 5;
    s.unanswered_request_seconds = 2;
    s.results_refresh_timeout_seconds = 5;
    return s;
  }

  std::unique_ptr<KalvorAutomation> automation(const Settings& settings) {
    return std::make_unique<KalvorAutomation>(
        pdf_, sim().options().username, sim().options().password, true,
        GetParam() == "chrome" ? "Chrome" : "Firefox",
        [this](const std::string& line) {
          lines_.push_back(line);
          line_times_[line] = Clock::now();
        },
        [this](UiPrompt& question) -> PromptResponse {
          std::string asked = question.kind + "|" + question.title;
          for (const PromptOption& option : question.options) asked += "|" + option.value;
          lines_.push_back("(asked) " + asked);
          if (question.kind == "text") return question.initial;
          if (question.title == "Επιλογή μαθητή")
            for (const PromptOption& option : question.options)
              if (option.value.find("/" + chosen_ + "/") != std::string::npos) return option.value;
          return {};
        },
        settings);
  }

  // The whole upload of the Παπαδόπουλος declaration (or the one given) from the service's sign-in
  // on: the AutomationError's text, or "(uploaded)".
  std::string upload(const Settings& settings, const std::string& declaration = "theory") {
    std::unique_ptr<KalvorAutomation> run = automation(settings);
    std::string outcome = "(uploaded)";
    try {
      if (!KalvorAutomationTestPeer(*run).upload_to_candidate(browser(), pdf_, declaration))
        outcome = "(stopped at a question)";
    } catch (const AutomationError& error) {
      outcome = error.what();
    } catch (const std::exception& error) {
      outcome = std::string("(other error) ") + error.what();
    }
    std::string trace = "status lines:";
    for (const std::string& line : lines_) trace += "\n  " + line;
    if (::testing::Test::HasFailure() || outcome != "(uploaded)") std::puts(trace.c_str());
    return outcome;
  }

  json attachments(const std::string& candidate_id) {
    const json state = sim().state();
    for (const json& candidate : state["candidates"])
      if (candidate["id"] == candidate_id) return candidate["attachments"];
    return json::array();
  }
  bool said(const std::string& line) const {
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }

  test::TempDir folder_{"velmora-outcome-"};
  fs::path pdf_;
  std::string chosen_ = "10421";
  std::vector<std::string> lines_;
  std::map<std::string, Clock::time_point> line_times_;
};

// The service answers the add with a text only; each wording of a failure, in any accents and
// letter case, ends the upload with the failure and the notice's own text. The dialog is opened
// again on the same record for each wording.
TEST_P(UploadOutcome, EachFailureWordingEndsWithTheFailure) {
  const std::vector<std::string> wordings = {
      "Η μεταφόρτωση απέτυχε.",
      "ΑΠΟΤΥΧΙΑ ΑΠΟΘΗΚΕΥΣΗΣ",
      "σφάλμα διακομιστή",
      "Δεν ήταν δυνατή η αποθήκευση του αρχείου.",
      "Δεν είναι δυνατη η προσθήκη αρχείου αυτή τη στιγμή.",
      "Απαιτείται σύνδεση.",
      "Η εγγραφή δεν βρέθηκε.",
      "ΔΕΝ ΕΠΙΤΡΈΠΕΤΑΙ η ενέργεια.",
      "Internal Server Error",
      "Upload failed",
      "401 Unauthorized",
      "403 Forbidden",
      "404 Not Found",
      "error: the file could not be stored",
  };
  sim().set_scenario(json{{"portal_signed_in", true}});
  Settings s = settings();
  std::unique_ptr<KalvorAutomation> run = automation(s);
  KalvorAutomationTestPeer steps(*run);
  browser().navigate(sim().school_origin() + "/driving-school");
  steps.open_candidates(browser());
  ASSERT_TRUE(steps.choose_candidate(browser(), "Παπαδόπουλος", ""));
  for (const std::string& wording : wordings) {
    SCOPED_TRACE(wording);
    sim().set_scenario(json{{"error_notice", wording}});
    std::string outcome = "(uploaded)";
    try {
      const webdriver::Element dialog = steps.open_upload_dialog(browser());
      const std::string label = steps.select_attachment_type(browser(), dialog, "theory");
      steps.upload_verified_pdf(browser(), dialog, pdf_, label);
    } catch (const AutomationError& error) {
      outcome = error.what();
    }
    EXPECT_EQ(outcome, FAILED + " " + wording);
  }
  EXPECT_TRUE(attachments("10421").empty());
}

struct Outcome {
  const char* name;
  json scenario;
  std::string message;  // the whole message; the saved PDF's path follows EXPIRED
  const char* candidate = "10421";
  const char* declaration = "theory";
};

// Each way the service makes the upload fail ends it with a Greek message, never as done.
TEST_P(UploadOutcome, FailuresAreNeverReportedAsDone) {
  const Outcome cases[] = {
      {"an error notice that comes after the dialog has gone",
       {{"late_notice", true}, {"error_notice", "Η αποθήκευση απέτυχε."}},
       FAILED + " Η αποθήκευση απέτυχε."},
      {"the add answered HTTP 500",
       {{"error_page", "/driving-school/api/candidates/10421/attachments"}},
       FAILED + " Σφάλμα: η μεταφόρτωση απέτυχε." + HTTP_500},
      {"the sign-in expired at the search", {{"session_expires_at", "search"}}, EXPIRED},
      {"the sign-in expired after the choice, as the record loads",
       {{"session_expires_at", "record"}},
       EXPIRED},
      {"the sign-in expired as the dialog opened", {{"session_expires_at", "dialog"}}, EXPIRED},
      {"the sign-in expired at the add", {{"session_expires_at", "add"}}, EXPIRED},
      {"the record answered HTTP 500",
       {{"error_page", "/driving-school/api/candidates/10421"}},
       "Δεν άνοιξε το παράθυρο «Προσθήκη Επισυναπτόμενου Αρχείου»." + HTTP_500},
      {"the search answered HTTP 500",
       {{"error_page", "/driving-school/api/candidates"}},
       "Η αναζήτηση μαθητή στη σχολή οδηγών δεν ολοκληρώθηκε." + HTTP_500},
  };
  for (const Outcome& c : cases) {
    SCOPED_TRACE(c.name);
    sim().reset();
    lines_.clear();
    sim().set_scenario(c.scenario);
    const std::string outcome = upload(settings(), c.declaration);
    if (c.message == EXPIRED)
      EXPECT_EQ(outcome, EXPIRED + pdf_.string());
    else
      EXPECT_EQ(outcome, c.message);
    EXPECT_FALSE(said(DONE));
    EXPECT_TRUE(attachments(c.candidate).empty());
    EXPECT_TRUE(fs::is_regular_file(pdf_));
  }
}

// A success notice ends the wait for the outcome at once, far within a long settle time; the
// record then lists the file.
TEST_P(UploadOutcome, ASuccessNoticeEndsTheWaitAtOnce) {
  Settings s = settings();
  s.add_outcome_settle_seconds = 60;
  const auto started = Clock::now();
  ASSERT_EQ(upload(s), "(uploaded)");
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(50));
  EXPECT_TRUE(said("Επιβεβαιώθηκε στην καρτέλα του μαθητή: kalvor_document.pdf"));
  EXPECT_EQ(lines_.back(), DONE);
  ASSERT_EQ(attachments("10421").size(), 1U) << sim().state().dump();
}

// The awkward service: latency with jitter on every request, rows of the old query shown a while
// after the address has changed, a loading overlay over the page while requests run, a type
// select that opens only from its inner trigger, the car type disabled, results one to a page
// with the wanted record on the second, and the outcome told late, from the page behind the
// dialog, with no notice at all: the upload still reaches the right record.
TEST_P(UploadOutcome, ThroughEveryAwkwardBehaviourAtOnce) {
  fs::copy_file(fs::path(PDF_IDENTITY_FIXTURES_DIR) / "candidate-nikolaou-text.pdf", pdf_,
                fs::copy_options::overwrite_existing);
  chosen_ = "10423";  // the second Νικολάου, on page 2
  sim().set_scenario(json{{"timings", {{"latency_ms", 60}, {"jitter_ms", 120}}},
                          {"stale_results", true},
                          {"loading_overlay", true},
                          {"select_trigger", true},
                          {"disabled_types", {CAR}},
                          {"page_size", 1},
                          {"late_notice", true},
                          {"success_notice", false}});
  ASSERT_EQ(upload(settings(), "practice"), "(uploaded)");
  const json added = attachments("10423");
  ASSERT_EQ(added.size(), 1U) << sim().state().dump();
  EXPECT_EQ(added[0]["type_label"], "Βεβαίωση Παρακολούθησης Πρακτικών Μαθημάτων Δικύκλου");
  EXPECT_EQ(added[0]["sha256"], simulator::sha256_hex(test::read_file(pdf_)));
  EXPECT_TRUE(attachments("10422").empty());
  EXPECT_EQ(lines_.back(), DONE);
}

INSTANTIATE_TEST_SUITE_P(Browsers, UploadOutcome, ::testing::Values("chrome", "firefox"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace velmora::automation
