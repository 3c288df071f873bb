#pragma once
// A WebDriver session that forwards every command to the real one and notes when each ended,
// how long it took, and whether the browser loaded a page in it (Navigate To, and the clicks,
// which wait for the page they load). The whole-run benchmark reads it to tell, step by step,
// the browser's page loads from our own round trips.

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "webdriver/webdriver.h"

namespace velmora::bench {

struct CommandTime {
  std::chrono::steady_clock::time_point end;
  double seconds = 0;
  bool loads_page = false;  // a navigation or a click
  const char* command = "";  // the WebDriver command, for a trace of a step
};

class TimedSession : public webdriver::WebDriver {
 public:
  using By = webdriver::By;
  using Element = webdriver::Element;
  using Log = std::vector<CommandTime>;
  TimedSession(std::unique_ptr<webdriver::WebDriver> inner, std::shared_ptr<Log> log)
      : inner_(std::move(inner)), log_(std::move(log)) {}

  std::string browser_name() const override { return inner_->browser_name(); }
  void set_timeouts(const webdriver::Timeouts& t) override {
    timed("set_timeouts", false, [&] { inner_->set_timeouts(t); });
  }
  webdriver::Timeouts get_timeouts() override {
    return timed("get_timeouts", false, [&] { return inner_->get_timeouts(); });
  }
  void navigate(const std::string& url) override { timed("navigate", true, [&] { inner_->navigate(url); }); }
  std::string current_url() override {
    return timed("current_url", false, [&] { return inner_->current_url(); });
  }
  std::vector<Element> find_elements(By by, const std::string& s) override {
    return rewrap(timed("find_elements", false, [&] { return inner_->find_elements(by, s); }));
  }
  Element find_element(By by, const std::string& s) override {
    return Element(this, timed("find_element", false, [&] { return inner_->find_element(by, s); }).id());
  }
  nlohmann::json execute_script(const std::string& s, const nlohmann::json& a) override {
    return timed("execute_script", false, [&] { return inner_->execute_script(s, a); });
  }
  nlohmann::json execute_async_script(const std::string& s, const nlohmann::json& a) override {
    return timed("execute_async_script", false, [&] { return inner_->execute_async_script(s, a); });
  }
  nlohmann::json execute_cdp(const std::string& c, const nlohmann::json& p) override {
    return timed("execute_cdp", false, [&] { return inner_->execute_cdp(c, p); });
  }
  void quit() noexcept override { inner_->quit(); }
  void hand_over() noexcept override { inner_->hand_over(); }
  std::vector<Element> find_elements_from(const std::string& id, By by,
                                          const std::string& s) override {
    return rewrap(timed("find_elements_from", false, [&] { return inner_->find_elements_from(id, by, s); }));
  }
  Element find_element_from(const std::string& id, By by, const std::string& s) override {
    return Element(this, timed("find_element_from", false, [&] { return inner_->find_element_from(id, by, s); }).id());
  }
  std::optional<std::string> element_attribute(const std::string& id,
                                               const std::string& n) override {
    return timed("element_attribute", false, [&] { return inner_->element_attribute(id, n); });
  }
  nlohmann::json element_property(const std::string& id, const std::string& n) override {
    return timed("element_property", false, [&] { return inner_->element_property(id, n); });
  }
  std::string element_text(const std::string& id) override {
    return timed("element_text", false, [&] { return inner_->element_text(id); });
  }
  bool element_displayed(const std::string& id) override {
    return timed("element_displayed", false, [&] { return inner_->element_displayed(id); });
  }
  bool element_enabled(const std::string& id) override {
    return timed("element_enabled", false, [&] { return inner_->element_enabled(id); });
  }
  bool element_selected(const std::string& id) override {
    return timed("element_selected", false, [&] { return inner_->element_selected(id); });
  }
  void element_click(const std::string& id) override {
    timed("element_click", true, [&] { inner_->element_click(id); });
  }
  void element_click_without_page_wait(const std::string& id) override {
    timed("element_click_without_page_wait", true, [&] { inner_->element_click_without_page_wait(id); });
  }
  void element_clear(const std::string& id) override {
    timed("element_clear", false, [&] { inner_->element_clear(id); });
  }
  void element_send_keys(const std::string& id, const std::string& text) override {
    timed("element_send_keys", false, [&] { inner_->element_send_keys(id, text); });
  }

 private:
  template <class Call>
  auto timed(const char* command, bool loads_page, Call&& call) -> decltype(call()) {
    const auto start = std::chrono::steady_clock::now();
    struct Note {
      TimedSession& session;
      std::chrono::steady_clock::time_point start;
      bool loads_page;
      const char* command;
      ~Note() {
        const auto end = std::chrono::steady_clock::now();
        session.log_->push_back(
            {end, std::chrono::duration<double>(end - start).count(), loads_page, command});
      }
    } note{*this, start, loads_page, command};
    return call();
  }
  std::vector<Element> rewrap(const std::vector<Element>& found) {
    std::vector<Element> mine;
    mine.reserve(found.size());
    for (const Element& element : found) mine.emplace_back(this, element.id());
    return mine;
  }

  std::unique_ptr<webdriver::WebDriver> inner_;
  std::shared_ptr<Log> log_;
};

}  // namespace velmora::bench
