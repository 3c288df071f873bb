#include "webdriver/marionette_transport.h"

#include <optional>
#include <system_error>

#include "webdriver/errors.h"
#include "webdriver/json_text.h"
#include "webdriver/loopback_connection.h"
#include "webdriver/webdriver.h"

namespace velmora::webdriver {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A frame longer than this is taken as a corrupt length prefix, not as a message to wait for.
// Scripts may hand back a whole PDF as Base64, so leave room for large values.
constexpr std::size_t MAX_FRAME_BYTES = std::size_t{1} << 30;
constexpr std::size_t MAX_LENGTH_DIGITS = 10;

[[noreturn]] void fail(const std::string& message) { throw UnknownError("unknown error", message); }

// The connection to Firefox is gone or can no longer be read: this command and every later one.
[[noreturn]] void lost(const std::string& message) { throw ConnectionLostError(message); }

std::string string_field(const nlohmann::json& object, const char* key, const char* fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

std::string seconds_text(milliseconds limit) {
  const auto tenths = limit.count() / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

const char* marionette_name(Command command) {
  switch (command) {
    case Command::new_session:
      return "WebDriver:NewSession";
    case Command::delete_session:
      return "Marionette:Quit";
    case Command::get_timeouts:
      return "WebDriver:GetTimeouts";
    case Command::set_timeouts:
      return "WebDriver:SetTimeouts";
    case Command::navigate_to:
      return "WebDriver:Navigate";
    case Command::get_current_url:
      return "WebDriver:GetCurrentURL";
    case Command::find_element:
      return "WebDriver:FindElement";
    case Command::find_elements:
      return "WebDriver:FindElements";
    case Command::get_element_attribute:
      return "WebDriver:GetElementAttribute";
    case Command::get_element_property:
      return "WebDriver:GetElementProperty";
    case Command::get_element_text:
      return "WebDriver:GetElementText";
    case Command::is_element_displayed:
      return "WebDriver:IsElementDisplayed";
    case Command::is_element_enabled:
      return "WebDriver:IsElementEnabled";
    case Command::is_element_selected:
      return "WebDriver:IsElementSelected";
    case Command::element_click:
      return "WebDriver:ElementClick";
    case Command::element_clear:
      return "WebDriver:ElementClear";
    case Command::element_send_keys:
      return "WebDriver:ElementSendKeys";
    case Command::execute_script:
      return "WebDriver:ExecuteScript";
    case Command::execute_async_script:
      return "WebDriver:ExecuteAsyncScript";
    case Command::element_click_without_page_wait:  // sent as a script and an action chain
    case Command::execute_cdp:
      return nullptr;
  }
  return nullptr;
}

// Where a pointer click on the element would land, as Element Click decides it before it
// clicks: scrolled into view, the centre of its first box within the viewport, and the element
// (or one inside it) being what is hit there. "hidden" and "covered …" are the cases in which
// Element Click refuses with "element not interactable" and "element click intercepted".
constexpr const char* POINTER_TARGET_SCRIPT = R"(
const element = arguments[0];
element.scrollIntoView({block: 'center', inline: 'center'});
const box = element.getClientRects()[0];
if (!box) return 'hidden';
const left = Math.max(0, box.left), right = Math.min(window.innerWidth, box.right);
const top = Math.max(0, box.top), bottom = Math.min(window.innerHeight, box.bottom);
if (right <= left || bottom <= top) return 'hidden';
const hit = document.elementFromPoint(Math.floor((left + right) / 2),
                                      Math.floor((top + bottom) / 2));
if (!hit) return 'hidden';
if (hit !== element && !element.contains(hit)) return 'covered ' + hit.outerHTML.slice(0, 120);
return 'ok';)";

// A left click at the element's in-view centre: the same pointer events Element Click makes.
// Perform Actions, unlike Element Click, does not wait for a page afterwards.
nlohmann::json pointer_click_actions(const std::string& element_id) {
  const nlohmann::json origin = {{ELEMENT_KEY, element_id}};
  return {{"actions",
           nlohmann::json::array(
               {{{"type", "pointer"},
                 {"id", "velmora-mouse"},
                 {"parameters", {{"pointerType", "mouse"}}},
                 {"actions", nlohmann::json::array(
                                 {{{"type", "pointerMove"}, {"origin", origin}, {"x", 0}, {"y", 0}},
                                  {{"type", "pointerDown"}, {"button", 0}},
                                  {{"type", "pointerUp"}, {"button", 0}}})}}})}};
}

// The Marionette parameters for one W3C request. Element commands take the bare reference id
// as "id"; a search from an element takes it as "element" ("id" would be silently ignored and
// the whole document searched).
nlohmann::json marionette_params(const Request& request) {
  nlohmann::json params = request.body.is_object() ? request.body : nlohmann::json::object();
  switch (request.command) {
    case Command::new_session:
      return MarionetteTransport::flatten_capabilities(request.body);
    case Command::delete_session:
      return nlohmann::json::object();
    case Command::find_element:
    case Command::find_elements:
      if (!request.element_id.empty()) params["element"] = request.element_id;
      return params;
    case Command::get_element_attribute:
    case Command::get_element_property:
      params["id"] = request.element_id;
      params["name"] = request.name;
      return params;
    case Command::get_element_text:
    case Command::is_element_displayed:
    case Command::is_element_enabled:
    case Command::is_element_selected:
    case Command::element_click:
    case Command::element_clear:
    case Command::element_send_keys:
      params["id"] = request.element_id;
      return params;
    case Command::execute_script:
    case Command::execute_async_script:
      if (!params.contains("args") || params["args"].is_null())
        params["args"] = nlohmann::json::array();
      return params;
    default:
      return params;
  }
}

// Marionette wraps most results as {"value": X}; a few come back bare, already in the W3C
// shape of the value.
nlohmann::json w3c_value(Command command, nlohmann::json result) {
  switch (command) {
    case Command::new_session:
    case Command::find_elements:
    case Command::get_timeouts:
      return result;
    case Command::delete_session:
      return nullptr;
    default:
      if (result.is_object() && result.contains("value")) return std::move(result["value"]);
      return result;
  }
}

}  // namespace

// The socket and the bytes received but not yet consumed.
struct MarionetteTransport::Connection {
  LoopbackConnection socket;
  std::string buffer;
  bool broken = false;
  // True from the greeting until our socket is closed or Firefox has closed its side.
  std::shared_ptr<std::atomic<bool>> held = std::make_shared<std::atomic<bool>>(false);

