/*
 * Turns typed WebDriver calls into Request objects and the transport's JSON replies back into
 * typed values. A call made on a session builds a command with an optional element id, a name and
 * a JSON body, and passes it through the private send(), which refuses it once quit_ is set.
 * Methods that promise a definite type check the reply and throw UnknownError when its shape is
 * wrong. New Session in create() and Delete Session in quit() go straight to the transport, since
 * they lie outside the span in which send() is usable. The capabilities kept from the start answer
 * questions about the browser without another command.
 */
#include "webdriver/remote_session.h"

#include "credentials/secure_memory.h"
#include "webdriver/errors.h"
#include "webdriver/selectors.h"

namespace velmora::webdriver {
namespace {

using nlohmann::json;

// Reads one limit from a timeouts reply. A missing key, a null or a non-number gives nullopt, so
// the caller cannot tell these apart from the result alone.
std::optional<long long> limit_from(const json& timeouts, const char* key) {
  if (!timeouts.is_object() || !timeouts.contains(key)) return std::nullopt;
  const json& v = timeouts[key];
  if (v.is_number()) return v.get<long long>();
  return std::nullopt;
}

// Shared by the reply checks below. Being noreturn, it lets a caller go on to use the value right
// after the check. The dumped reply is cut to 200 bytes, so a large result does not flood the
// message.
[[noreturn]] void unexpected_reply(const char* what, const json& value) {
  throw UnknownError("unknown error", std::string("unexpected reply to ") + what + ": " +
                                          value.dump().substr(0, 200));
}

}  // namespace

RemoteSession::RemoteSession(std::unique_ptr<Transport> transport, json capabilities,
                             QuitHook on_quit, HandOverHook on_hand_over)
    : transport_(std::move(transport)),
      capabilities_(std::move(capabilities)),
      on_quit_(std::move(on_quit)),
      on_hand_over_(std::move(on_hand_over)) {}

std::unique_ptr<RemoteSession> RemoteSession::create(std::unique_ptr<Transport> transport,
                                                     const json& new_session_body,
                                                     QuitHook on_quit) {
  json reply;
  // The reply check sits inside the try as well: an answer without "capabilities" has to run the
  // hook just as a failed send does.
  try {
    reply = transport->send(Request{Command::new_session, {}, {}, new_session_body});
    if (!reply.is_object() || !reply.contains("capabilities")) {
      unexpected_reply("New Session", reply);
    }
  } catch (...) {
    // The hook is still held here, because it is moved only into the finished session. Its own
    // exception is swallowed so that the rethrow below delivers the original error.
    if (on_quit) {
      try {
        on_quit();
      } catch (...) {
      }
    }
    throw;
  }
  // No hand-over hook is passed on, so hand_over() does nothing for a session made this way.
  return std::make_unique<RemoteSession>(std::move(transport), reply["capabilities"],
                                         std::move(on_quit));
}

// The hook and Delete Session run here at the latest. After an explicit quit() this call returns
// at once, and the transport is still alive because members are destroyed after this body.
RemoteSession::~RemoteSession() { quit(); }

json RemoteSession::send(Request request) {
  // The body's strings are wiped however the command ends: a body may hold a typed password.
  struct BodyWiper {
    json& body;
    ~BodyWiper() { credentials::wipe_json_strings(body); }
  } wiper{request.body};
  // Tested after the wiper is in place, so a command refused here has its body wiped too.
  if (quit_.load()) {
    throw InvalidSessionIdError("invalid session id", "the session has already ended");
  }
  return transport_->send(request);
}

std::optional<pid_t> RemoteSession::browser_process_id() const {
  // The first key holding an integer wins; one of another type is passed over, and with neither
  // present the result is nullopt.
  for (const char* key : {"goog:processID", "moz:processID"}) {
    if (capabilities_.contains(key) && capabilities_[key].is_number_integer()) {
      return static_cast<pid_t>(capabilities_[key].get<long long>());
    }
  }
  return std::nullopt;
}

std::string RemoteSession::browser_name() const {
  const auto it = capabilities_.find("browserName");
  if (it != capabilities_.end() && it->is_string()) return it->get<std::string>();
  return {};
}

void RemoteSession::set_timeouts(const Timeouts& timeouts) {
  json body = json::object();
  // The optional is tested for presence, not value: a limit of 0 is sent, while an unset one is
  // left out of the body and so not changed.
  if (timeouts.implicit_ms) body["implicit"] = *timeouts.implicit_ms;
  if (timeouts.page_load_ms) body["pageLoad"] = *timeouts.page_load_ms;
  // A null script limit means no limit, and it takes precedence over script_ms if both are given.
  if (timeouts.script_unlimited) {
    body["script"] = nullptr;
  } else if (timeouts.script_ms) {
    body["script"] = *timeouts.script_ms;
  }
  if (body.empty()) return;  // nothing to change; an empty body would be refused
  send({Command::set_timeouts, {}, {}, body});
}

Timeouts RemoteSession::get_timeouts() {
  const json value = send({Command::get_timeouts, {}, {}, json::object()});
  if (!value.is_object()) unexpected_reply("Get Timeouts", value);
  Timeouts t;
  t.implicit_ms = limit_from(value, "implicit");
  t.page_load_ms = limit_from(value, "pageLoad");
  t.script_ms = limit_from(value, "script");
  // Null is tested apart from limit_from(), which drops it: {"script": null} gives an empty
  // script_ms with script_unlimited true, and {"script": 30000} gives 30000 and false. contains()
  // must come first, because reading an absent key of a const object is undefined.
  t.script_unlimited = value.contains("script") && value["script"].is_null();
  return t;
}

void RemoteSession::navigate(const std::string& url) {
  send({Command::navigate_to, {}, {}, {{"url", url}}});
}

std::string RemoteSession::current_url() {
  const json value = send({Command::get_current_url, {}, {}, json::object()});
  if (!value.is_string()) unexpected_reply("Get Current URL", value);
  return value.get<std::string>();
}

// Examples: the id "1a" becomes [id="\31 a"] under "css selector", and the XPath "//a" is sent as
// ".//a" from an element but unchanged from the page.
json RemoteSession::locator(By by, const std::string& selector, bool from_element) {
  switch (by) {
    case By::css:
      return {{"using", "css selector"}, {"value", selector}};
    case By::xpath:
      return {{"using", "xpath"},
              {"value", from_element ? xpath_from_element(selector) : selector}};
    case By::id:
      // "id" is no W3C strategy (drivers refuse it); the selector works on every wire.
      return {{"using", "css selector"}, {"value", id_selector(selector)}};
  }
  throw InvalidArgumentError("invalid argument", "unknown locator strategy");
}

// Used for single finds and for each entry of a list, so a malformed entry in a list is reported
// under "Find Element" too.
Element RemoteSession::element_from(const json& reference) {
  auto element = as_element(reference);
  if (!element) unexpected_reply("Find Element", reference);
  return *element;
}

std::vector<Element> RemoteSession::find_elements(By by, const std::string& selector) {
  // An empty element id stands for the whole page, both in the request and in the choice of
  // locator.
  return find_elements_from({}, by, selector);
}

Element RemoteSession::find_element(By by, const std::string& selector) {
  return find_element_from({}, by, selector);
}

std::vector<Element> RemoteSession::find_elements_from(const std::string& element_id, By by,
                                                       const std::string& selector) {
  const json value =
      send({Command::find_elements, element_id, {}, locator(by, selector, !element_id.empty())});
  if (!value.is_array()) unexpected_reply("Find Elements", value);
  std::vector<Element> out;
  out.reserve(value.size());
  // An empty array gives an empty vector. One malformed reference makes the whole call throw
  // rather than return a shortened list.
  for (const json& reference : value) out.push_back(element_from(reference));
  return out;
}

Element RemoteSession::find_element_from(const std::string& element_id, By by,
                                         const std::string& selector) {
  return element_from(
      send({Command::find_element, element_id, {}, locator(by, selector, !element_id.empty())}));
}

std::optional<std::string> RemoteSession::element_attribute(const std::string& element_id,
                                                            const std::string& name) {
  const json value = send({Command::get_element_attribute, element_id, name, json::object()});
  // Null becomes nullopt, which keeps an absent attribute distinct from an empty string. A string
  // is returned without JSON quotes, and other types as their JSON text, so true gives "true".
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

json RemoteSession::element_property(const std::string& element_id, const std::string& name) {
  return send({Command::get_element_property, element_id, name, json::object()});
}

std::string RemoteSession::element_text(const std::string& element_id) {
  const json value = send({Command::get_element_text, element_id, {}, json::object()});
  if (!value.is_string()) unexpected_reply("Get Element Text", value);
  return value.get<std::string>();
}

bool RemoteSession::element_displayed(const std::string& element_id) {
  const json value = send({Command::is_element_displayed, element_id, {}, json::object()});
  // Only a JSON boolean is accepted, here and in the two checks that follow; the string "true"
  // would throw instead of being converted.
  if (!value.is_boolean()) unexpected_reply("Is Element Displayed", value);
  return value.get<bool>();
}

bool RemoteSession::element_enabled(const std::string& element_id) {
  const json value = send({Command::is_element_enabled, element_id, {}, json::object()});
  if (!value.is_boolean()) unexpected_reply("Is Element Enabled", value);
  return value.get<bool>();
}

bool RemoteSession::element_selected(const std::string& element_id) {
  const json value = send({Command::is_element_selected, element_id, {}, json::object()});
  if (!value.is_boolean()) unexpected_reply("Is Element Selected", value);
  return value.get<bool>();
}

void RemoteSession::element_click(const std::string& element_id) {
  send({Command::element_click, element_id, {}, json::object()});
}

void RemoteSession::element_click_without_page_wait(const std::string& element_id) {
  send({Command::element_click_without_page_wait, element_id, {}, json::object()});
}

void RemoteSession::element_clear(const std::string& element_id) {
  send({Command::element_clear, element_id, {}, json::object()});
}

void RemoteSession::element_send_keys(const std::string& element_id, const std::string& text) {
  send({Command::element_send_keys, element_id, {}, {{"text", text}}});
}

json RemoteSession::execute_script(const std::string& script, const json& args) {
  // Checked before anything is sent: null or a single bare value is refused, so a script without
  // arguments needs an empty array.
  if (!args.is_array())
    throw InvalidArgumentError("invalid argument", "script arguments must be a list");
  return send({Command::execute_script, {}, {}, {{"script", script}, {"args", args}}});
}

json RemoteSession::execute_async_script(const std::string& script, const json& args) {
  if (!args.is_array())
    throw InvalidArgumentError("invalid argument", "script arguments must be a list");
  return send({Command::execute_async_script, {}, {}, {{"script", script}, {"args", args}}});
}

json RemoteSession::execute_cdp(const std::string& command, const json& params) {
  // A session whose capabilities carry no browser name yields an empty string here and is refused
  // like any other browser. The comparison is exact, including case.
  const std::string name = browser_name();
  if (name != "chrome" && name != "chromium" && name != "msedge") {
    throw UnknownCommandError("unknown command",
                              "DevTools commands need a Chromium session, not \"" + name + "\"");
  }
  // Null params are replaced by {}, so the command carries an object even when the caller has
  // nothing to pass.
  return send({Command::execute_cdp,
               {},
               {},
               {{"cmd", command}, {"params", params.is_null() ? json::object() : params}}});
}

void RemoteSession::quit() noexcept {
  // The exchange lets exactly one caller through, even with several threads. A later caller
  // returns at once, possibly before the first has finished.
  if (quit_.exchange(true)) return;
  try {
    // Goes to the transport directly: quit_ is already true, so send() would throw.
    transport_->send({Command::delete_session, {}, {}, json::object()});
  } catch (...) {
    // The driver may be gone already; the hook still ends what is left.
  }
  if (on_quit_) {
    try {
      on_quit_();
    } catch (...) {
    }
    // Drops the hook together with whatever it captured, instead of holding that until the session
    // is destroyed.
    on_quit_ = nullptr;
  }
}

void RemoteSession::hand_over() noexcept {
  // After quit() there is no browser left to hand over. quit_ is not changed here, so a later
  // quit() still runs in full.
  if (quit_.load() || !on_hand_over_) return;
  try {
    on_hand_over_();
  } catch (...) {
  }
}

}  // namespace velmora::webdriver
