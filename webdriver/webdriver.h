#pragma once
// The browser session as the page steps see it. They talk only to WebDriver and Element;
// the transport (the DevTools pipe to Chromium, or Marionette to Firefox) stays behind it.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "webdriver/errors.h"

namespace velmora::webdriver {

// The W3C key of an element reference inside script arguments and results.
inline constexpr const char* ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf";

enum class By { css, xpath, id };

struct Timeouts {
  std::optional<long long> implicit_ms;
  std::optional<long long> page_load_ms;
  // Unset means "leave unchanged" when setting; a null script limit (none) reads back unset.
  std::optional<long long> script_ms;
  // The script limit is "none" (W3C null): read back from the browser, and sent as null when
  // set (script_ms then ignored). Lets a caller restore exactly what get_timeouts returned.
  bool script_unlimited = false;
};

class WebDriver;

// A reference to one page element. Two references to the same page element compare equal
// (same reference id). Holds a non-owning pointer to its session: an Element never outlives
// the step that found it.
class Element {
 public:
  Element(WebDriver* session, std::string id) : session_(session), id_(std::move(id)) {}

  const std::string& id() const noexcept { return id_; }
  WebDriver& session() const noexcept { return *session_; }
  bool operator==(const Element& other) const noexcept { return id_ == other.id_; }

  // Searches inside this element (an XPath must be relative, ".//…", to stay inside).
  std::vector<Element> find_elements(By by, const std::string& selector) const;
  Element find_element(By by, const std::string& selector) const;

  std::optional<std::string> attribute(const std::string& name) const;  // nullopt: absent
  nlohmann::json property(const std::string& name) const;
  std::string text() const;
  bool is_displayed() const;
  bool is_enabled() const;
  bool is_selected() const;
  void click() const;
  void clear() const;
  void send_keys(const std::string& text) const;

  // The W3C reference object, for script arguments.
  nlohmann::json to_json() const { return {{ELEMENT_KEY, id_}}; }

 private:
  WebDriver* session_;
  std::string id_;
};

// Special keys for send_keys (W3C code points).
namespace keys {
inline constexpr const char* CONTROL = "\xEE\x80\x89";    // U+E009
inline constexpr const char* BACKSPACE = "\xEE\x80\x83";  // U+E003
inline constexpr const char* NULL_KEY = "\xEE\x80\x80";   // U+E000 releases modifiers
}  // namespace keys

class WebDriver {
 public:
  virtual ~WebDriver() = default;

  // The session's "browserName" capability, e.g. "chrome" or "firefox".
  virtual std::string browser_name() const = 0;

  virtual void set_timeouts(const Timeouts& timeouts) = 0;
  virtual Timeouts get_timeouts() = 0;
  virtual void navigate(const std::string& url) = 0;
  virtual std::string current_url() = 0;

  virtual std::vector<Element> find_elements(By by, const std::string& selector) = 0;
  virtual Element find_element(By by, const std::string& selector) = 0;

  // Scripts: arguments are JSON values, elements given as Element::to_json(); results come
  // back as JSON with element references left as reference objects (see as_element).
  virtual nlohmann::json execute_script(const std::string& script,
                                        const nlohmann::json& args = nlohmann::json::array()) = 0;
  virtual nlohmann::json execute_async_script(
      const std::string& script, const nlohmann::json& args = nlohmann::json::array()) = 0;

  // A Chrome DevTools Protocol command; only Chromium sessions support it (others raise
  // UnknownCommandError without sending anything).
  virtual nlohmann::json execute_cdp(const std::string& command,
                                     const nlohmann::json& params = nlohmann::json::object()) = 0;

  // Ends the session, the browser and its driver, and removes temporary folders. Safe to call
  // twice; never throws.
  virtual void quit() noexcept = 0;

  // The run is over: the browser stays open for the user, but nothing of ours listens for
  // automation any longer, so no other local account can take the browser over. Commands may
  // fail afterwards; quit() still ends the browser and removes everything. When the door
  // cannot be closed with the browser left open, the browser is ended instead. Never throws.
  virtual void hand_over() noexcept {}

  // Element operations, addressed by reference id. Element forwards to these.
  virtual std::vector<Element> find_elements_from(const std::string& element_id, By by,
                                                  const std::string& selector) = 0;
  virtual Element find_element_from(const std::string& element_id, By by,
                                    const std::string& selector) = 0;
  virtual std::optional<std::string> element_attribute(const std::string& element_id,
                                                       const std::string& name) = 0;
  virtual nlohmann::json element_property(const std::string& element_id,
                                          const std::string& name) = 0;
  virtual std::string element_text(const std::string& element_id) = 0;
  virtual bool element_displayed(const std::string& element_id) = 0;
  virtual bool element_enabled(const std::string& element_id) = 0;
  virtual bool element_selected(const std::string& element_id) = 0;
  virtual void element_click(const std::string& element_id) = 0;
  // The same pointer click, for an element that starts a download: it returns once the click
  // is done and never waits for a page load (Firefox would wait seconds for a page that a
  // download never brings). A page the click does load is not awaited either.
  virtual void element_click_without_page_wait(const std::string& element_id) {
    element_click(element_id);
  }
  virtual void element_clear(const std::string& element_id) = 0;
  virtual void element_send_keys(const std::string& element_id, const std::string& text) = 0;

  // The element a script result refers to, or nullopt when `value` is no element reference.
  std::optional<Element> as_element(const nlohmann::json& value);
};

}  // namespace velmora::webdriver
