#pragma once
// The seam between the session and the wire. A transport carries one W3C command and returns
// its value in the W3C shape, whatever the wire looks like (the DevTools pipe for Chromium,
// Marionette's framed JSON for Firefox).

#include <nlohmann/json.hpp>
#include <string>

namespace velmora::webdriver {

enum class Command {
  new_session,     // body: {"capabilities": {...}}; value: {"sessionId", "capabilities"}
  delete_session,
  get_timeouts,
  set_timeouts,
  navigate_to,     // body: {"url"}
  get_current_url,
  find_element,    // body: {"using", "value"}; with element_id: from that element
  find_elements,
  get_element_attribute,  // element_id, name
  get_element_property,   // element_id, name
  get_element_text,
  is_element_displayed,
  is_element_enabled,
  is_element_selected,
  element_click,
  element_click_without_page_wait,  // the same click; a page it starts is not awaited
  element_clear,
  element_send_keys,  // body: {"text"}
  execute_script,     // body: {"script", "args"}
  execute_async_script,
  execute_cdp,        // body: {"cmd", "params"}; Chromium only
};

struct Request {
  Command command;
  std::string element_id;  // for element commands, and for finds from an element
  std::string name;        // attribute or property name
  nlohmann::json body = nlohmann::json::object();
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Sends one command and returns its value; throws the matching WebDriverError. After
  // new_session the transport carries the session id itself.
  virtual nlohmann::json send(const Request& request) = 0;
};

}  // namespace velmora::webdriver
