#pragma once
// A session that hands every command to another one and can look at each command before and
// after it is sent: a test can change the page at an exact point of a step (for example between
// reading a list and clicking in it), a benchmark can time every round trip. Elements it returns
// refer to it, so that commands reached through them (Element::session()) pass it too.

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "webdriver/webdriver.h"

namespace velmora::test {

class ForwardingSession : public webdriver::WebDriver {
 public:
  using By = webdriver::By;
  using Element = webdriver::Element;
  using Hook = std::function<void(const std::string& command)>;

  // Forwards to `inner`, which the caller keeps and ends; `after` runs after each command that
  // succeeded.
  ForwardingSession(webdriver::WebDriver& inner, Hook after)
      : inner_(inner), after_(std::move(after)) {}
  // Forwards to `inner`, which it owns: quit and hand_over go to it too.
  explicit ForwardingSession(std::unique_ptr<webdriver::WebDriver> inner)
      : owned_(std::move(inner)), inner_(*owned_) {}

  std::string browser_name() const override { return inner_.browser_name(); }
  void set_timeouts(const webdriver::Timeouts& t) override {
    call("set_timeouts", [&] { inner_.set_timeouts(t); });
  }
  webdriver::Timeouts get_timeouts() override {
    return call("get_timeouts", [&] { return inner_.get_timeouts(); });
  }
  void navigate(const std::string& url) override {
    call("navigate", [&] { inner_.navigate(url); });
  }
  std::string current_url() override {
    return call("current_url", [&] { return inner_.current_url(); });
  }
  std::vector<Element> find_elements(By by, const std::string& s) override {
    return mine(call("find_elements", [&] { return inner_.find_elements(by, s); }));
  }
  Element find_element(By by, const std::string& s) override {
    return Element(this, call("find_element", [&] { return inner_.find_element(by, s); }).id());
  }
  nlohmann::json execute_script(const std::string& s, const nlohmann::json& a) override {
    return call("execute_script", [&] { return inner_.execute_script(s, a); });
  }
  nlohmann::json execute_async_script(const std::string& s, const nlohmann::json& a) override {
    return call("execute_async_script", [&] { return inner_.execute_async_script(s, a); });
  }
  nlohmann::json execute_cdp(const std::string& c, const nlohmann::json& p) override {
    return call("execute_cdp", [&] { return inner_.execute_cdp(c, p); });
  }
  void quit() noexcept override {
    if (owned_) owned_->quit();
  }
  void hand_over() noexcept override {
    if (owned_) owned_->hand_over();
  }
  std::vector<Element> find_elements_from(const std::string& id, By by,
                                          const std::string& s) override {
    return mine(call("find_elements_from", [&] { return inner_.find_elements_from(id, by, s); }));
  }
  Element find_element_from(const std::string& id, By by, const std::string& s) override {
    return Element(
        this, call("find_element_from", [&] { return inner_.find_element_from(id, by, s); }).id());
  }
  std::optional<std::string> element_attribute(const std::string& id,
                                               const std::string& n) override {
    return call("element_attribute", [&] { return inner_.element_attribute(id, n); });
  }
  nlohmann::json element_property(const std::string& id, const std::string& n) override {
    return call("element_property", [&] { return inner_.element_property(id, n); });
  }
  std::string element_text(const std::string& id) override {
    return call("element_text", [&] { return inner_.element_text(id); });
  }
  bool element_displayed(const std::string& id) override {
    return call("element_displayed", [&] { return inner_.element_displayed(id); });
  }
  bool element_enabled(const std::string& id) override {
    return call("element_enabled", [&] { return inner_.element_enabled(id); });
  }
  bool element_selected(const std::string& id) override {
    return call("element_selected", [&] { return inner_.element_selected(id); });
  }
  void element_click(const std::string& id) override {
    call("element_click", [&] { inner_.element_click(id); });
  }
  void element_click_without_page_wait(const std::string& id) override {
    call("element_click_without_page_wait", [&] { inner_.element_click_without_page_wait(id); });
  }
  void element_clear(const std::string& id) override {
    call("element_clear", [&] { inner_.element_clear(id); });
  }
  void element_send_keys(const std::string& id, const std::string& text) override {
    call("element_send_keys", [&] { inner_.element_send_keys(id, text); });
  }

 protected:
  // Around every command: just before it is sent, and once it has ended (`succeeded` false when
  // it threw).
  virtual void command_started(const char* /*command*/) {}
  virtual void command_ended(const char* command, bool succeeded) {
    if (succeeded && after_) after_(command);
  }

 private:
  template <class Call>
  auto call(const char* command, Call&& run) -> decltype(run()) {
    command_started(command);
    if constexpr (std::is_void_v<decltype(run())>) {
      sent(command, run);
      command_ended(command, true);
    } else {
      auto result = sent(command, run);
      command_ended(command, true);
      return result;
    }
  }
  // The command itself; a failure is told before it goes on.
  template <class Call>
  auto sent(const char* command, Call& run) -> decltype(run()) {
    try {
      return run();
    } catch (...) {
      command_ended(command, false);
      throw;
    }
  }
  std::vector<Element> mine(const std::vector<Element>& found) {
    std::vector<Element> elements;
    elements.reserve(found.size());
    for (const Element& element : found) elements.emplace_back(this, element.id());
    return elements;
  }

  std::unique_ptr<webdriver::WebDriver> owned_;
  webdriver::WebDriver& inner_;
  Hook after_;
};

}  // namespace velmora::test
