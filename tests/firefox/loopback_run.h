#pragma once
// A run of the product whose Firefox starts with the test-only preferences that keep it off every
// network but loopback (Chromium gets its own through the launch arguments).

#include <memory>

#include "automation/kalvor_automation.h"
#include "tests/firefox/firefox_for_tests.h"

namespace velmora::test {

class LoopbackRun : public automation::KalvorAutomation {
 public:
  using KalvorAutomation::KalvorAutomation;

 protected:
  std::unique_ptr<webdriver::WebDriver> launch_firefox(
      const webdriver::FirefoxOptions& options) override {
    return start_loopback_firefox(options);
  }
};

}  // namespace velmora::test