  ~Connection() { close(); }

  void close() noexcept {
    socket.close();
    held->store(false);
  }

  void open(std::uint16_t port, Clock::time_point deadline) {
    try {
      socket.connect(port, deadline);
    } catch (const std::system_error& e) {
      fail("Marionette: no connection to 127.0.0.1:" + std::to_string(port) + ": " +
           e.code().message());
    }
  }

  void write_all(const char* data, std::size_t size, Clock::time_point deadline) {
    if (broken || !socket.is_open()) lost("Marionette: the connection to Firefox is closed");
    bool written = false;
    try {
      written = socket.send_all(data, size, deadline);
    } catch (const std::system_error& e) {
      broken = true;
      held->store(false);
      lost("Marionette: sending failed: " + e.code().message());
    }
    if (!written) {
      broken = true;  // a half-written frame leaves the stream unusable
      lost("Marionette: Firefox does not accept the command");
    }
  }

  // The next whole frame, or nullopt when the deadline passes first. A malformed frame breaks
  // the connection: the stream cannot be resynchronised.
  std::optional<nlohmann::json> read_frame(Clock::time_point deadline) {
    for (;;) {
      if (auto message = take_frame()) return message;
      if (broken || !socket.is_open()) lost("Marionette: the connection to Firefox is closed");
      char chunk[65536];
      std::optional<std::size_t> n;
      try {
        n = socket.receive(chunk, sizeof chunk, deadline);
      } catch (const std::system_error& e) {
        broken = true;
        held->store(false);
        lost("Marionette: receiving failed: " + e.code().message());
      }
      if (!n) return std::nullopt;
      if (*n == 0) {
        broken = true;
        held->store(false);
        lost("Marionette: Firefox closed the connection");
      }
      buffer.append(chunk, *n);
    }
  }

