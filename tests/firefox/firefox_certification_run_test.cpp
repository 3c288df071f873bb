// The certification half of a run in Firefox: KalvorAutomation::run() with "Firefox" against
// the service simulator on loopback, each run in its own headless Firefox over Marionette, as a
// run of the program does. The certified PDF must land whole in the download folder, never a
// partial ".part" file, and Firefox must leave nothing behind once its session is quit.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "automation/kalvor_automation.h"
#include "simulator/simulator.h"
#include "tests/firefox/firefox_for_tests.h"
#include "tests/support/chrome_for_tests.h"
#include "webdriver/firefox.h"
#include "webdriver/process.h"
#include "webdriver/remote_session.h"
#include "tests/support/test_files.h"

namespace velmora::automation {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using nlohmann::json;

const std::string USERNAME = "demo";
const std::string PASSWORD = "velmora-demo";

// The declaration each run uploads (the simulator appends its certification page to it).
std::string declaration_pdf() { return test::one_page_pdf("Declaration"); }

// The product's Firefox start, with the test-only preferences that keep it on loopback.
class LoopbackFirefoxRun : public KalvorAutomation {
 public:
  using KalvorAutomation::KalvorAutomation;
  json prefs_seen;

 protected:
  std::unique_ptr<webdriver::WebDriver> launch_firefox(
      const webdriver::FirefoxOptions& options) override {
    prefs_seen = options.prefs;
    return test::start_loopback_firefox(options);
  }
};

class FirefoxCertificationRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    simulator::SimulatorOptions options;
    options.username = USERNAME;
    options.password = PASSWORD;
    options.scenario.sms_user = true;
    // The simulated user presses "Συνέχεια" this long after SMS is checked: the run's own look
    // at the radio comes one command after its click, which on a loaded machine can take longer
    // than a tenth of a second.
    options.scenario.timings.sms_user_delay_ms = 1000;
    options.scenario.timings.manual_sign_in_delay_ms = 600;
    options.scenario.timings.render_replace_ms = 300;
    options.scenario.timings.late_input_ms = 300;
    simulator_ = new simulator::Simulator(options);
    simulator_->start();
  }
  static void TearDownTestSuite() {
    simulator_->stop();
    delete simulator_;
    simulator_ = nullptr;
  }

  void SetUp() override {
    simulator_->reset();
    declaration_ = work_.path() / "declaration.pdf";
    std::ofstream(declaration_, std::ios::binary) << declaration_pdf();
    downloads_ = work_.path() / "Downloads" / "Velmora";
    settings_.certification_origin = simulator_->certification_origin();
    settings_.driving_school_origin = simulator_->school_origin();
    settings_.local_test_origins = {simulator_->taxisnet_origin()};
    settings_.download_directory = downloads_;
    settings_.firefox_headless = true;
    settings_.pause_scale = 0;
    settings_.default_timeout_seconds = 10;
    settings_.manual_login_timeout_seconds = 30;
    settings_.otp_timeout_seconds = 30;
    settings_.download_timeout_seconds = 20;
    settings_.file_selection_timeout_seconds = 1;
  }

  struct Outcome {
    std::optional<AutomationResult> result;
    std::string error;
    std::vector<std::string> status_lines;
    json prefs;
    std::vector<std::string> folder;  // what the download folder held when the run ended
    double seconds = 0;
  };

  // One run, declining the upload; its browser is quit afterwards and must leave nothing.
  Outcome run(bool fill_credentials) {
    Outcome outcome;
    const auto created = std::chrono::steady_clock::now();
    LoopbackFirefoxRun automation(
        declaration_, USERNAME, PASSWORD, fill_credentials, "Firefox",
        [&](const std::string& line) {
          outcome.status_lines.push_back(line);
          if (on_status) on_status(line);
          std::printf(
              "  %6.1f s  %s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - created).count(),
              line.c_str());
        },
        [](UiPrompt&) -> PromptResponse { return false; }, settings_);
    const auto started = std::chrono::steady_clock::now();
    try {
      outcome.result = automation.run();
    } catch (const std::exception& error) {
      outcome.error = error.what();
    }
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    outcome.prefs = automation.prefs_seen;
    if (fs::exists(downloads_)) {
      for (const auto& entry : fs::directory_iterator(downloads_))
        outcome.folder.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(automation.username, "");
    EXPECT_EQ(automation.password, "");
    if (automation.driver) {
      auto* session = dynamic_cast<webdriver::RemoteSession*>(automation.driver.get());
      EXPECT_NE(session, nullptr);
      if (session) {
        EXPECT_EQ(session->browser_name(), "firefox");
        const auto pid = session->browser_process_id();
        const std::string profile = session->capabilities().value("moz:profile", std::string());
        automation.driver->quit();
        if (pid) {
          EXPECT_FALSE(webdriver::process_alive(*pid));
        }
        EXPECT_FALSE(fs::exists(fs::path(profile).parent_path())) << profile;
        EXPECT_TRUE(test::processes_mentioning(profile).empty());
      }
    }
    std::printf("[ run took %.1f s ]\n", outcome.seconds);
    return outcome;
  }

  std::string certified_bytes() const {
    const json declarations = simulator_->state()["declarations"];
    if (declarations.size() != 1) return "declarations: " + declarations.dump();
    const auto bytes = simulator_->certified_pdf_bytes(declarations[0]["id"].get<int>());
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("none");
  }

  static simulator::Simulator* simulator_;
  // Sees each status line as the run gives it (on the run's thread).
  std::function<void(const std::string&)> on_status;
  test::TempDir work_{"velmora-ff-certification-"};
  fs::path declaration_;
  fs::path downloads_;
  Settings settings_;
};

