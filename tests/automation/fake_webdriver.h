/*
 * Answers WebDriver commands from memory: a command first adds a line to one shared log, then asks
 * its std::function hook for the result, or returns a fixed default while that hook is empty. A
 * test fills in the hooks, passes the object to code that expects a WebDriver, and afterwards
 * reads the log, mostly by counting prefixes. Elements are built from a pointer to this object and
 * a string id, so the object has to outlive them. Nothing is locked, so hooks, log and commands
 * belong to one thread at a time.
 */
#pragma once
// A scripted WebDriver for the few sequences a real browser cannot produce on cue (an element
// that goes stale on exactly the third click, a condition failing on its Nth call). Every
// command is recorded; commands nobody scripted answer like an empty, quiet page.

#include <functional>
#include <string>
#include <vector>

#include "webdriver/webdriver.h"

namespace velmora::testing {

class FakeWebDriver : public webdriver::WebDriver {
 public:
  using By = webdriver::By;
  using Element = webdriver::Element;

  // Serves find_element too, which takes the first entry of the returned vector and throws
  // NoSuchElementError when it is empty.
  std::function<std::vector<Element>(By, const std::string&)> on_find_elements;
  std::function<bool(const std::string&)> on_displayed;
  // Runs for both kinds of click, after the command is logged, so a hook that counts "click e1"
  // finds the current click already included.
  std::function<void(const std::string&)> on_click;
  // Receives asynchronous scripts as well; while unset, a script answers JSON null.
  std::function<nlohmann::json(const std::string&, const nlohmann::json&)> on_script;
  std::function<nlohmann::json(const std::string&, const nlohmann::json&)> on_cdp;
  // Runs before the new values are stored, so a hook that throws leaves `timeouts` as it was.
  std::function<void()> on_set_timeouts;
  // Searches from an element, and what an element says of itself; unset hooks answer like an
  // empty, quiet page.
  std::function<std::vector<Element>(const std::string&, By, const std::string&)>
      on_find_elements_from;
  std::function<std::string(const std::string&)> on_text;
  std::function<nlohmann::json(const std::string&, const std::string&)> on_property;
  std::function<bool(const std::string&)> on_enabled;
  // The only place where the typed text can be seen, since the log keeps just the element id.
  std::function<void(const std::string&, const std::string&)> on_send_keys;
  std::string url = "about:blank";
  std::string name = "fake";  // the "browserName" capability

  // In call order. A command whose hook throws is still listed, because the line is added first.
  std::vector<std::string> commands;  // "find_elements", "displayed e1", "click e1", "script …"
  webdriver::Timeouts timeouts;
  // The only trace of quit(), which adds nothing to `commands`.
  bool quit_called = false;

  Element element(const std::string& id) { return Element(this, id); }
  // Counts by prefix, not by whole command: "click e1" also matches "click e10", and "click" also
  // matches "click_without_page_wait e1", while "click " with the space does not.
  int count(const std::string& prefix) const {
    int n = 0;
    for (const auto& c : commands) n += c.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

  std::string browser_name() const override { return name; }
  void set_timeouts(const webdriver::Timeouts& t) override {
    commands.push_back("set_timeouts");
    if (on_set_timeouts) on_set_timeouts();
    // Merges instead of replacing: a field left unset in `t` keeps its earlier value, so setting
    // only script_ms leaves the other two alone.
    if (t.implicit_ms) timeouts.implicit_ms = t.implicit_ms;
    if (t.page_load_ms) timeouts.page_load_ms = t.page_load_ms;
    if (t.script_ms) timeouts.script_ms = t.script_ms;
  }
  webdriver::Timeouts get_timeouts() override { return timeouts; }
  // The parameter hides the member of the same name, which stays unchanged; current_url() moves
  // only when a test assigns `url`.
  void navigate(const std::string& url) override { commands.push_back("navigate " + url); }
  std::string current_url() override { return url; }

  std::vector<Element> find_elements(By by, const std::string& selector) override {
    commands.push_back("find_elements");
    return on_find_elements ? on_find_elements(by, selector) : std::vector<Element>{};
  }
  // Goes through find_elements, so the log shows "find_elements" for this call as well.
  Element find_element(By by, const std::string& selector) override {
    auto found = find_elements(by, selector);
    if (found.empty()) throw webdriver::NoSuchElementError("no such element", selector);
    return found.front();
  }
  nlohmann::json execute_script(const std::string& script, const nlohmann::json& args) override {
    commands.push_back("script " + script);
    return on_script ? on_script(script, args) : nlohmann::json();
  }
  nlohmann::json execute_async_script(const std::string& script,
                                      const nlohmann::json& args) override {
    return execute_script(script, args);
  }
  nlohmann::json execute_cdp(const std::string& command, const nlohmann::json& params) override {
    commands.push_back("cdp " + command);
    return on_cdp ? on_cdp(command, params) : nlohmann::json::object();
  }
  void quit() noexcept override { quit_called = true; }

  std::vector<Element> find_elements_from(const std::string& id, By by,
                                          const std::string& selector) override {
    commands.push_back("find_elements_from " + id);
    return on_find_elements_from ? on_find_elements_from(id, by, selector) : std::vector<Element>{};
  }
  // Asks the hook directly instead of calling find_elements_from, so the log gets the single line
  // "find_element_from e1". A missing hook and an empty result both end in the exception.
  Element find_element_from(const std::string& id, By by, const std::string& selector) override {
    commands.push_back("find_element_from " + id);
    if (on_find_elements_from) {
      auto found = on_find_elements_from(id, by, selector);
      if (!found.empty()) return found.front();
    }
    throw webdriver::NoSuchElementError("no such element", selector);
  }
  std::optional<std::string> element_attribute(const std::string& id, const std::string&) override {
    commands.push_back("attribute " + id);
    return std::nullopt;
  }
  nlohmann::json element_property(const std::string& id, const std::string& property) override {
    commands.push_back("property " + id);
    return on_property ? on_property(id, property) : nlohmann::json();
  }
  std::string element_text(const std::string& id) override {
    commands.push_back("text " + id);
    return on_text ? on_text(id) : std::string();
  }
  bool element_displayed(const std::string& id) override {
    commands.push_back("displayed " + id);
    return on_displayed ? on_displayed(id) : true;
  }
  bool element_enabled(const std::string& id) override {
    commands.push_back("enabled " + id);
    return on_enabled ? on_enabled(id) : true;
  }
  bool element_selected(const std::string& id) override {
    commands.push_back("selected " + id);
    return false;
  }
  void element_click(const std::string& id) override {
    commands.push_back("click " + id);
    if (on_click) on_click(id);
  }
  // Shares on_click with the ordinary click; only the logged name tells the two apart.
  void element_click_without_page_wait(const std::string& id) override {
    commands.push_back("click_without_page_wait " + id);
    if (on_click) on_click(id);
  }
  void element_clear(const std::string& id) override { commands.push_back("clear " + id); }
  void element_send_keys(const std::string& id, const std::string& text) override {
    commands.push_back("send_keys " + id);
    if (on_send_keys) on_send_keys(id, text);
  }
};

}  // namespace velmora::testing