  std::optional<nlohmann::json> take_frame() {
    const auto colon = buffer.find(':');
    if (colon == std::string::npos) {
      if (buffer.size() > MAX_LENGTH_DIGITS) corrupt("no length prefix");
      for (char c : buffer)
        if (c < '0' || c > '9') corrupt("no length prefix");
      return std::nullopt;
    }
    if (colon == 0 || colon > MAX_LENGTH_DIGITS) corrupt("bad length prefix");
    std::size_t length = 0;
    for (std::size_t i = 0; i < colon; ++i) {
      const char c = buffer[i];
      if (c < '0' || c > '9') corrupt("bad length prefix");
      length = length * 10 + static_cast<std::size_t>(c - '0');
    }
    if (length > MAX_FRAME_BYTES) corrupt("frame too long");
    if (buffer.size() - colon - 1 < length) return std::nullopt;
    nlohmann::json message = nlohmann::json::parse(
        buffer.begin() + static_cast<std::ptrdiff_t>(colon + 1),
        buffer.begin() + static_cast<std::ptrdiff_t>(colon + 1 + length), nullptr, false);
    buffer.erase(0, colon + 1 + length);
    if (message.is_discarded()) corrupt("a reply that is not JSON");
    return message;
  }

  [[noreturn]] void corrupt(const std::string& what) {
    broken = true;
    buffer.clear();
    lost("Marionette: " + what + " from Firefox");
  }
};

MarionetteTransport::MarionetteTransport(std::uint16_t port, MarionetteLimits limits)
    : limits_(limits), connection_(std::make_unique<Connection>()) {
  const auto deadline = Clock::now() + limits_.connect;
  connection_->open(port, deadline);
  const auto greeting = connection_->read_frame(deadline);
  if (!greeting) {
    fail("Marionette: no greeting from 127.0.0.1:" + std::to_string(port) + " within " +
         seconds_text(limits_.connect));
  }
  if (string_field(*greeting, "applicationType", "") != "gecko" ||
      greeting->value("marionetteProtocol", nlohmann::json()) != 3) {
    fail("Marionette: unexpected greeting " + greeting->dump());
  }
  connection_->held->store(true);
}

std::shared_ptr<const std::atomic<bool>> MarionetteTransport::connection_flag() const noexcept {
  return connection_->held;
}

std::uint16_t MarionetteTransport::local_port() const noexcept {
  return connection_->socket.local_port();
}

MarionetteTransport::~MarionetteTransport() = default;

credentials::SecretBytes MarionetteTransport::wire_frame(const nlohmann::json& message) {
  // The text is UTF-8 unescaped, as dump() writes it; its size is the byte length the prefix
  // counts. Both live in wiping buffers: a message may carry a password being typed.
  const credentials::SecretBytes body = json_text(message);
  credentials::SecretBytes out;
  const std::string prefix = std::to_string(body.size()) + ":";
  out.reserve(prefix.size() + body.size());
  credentials::append_text(out, prefix);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::string MarionetteTransport::frame(const nlohmann::json& message) {
  const credentials::SecretBytes bytes = wire_frame(message);
  return std::string(bytes.begin(), bytes.end());
}

nlohmann::json MarionetteTransport::flatten_capabilities(const nlohmann::json& new_session_body) {
  nlohmann::json flat = nlohmann::json::object();
  const nlohmann::json* capabilities = &new_session_body;
  if (new_session_body.is_object() && new_session_body.contains("capabilities")) {
    capabilities = &new_session_body["capabilities"];
  }
  if (!capabilities->is_object()) return flat;
  if (!capabilities->contains("alwaysMatch") && !capabilities->contains("firstMatch")) {
    return *capabilities;  // already flat
  }
  if (auto always = capabilities->find("alwaysMatch");
      always != capabilities->end() && always->is_object()) {
    flat.update(*always);
  }
  // Marionette offers one browser, so the first alternative is the one to ask for.
  if (auto first = capabilities->find("firstMatch"); first != capabilities->end() &&
                                                     first->is_array() && !first->empty() &&
                                                     (*first)[0].is_object()) {
    flat.update((*first)[0]);
  }
  return flat;
}

void MarionetteTransport::remember_timeouts(const nlohmann::json& timeouts) {
  if (!timeouts.is_object()) return;
  const auto read = [&](const char* key, long long& into) {
    auto it = timeouts.find(key);
    if (it == timeouts.end()) return;
    if (it->is_null())
      into = -1;
    else if (it->is_number())
      into = it->get<long long>();
  };
  read("implicit", implicit_ms_);
  read("pageLoad", page_load_ms_);
  read("script", script_ms_);
}

std::chrono::milliseconds MarionetteTransport::limit_for(Command command) const {
  // A browser limit of "none" still gets an answer time, only a very long one.
  const auto browser = [](long long ms) {
    return ms < 0 ? milliseconds(std::chrono::hours(24)) : milliseconds(ms);
  };
  switch (command) {
    case Command::new_session:
      return limits_.new_session;
    case Command::delete_session:
      return limits_.quit;
    case Command::navigate_to:
    case Command::element_click:  // a click may load a page (and waits ~5 s on a download)
    case Command::element_send_keys:
      return browser(page_load_ms_) + limits_.reply_margin;
    case Command::find_element:
    case Command::find_elements:
      return browser(implicit_ms_) + limits_.reply_margin;
    case Command::execute_script:
    case Command::execute_async_script:
      return browser(script_ms_) + limits_.reply_margin;
    default:
      return limits_.reply_margin;
  }
}

nlohmann::json MarionetteTransport::send(const Request& request) {
  if (request.command == Command::element_click_without_page_wait) {
    // Element Click would, after the click, wait for a page: Marionette sees the navigation
    // that a download begins with and then waits a fixed 5 s for an unload that never comes.
    std::lock_guard lock(mutex_);
    const nlohmann::json element = {{ELEMENT_KEY, request.element_id}};
    const nlohmann::json target = w3c_value(
        Command::execute_script,
        call("WebDriver:ExecuteScript",
             {{"script", POINTER_TARGET_SCRIPT}, {"args", nlohmann::json::array({element})}},
             limit_for(Command::execute_script)));
    const std::string where = target.is_string() ? target.get<std::string>() : std::string();
    if (where == "hidden") {
      throw ElementNotInteractableError("element not interactable",
                                        "the element has no visible box to click");
    }
    if (where != "ok") {
      throw ElementClickInterceptedError("element click intercepted",
                                         "another element would receive the click: " + where);
    }
    call("WebDriver:PerformActions", pointer_click_actions(request.element_id), limits_.reply_margin);
    return nullptr;
  }
  const char* name = marionette_name(request.command);
  if (name == nullptr) {
    throw UnknownCommandError("unknown command",
                              "Firefox has no Chrome DevTools Protocol command facility");
  }
  std::lock_guard lock(mutex_);
  nlohmann::json result = call(name, marionette_params(request), limit_for(request.command));
  switch (request.command) {
    case Command::new_session:
      if (result.is_object() && result.contains("capabilities") &&
          result["capabilities"].is_object()) {
        remember_timeouts(result["capabilities"].value("timeouts", nlohmann::json()));
      }
      break;
    case Command::set_timeouts:
      remember_timeouts(request.body);
      break;
    case Command::delete_session:
      // Firefox closes the connection after this reply and exits on its own.
      *quit_acknowledged_ = true;
      connection_->close();
      break;
    default:
      break;
  }
  return w3c_value(request.command, std::move(result));
}

nlohmann::json MarionetteTransport::call(const std::string& name, nlohmann::json params,
                                         std::chrono::milliseconds limit) {
  const std::int64_t id = next_id_++;
  const auto deadline = Clock::now() + limit;
  {
    // The parameters are moved into the message, and its strings wiped once it is written.
    nlohmann::json message = nlohmann::json::array({0, id, name});
    message.push_back(std::move(params));
    struct MessageWiper {
      nlohmann::json& message;
      ~MessageWiper() { credentials::wipe_json_strings(message); }
    } wiper{message};
    const credentials::SecretBytes bytes = wire_frame(message);
    connection_->write_all(reinterpret_cast<const char*>(bytes.data()), bytes.size(), deadline);
  }
  for (;;) {
    auto message = connection_->read_frame(deadline);
    if (!message) {
      // The connection stays usable: a late reply carries this id and is skipped later.
      fail("Marionette: no reply from Firefox to " + name + " within " + seconds_text(limit));
    }
    // A reply: [1, id, error or null, result or null]. Anything else (a late reply to an
    // abandoned command, an event) is skipped. Id -1 answers a message Firefox could not read.
    if (!message->is_array() || message->size() != 4 || (*message)[0] != 1) continue;
    const auto& reply_id = (*message)[1];
    if (!reply_id.is_number_integer() ||
        (reply_id.get<std::int64_t>() != id && reply_id.get<std::int64_t>() != -1)) {
      continue;
    }
    const auto& error = (*message)[2];
    if (!error.is_null()) {
      const std::string code = string_field(error, "error", "unknown error");
      const std::string text =
          error.is_object() ? string_field(error, "message", "") : error.dump();
      throw_protocol_error(code, text);
    }
    return std::move((*message)[3]);
  }
}

}  // namespace velmora::webdriver