simulator::Simulator* FirefoxCertificationRun::simulator_ = nullptr;

// The checks of every successful Firefox run.
void expect_certified(const std::string& certified, const std::vector<std::string>& folder,
                      const fs::path& verified) {
  EXPECT_EQ(read_file(verified), certified);
  for (const auto& name : folder) {
    EXPECT_EQ(name.find(".part"), std::string::npos) << name;
  }
}

TEST_F(FirefoxCertificationRun, TypedCredentialsEndWithTheCertifiedPdfInTheFolder) {
  const Outcome outcome = run(true);
  ASSERT_TRUE(outcome.result) << outcome.error;
  ASSERT_FALSE(outcome.status_lines.empty());
  EXPECT_EQ(outcome.status_lines.front(), "Άνοιγμα ιδιωτικού παραθύρου Firefox…");
  EXPECT_EQ(outcome.status_lines.back(),
            "Η ψηφιακή βεβαίωση ολοκληρώθηκε. Επιλέξτε αν θέλετε μεταφόρτωση στον μαθητή…");
  EXPECT_EQ(outcome.result->verified_pdf.parent_path(), fs::canonical(downloads_));
  EXPECT_FALSE(outcome.result->uploaded_to_student);
  expect_certified(certified_bytes(), outcome.folder, outcome.result->verified_pdf);

  // The preferences of a Firefox run: private, no saved passwords, silent PDF downloads into
  // the folder with symbolic links resolved, no built-in viewer.
  EXPECT_EQ(outcome.prefs["browser.privatebrowsing.autostart"], true);
  EXPECT_EQ(outcome.prefs["signon.rememberSignons"], false);
  EXPECT_EQ(outcome.prefs["browser.download.folderList"], 2);
  EXPECT_EQ(outcome.prefs["browser.download.dir"], fs::canonical(downloads_).string());
  EXPECT_EQ(outcome.prefs["browser.download.useDownloadDir"], true);
  EXPECT_EQ(outcome.prefs["pdfjs.disabled"], true);
  // Any other type asks first: a page cannot drop other files into the folder.
  EXPECT_EQ(outcome.prefs["browser.helperApps.neverAsk.saveToDisk"], "application/pdf");
  EXPECT_EQ(outcome.prefs["browser.download.always_ask_before_handling_new_types"], true);

  const json state = simulator_->state();
  ASSERT_EQ(state["sign_ins"].size(), 1U);
  EXPECT_EQ(state["sign_ins"][0]["username"], USERNAME);
  EXPECT_EQ(state["declarations"][0]["sha256"], simulator::sha256_hex(declaration_pdf()));
  EXPECT_EQ(state["declarations"][0]["confirmation"], "sms");
}

// A save action without an address: the run clicks it and Firefox downloads the file itself.
// Firefox holds that click for about 5 s and writes into a ".part" file first; the watch must
// take only the finished file.
TEST_F(FirefoxCertificationRun, SaveActionClickedAndTheBrowsersDownloadTakenWhenFinished) {
  simulator_->set_scenario(json{{"save_link", "no_href"}});
  // A PDF that lands in the folder while the clerk types the code is not the download.
  const std::string stranger = "%PDF-1.4\n% saved by someone else\n%%EOF\n";
  on_status = [&](const std::string& line) {
    if (line.starts_with("Αναμονή ολοκλήρωσης του SMS"))
      std::ofstream(downloads_ / "stranger.pdf", std::ios::binary) << stranger;
  };
  const Outcome outcome = run(true);
  ASSERT_TRUE(outcome.result) << outcome.error;
  EXPECT_EQ(outcome.result->verified_pdf, fs::canonical(downloads_) / "declaration_signed.pdf");
  expect_certified(certified_bytes(), outcome.folder, outcome.result->verified_pdf);
  EXPECT_EQ(read_file(downloads_ / "stranger.pdf"), stranger);
}

TEST_F(FirefoxCertificationRun, SignInByHandThroughTheCookieNotice) {
  simulator_->set_scenario(json{{"manual_sign_in", true}, {"cookie_notice", true}});
  const Outcome outcome = run(false);
  ASSERT_TRUE(outcome.result) << outcome.error;
  expect_certified(certified_bytes(), outcome.folder, outcome.result->verified_pdf);
  const json state = simulator_->state();
  ASSERT_EQ(state["sign_ins"].size(), 1U);
  EXPECT_EQ(state["sign_ins"][0]["by_simulated_user"], true);
}

}  // namespace
}  // namespace velmora::automation
