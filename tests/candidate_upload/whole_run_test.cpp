// Whole runs from Start to the attachment on the candidate's record: KalvorAutomation::run() in
// real headless Chromium and Firefox against the service simulator, from an empty download folder
// to the attachment recorded by the service on the right candidate, its bytes equal to the
// certified PDF saved on disk. Declarations with a text layer and scanned ones (read by Greek
// OCR), for theory and practice lessons, signed in by typed credentials and by hand.

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "automation/kalvor_automation.h"
#include "simulator/simulator.h"
#include "tests/firefox/firefox_for_tests.h"
#include "tests/firefox/loopback_run.h"
#include "tests/support/chrome_for_tests.h"
#include "tests/support/test_files.h"
#include "webdriver/firefox.h"

namespace velmora::automation {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string THEORY = "Βεβαίωση Παρακολούθησης Θεωρητικών Μαθημάτων Κ.Ο.Κ.";
const std::string CAR = "Βεβαίωση Παρακολούθησης Πρακτικών Μαθημάτων Επιβατικού Αυτοκινήτου";

fs::path declaration(const std::string& name) { return fs::path(PDF_IDENTITY_FIXTURES_DIR) / name; }

using test::LoopbackRun;

struct Expected {
  const char* name;
  const char* declaration;  // a fixture naming one of the simulator's candidates
  const char* lessons;      // "theory" or "practice"
  bool fill_credentials;
  const char* candidate_id;  // whose record gets the attachment
  std::string type_label;
  std::string surname_read;                // the surname question's initial value
  const char* source_note;                 // in the surname question
  std::vector<std::string> extra_prompts;  // after the surname question
};

class WholeRun : public ::testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() {
    simulator::SimulatorOptions options;
    // A simulated user types the SMS code, and signs in by hand where the run leaves it to them.
    options.scenario.sms_user = true;
    options.scenario.timings.sms_user_delay_ms = 300;
    options.scenario.timings.manual_sign_in_delay_ms = 800;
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
    downloads_ = work_.path() / "Downloads" / "Velmora";
    settings_.certification_origin = simulator_->certification_origin();
    settings_.driving_school_origin = simulator_->school_origin();
    settings_.local_test_origins = {simulator_->taxisnet_origin()};
    settings_.download_directory = downloads_;
    settings_.chrome_arguments = test::headless_chrome_arguments();
    settings_.firefox_headless = true;
    settings_.pause_scale = 0.2;  // the service's animations still get a little time
    settings_.poll_interval_seconds = 0.2;
    settings_.default_timeout_seconds = 20;
    settings_.manual_login_timeout_seconds = 30;
    settings_.otp_timeout_seconds = 30;
    settings_.download_timeout_seconds = 20;
    settings_.file_selection_timeout_seconds = 2;
    settings_.add_outcome_settle_seconds = 3;
    settings_.record_check_timeout_seconds = 5;
  }

