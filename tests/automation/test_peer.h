#pragma once
// Reaches the private operations of KalvorAutomation for tests, without widening its API.

#include <optional>
#include <string>

#include "automation/kalvor_automation.h"

namespace velmora::automation {

class KalvorAutomationTestPeer {
 public:
  explicit KalvorAutomationTestPeer(KalvorAutomation& automation) : a_(automation) {}

  webdriver::Element wait_unique(webdriver::WebDriver& d, webdriver::By by,
                                 const std::string& selector, const std::string& description,
                                 std::optional<double> timeout = std::nullopt,
                                 bool visible_only = true) {
    return a_.wait_unique(d, by, selector, description, timeout, visible_only);
  }
  void click(webdriver::WebDriver& d, const webdriver::Element& e) { a_.click(d, e); }
  void click_action(webdriver::WebDriver& d, const std::string& text,
                    std::optional<double> timeout = std::nullopt) {
    a_.click_action(d, text, timeout);
  }
  void dismiss_cookie_notice(webdriver::WebDriver& d) { a_.dismiss_cookie_notice(d); }
  void select_radio_by_label(webdriver::WebDriver& d, const std::string& label) {
    a_.select_radio_by_label(d, label);
  }
  void configure_chrome_downloads(webdriver::WebDriver& d, const std::filesystem::path& folder) {
    a_.configure_chrome_downloads(d, folder);
  }

 private:
  KalvorAutomation& a_;
};

}  // namespace velmora::automation
