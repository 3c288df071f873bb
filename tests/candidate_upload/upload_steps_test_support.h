#pragma once
// What the candidate-upload browser tests share: one service simulator with short page delays and
// one headless incognito Chromium, both for the whole binary, and automation objects whose status
// lines and questions are recorded and whose questions are answered by the test.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "automation/candidate_rules.h"
#include "automation/kalvor_automation.h"
#include "simulator/simulator.h"
#include "tests/automation/test_peer.h"
#include "tests/support/chrome_for_tests.h"
#include "tests/support/test_files.h"

namespace velmora::automation {

class UploadStepsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;

  static simulator::Simulator& sim();
  static webdriver::WebDriver& browser();

  // Settings for the simulator: every limit short but generous for a loaded machine; waits that
  // a test expects to run out get `limit`.
  Settings settings(double limit = 15) const;
  // A fresh automation object (the run's fields stay unused); its lines and questions land in
  // `lines` and `asked`, and `answer` answers.
  KalvorAutomationTestPeer steps(double limit = 15, bool fill_credentials = true);

  // The browser shows the signed-in service (the service treats the visitor as signed in).
  void signed_in();
  // The record of the one candidate found for `query`, opened from the list.
  void at_record(const std::string& query = "Παπαδόπουλος");
  // The record's attachment dialog, open.
  webdriver::Element dialog_open(const std::string& query = "Παπαδόπουλος");

  // The AutomationError of `action`, or "(none)" / the other error's text.
  static std::string error_of(const std::function<void()>& action);
  // Polls the page until `script` returns true (for page changes a test waits for while a
  // question is open); fails the test after 20 s.
  void wait_for_page(const std::string& script);
  bool line_shown(const std::string& line) const;

  std::filesystem::path pdf_;  // "kalvor_document.pdf", well under the service's limit
  std::vector<std::string> lines;
  std::vector<std::string> asked;  // "kind|title"
  std::vector<std::vector<PromptOption>> options_seen;
  std::vector<std::string> messages_seen;
  std::vector<std::string> initials_seen;
  std::function<PromptResponse(UiPrompt&)> answer;

 private:
  std::unique_ptr<test::TempDir> folder_;
  std::vector<std::unique_ptr<KalvorAutomation>> automations_;
};

}  // namespace velmora::automation