  void run_and_check(const Expected& r) {
    SCOPED_TRACE(r.name);
    if (!r.fill_credentials)
      // Taxisnet forgets the certification's sign-in, so the user signs in by hand twice.
      simulator_->set_scenario(json{{"manual_sign_in", true}, {"taxisnet_remembers", false}});

    std::vector<std::string> lines;
    std::vector<std::string> asked;
    std::vector<std::string> initials;
    std::vector<std::string> messages;
    LoopbackRun automation(
        declaration(r.declaration), "demo", "velmora-demo", r.fill_credentials,
        GetParam() == "chrome" ? "Chrome" : "Firefox",
        [&](const std::string& line) { lines.push_back(line); },
        [&](UiPrompt& question) -> PromptResponse {
          asked.push_back(question.kind + "|" + question.title);
          initials.push_back(question.initial);
          messages.push_back(question.message);
          if (question.kind == "yes_no") return true;
          if (question.title == "Είδος δήλωσης") return std::string(r.lessons);
          if (question.kind == "text") return question.initial;
          if (question.title == "Επιλογή μαθητή") {
            for (const PromptOption& option : question.options)
              if (option.value.find(std::string("/") + r.candidate_id + "/") != std::string::npos)
                return option.value;
            return {};
          }
          for (const PromptOption& option : question.options)
            if (option.label == r.type_label) return option.value;
          return {};
        },
        settings_);

    std::optional<AutomationResult> result;
    std::string error;
    try {
      result = automation.run();
    } catch (const std::exception& e) {
      error = e.what();
    }
    std::string final_url;
    if (automation.driver) {
      try {
        final_url = automation.driver->current_url();
      } catch (const std::exception&) {
      }
      automation.driver->quit();
    }
    std::string all_lines;
    for (const std::string& line : lines) all_lines += "  " + line + "\n";
    SCOPED_TRACE("status lines:\n" + all_lines);

    ASSERT_TRUE(result) << error;
    EXPECT_TRUE(result->uploaded_to_student);
    EXPECT_EQ(result->message, UPLOADED_MESSAGE);
    EXPECT_EQ(automation.username, "");
    EXPECT_EQ(automation.password, "");
    EXPECT_EQ(lines.back(), "Η μεταφόρτωση στον μαθητή ολοκληρώθηκε.");
    // The browser stays at the candidate's record.
    EXPECT_NE(final_url.find(std::string("/driving-school/candidates/") + r.candidate_id + "/"),
              std::string::npos)
        << final_url;

    std::vector<std::string> expected_prompts = {
        "yes_no|Μεταφόρτωση στον μαθητή", "choice|Είδος δήλωσης", "text|Επιβεβαίωση επωνύμου"};
    expected_prompts.insert(expected_prompts.end(), r.extra_prompts.begin(), r.extra_prompts.end());
    EXPECT_EQ(asked, expected_prompts);
    ASSERT_GE(initials.size(), 3U);
    EXPECT_EQ(initials[2], r.surname_read);
    EXPECT_NE(messages[2].find(r.source_note), std::string::npos) << messages[2];

    // The attachment is the certified PDF on disk, on the right record, with the right type.
    const std::string certified = test::read_file(result->verified_pdf);
    ASSERT_FALSE(certified.empty());
    const json state = simulator_->state();
    for (const json& candidate : state["candidates"]) {
      const json& attachments = candidate["attachments"];
      if (candidate["id"] != r.candidate_id) {
        EXPECT_TRUE(attachments.empty()) << candidate["id"];
        continue;
      }
      ASSERT_EQ(attachments.size(), 1U);
      EXPECT_EQ(attachments[0]["sha256"], simulator::sha256_hex(certified));
      EXPECT_EQ(attachments[0]["type_label"], r.type_label);
      EXPECT_EQ(attachments[0]["file_name"], result->verified_pdf.filename().string());
    }
    const json sign_ins = state["sign_ins"];
    for (const json& sign_in : sign_ins)
      EXPECT_EQ(sign_in["by_simulated_user"], !r.fill_credentials) << sign_in.dump();
  }

  static std::unique_ptr<simulator::Simulator> simulator_;
  test::TempDir work_{"velmora-whole-run-"};
  fs::path downloads_;
  Settings settings_;
};

std::unique_ptr<simulator::Simulator> WholeRun::simulator_;

TEST_P(WholeRun, TextDeclarationForTheoryWithTypedCredentials) {
  run_and_check({"text, theory, typed",
                 "candidate-papadopoulos-text.pdf",
                 "theory",
                 true,
                 "10421",
                 THEORY,
                 "ΠΑΠΑΔΟΠΟΥΛΟΣ",
                 "από το κείμενο του PDF",
                 {}});
}

TEST_P(WholeRun, ScannedDeclarationForPracticeSignedInByHand) {
  run_and_check({"scan, practice, by hand",
                 "candidate-oikonomou-scan.pdf",
                 "practice",
                 false,
                 "10429",
                 CAR,
                 "ΟΙΚΟΝΟΜΟΥ",
                 "με τοπικό ελληνικό OCR",
                 {"choice|Είδος επισυναπτόμενου αρχείου"}});
}

TEST_P(WholeRun, SharedSurnameChosenAmongTwoRecords) {
  run_and_check({"two records share the surname",
                 "candidate-nikolaou-text.pdf",
                 "theory",
                 true,
                 "10423",
                 THEORY,
                 "ΝΙΚΟΛΑΟΥ",
                 "από το κείμενο του PDF",
                 {"choice|Επιλογή μαθητή"}});
}

// Every request of the three services answered 50 to 250 ms late, at random.
TEST_P(WholeRun, TextDeclarationForTheoryWithLatencyAndJitter) {
  simulator_->set_scenario(json{{"timings", {{"latency_ms", 50}, {"jitter_ms", 200}}}});
  run_and_check({"text, theory, typed, latency and jitter",
                 "candidate-papadopoulos-text.pdf",
                 "theory",
                 true,
                 "10421",
                 THEORY,
                 "ΠΑΠΑΔΟΠΟΥΛΟΣ",
                 "από το κείμενο του PDF",
                 {}});
}

INSTANTIATE_TEST_SUITE_P(Browsers, WholeRun, ::testing::Values("chrome", "firefox"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace velmora::automation
