/*
 * Carries out WebDriver commands over a browser's DevTools connection. send takes the command lock
 * and hands the request to Page::dispatch; most page operations first wait for a running
 * navigation to end, then run a helper in the document's script context or send input events as
 * protocol calls. Meanwhile the connection's reader thread passes events to on_event, which
 * records navigation, context, dialog and crash state under one mutex and wakes the waiting
 * command. new_session has to come before the page commands, because it attaches to the page and
 * learns the ids that events are matched against.
 */
#include "webdriver/devtools_transport.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "credentials/secure_memory.h"
#include "webdriver/devtools_scripts.h"
#include "webdriver/errors.h"
#include "webdriver/webdriver.h"

namespace velmora::webdriver {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// No limit, for a script limit of "none": long enough never to come, short enough not to
// overflow a clock.
constexpr milliseconds UNLIMITED{std::chrono::hours(24 * 365)};
// The largest integer up to which a JavaScript number holds every integer exactly; set_timeouts
// refuses a limit above it.
constexpr long long MAX_SAFE_INTEGER = (1LL << 53) - 1;
// Between two looks for an element while the implicit wait lasts.
constexpr milliseconds IMPLICIT_POLL{50};

// Gives two hex digits per byte, so random_hex(8) is 16 characters long. Each byte costs one draw
// from the device, of which the low eight bits are kept.
std::string random_hex(std::size_t bytes) {
  std::random_device device;
  std::string out;
  static const char* digits = "0123456789abcdef";
  for (std::size_t i = 0; i < bytes; ++i) {
    const auto b = static_cast<unsigned>(device()) & 0xffU;
    out += digits[b >> 4];
    out += digits[b & 0xfU];
  }
  return out;
}

// Cuts to whole tenths and does not round: 1250 ms is 12 tenths and reads "1.2 s", while 99 ms
// reads "0.0 s".
std::string seconds_text(milliseconds limit) {
  const auto tenths = limit.count() / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

// The member `key` of `object`; null when `object` is no object or has no such member. What the
// browser sends is read through these: a reply of an unexpected shape is an error of the
// command, never undefined behaviour or an exception of the JSON library.
const json& member(const json& object, const char* key) {
  // A static null, so that the returned reference stays valid when nothing was found. A member
  // that is found is returned by reference into `object`, which therefore has to outlive the
  // result.
  static const json none;
  if (!object.is_object()) return none;
  const auto it = object.find(key);
  return it == object.end() ? none : *it;
}

// The member `key` of `object` when it has the type of `fallback`, else `fallback`.
template <class T>
T field(const json& object, const char* key, T fallback) {
  const json& v = member(object, key);
  // The type of the fallback picks the check: with 0LL only integers are taken and 1.5 gives the
  // fallback, while with 0.0 an integer passes too. The result is a copy and does not depend on
  // the life of `object`.
  if constexpr (std::is_same_v<T, std::string>) {
    return v.is_string() ? v.get<std::string>() : fallback;
  } else if constexpr (std::is_same_v<T, bool>) {
    return v.is_boolean() ? v.get<bool>() : fallback;
  } else if constexpr (std::is_integral_v<T>) {
    return v.is_number_integer() ? v.get<T>() : fallback;
  } else if constexpr (std::is_floating_point_v<T>) {
    return v.is_number() ? v.get<T>() : fallback;
  } else {
    // T is json here, and the type is not compared: only a missing or null member gives the
    // fallback. A string found where an object was expected is returned as it is, and member()
    // then reads it as having no members.
    return v.is_null() ? fallback : v;
  }
}

// The protocol's words for a call made into a document that has gone, or is going.
bool context_gone(const ProtocolError& error) {
  // Goes by the wording of the message, so the retries in helper and execute depend on the browser
  // keeping these phrases.
  const std::string& m = error.message();
  return m.find("Cannot find context with specified id") != std::string::npos ||
         m.find("Execution context was destroyed") != std::string::npos ||
         m.find("Cannot find default execution context") != std::string::npos ||
         m.find("Inspected target navigated or closed") != std::string::npos;
}

// A DevTools error reply as the WebDriver error a driver would give.
[[noreturn]] void throw_as_webdriver(const ProtocolError& error) {
  // Two codes have a WebDriver error of their own; every other one becomes "unknown error" with
  // the browser's text.
  if (error.code() == METHOD_NOT_FOUND) throw UnknownCommandError("unknown command", error.what());
  if (error.code() == INVALID_PARAMS) throw InvalidArgumentError("invalid argument", error.what());
  throw UnknownError("unknown error", error.what());
}

// --- keys -----------------------------------------------------------------------------------

struct KeyInfo {
  // The strings are borrowed. The key tables point at literals, but type_text points at local
  // strings, which must live until the key events are sent.
  const char* key;
  const char* code;
  // Sent as both the Windows and the native virtual key code. It is 0 for a typed character that
  // is no ASCII letter or digit.
  int key_code;
  const char* text;  // what the key types, if anything
};

// The WebDriver key code points (U+E000-U+E05D) that the product or a user's script may send.
std::optional<KeyInfo> special_key(char32_t c) {
  switch (c) {
    case 0xE001:
      return KeyInfo{"Cancel", "Abort", 3, nullptr};
    case 0xE002:
      return KeyInfo{"Help", "Help", 6, nullptr};
    case 0xE003:
      return KeyInfo{"Backspace", "Backspace", 8, nullptr};
    case 0xE004:
      return KeyInfo{"Tab", "Tab", 9, nullptr};
    case 0xE005:
      return KeyInfo{"Clear", "NumpadClear", 12, nullptr};
    case 0xE006:
      // The carriage return makes type_text send a keyDown with text instead of a bare rawKeyDown,
      // so the key acts as a typed line end.
      return KeyInfo{"Enter", "NumpadEnter", 13, "\r"};
    case 0xE007:
      return KeyInfo{"Enter", "Enter", 13, "\r"};
    case 0xE00B:
      return KeyInfo{"Pause", "Pause", 19, nullptr};
    case 0xE00C:
      return KeyInfo{"Escape", "Escape", 27, nullptr};
    case 0xE00D:
      return KeyInfo{" ", "Space", 32, " "};
    case 0xE00E:
      return KeyInfo{"PageUp", "PageUp", 33, nullptr};
    case 0xE00F:
      return KeyInfo{"PageDown", "PageDown", 34, nullptr};
    case 0xE010:
      return KeyInfo{"End", "End", 35, nullptr};
    case 0xE011:
      return KeyInfo{"Home", "Home", 36, nullptr};
    case 0xE012:
      return KeyInfo{"ArrowLeft", "ArrowLeft", 37, nullptr};
    case 0xE013:
      return KeyInfo{"ArrowUp", "ArrowUp", 38, nullptr};
    case 0xE014:
      return KeyInfo{"ArrowRight", "ArrowRight", 39, nullptr};
    case 0xE015:
      return KeyInfo{"ArrowDown", "ArrowDown", 40, nullptr};
    case 0xE016:
      return KeyInfo{"Insert", "Insert", 45, nullptr};
    case 0xE017:
      return KeyInfo{"Delete", "Delete", 46, nullptr};
    case 0xE018:
      return KeyInfo{";", "Semicolon", 186, ";"};
    case 0xE019:
      return KeyInfo{"=", "Equal", 187, "="};
    default:
      break;
  }
  // The numeric keypad's digits follow one another, so the offset is the digit: 0xE01F has offset
  // 5 and gives key "5", code "Numpad5" and key code 101.
  if (c >= 0xE01A && c <= 0xE023) {
    static const char* digits[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
    static const char* codes[] = {"Numpad0", "Numpad1", "Numpad2", "Numpad3", "Numpad4",
                                  "Numpad5", "Numpad6", "Numpad7", "Numpad8", "Numpad9"};
    const int i = static_cast<int>(c - 0xE01A);
    return KeyInfo{digits[i], codes[i], 96 + i, digits[i]};
  }
  // The same by offset for the function keys: 0xE035 has offset 4 and gives "F5" with key code
  // 116.
  if (c >= 0xE031 && c <= 0xE03C) {
    static const char* names[] = {"F1", "F2", "F3", "F4",  "F5",  "F6",
                                  "F7", "F8", "F9", "F10", "F11", "F12"};
    const int i = static_cast<int>(c - 0xE031);
    return KeyInfo{names[i], names[i], 112 + i, nullptr};
  }
  return std::nullopt;
}

// Modifier bits as Input.dispatchKeyEvent counts them.
constexpr int ALT = 1;
constexpr int CONTROL = 2;
constexpr int META = 4;
constexpr int SHIFT = 8;

// Pairs each modifier with its bit. The left and right keys share a bit, so type_text sends
// nothing for a right Shift while the left one is held.
std::optional<std::pair<int, KeyInfo>> modifier_key(char32_t c) {
  switch (c) {
    case 0xE008:
      return std::pair{SHIFT, KeyInfo{"Shift", "ShiftLeft", 16, nullptr}};
    case 0xE009:
      return std::pair{CONTROL, KeyInfo{"Control", "ControlLeft", 17, nullptr}};
    case 0xE00A:
      return std::pair{ALT, KeyInfo{"Alt", "AltLeft", 18, nullptr}};
    case 0xE03D:
      return std::pair{META, KeyInfo{"Meta", "MetaLeft", 91, nullptr}};
    case 0xE050:
      return std::pair{SHIFT, KeyInfo{"Shift", "ShiftRight", 16, nullptr}};
    case 0xE051:
      return std::pair{CONTROL, KeyInfo{"Control", "ControlRight", 17, nullptr}};
    case 0xE052:
      return std::pair{ALT, KeyInfo{"Alt", "AltRight", 18, nullptr}};
    case 0xE053:
      return std::pair{META, KeyInfo{"Meta", "MetaRight", 92, nullptr}};
    default:
      return std::nullopt;
  }
}

// The code points of UTF-8 text, each with its own bytes. Invalid bytes are refused.
std::vector<std::pair<char32_t, std::string>> code_points(const std::string& text) {
  std::vector<std::pair<char32_t, std::string>> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The high bits of the first byte give the length of the sequence: 0xE2 >> 4 is 0xE, so it has
    // three bytes. A continuation byte such as 0x80 cannot start a character and gets 0.
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    // The second test catches a sequence cut short by the end of the text, so the loop below never
    // reads past it.
    if (length == 0 || i + length > text.size()) {
      throw InvalidArgumentError("invalid argument", "the text to type is not UTF-8");
    }
    // Keeps the payload bits of the first byte; each later byte adds six. For E2 82 AC the value
    // goes from 0x2 to 0x82 to 0x20AC, the euro sign.
    char32_t c = length == 1   ? lead
                 : length == 2 ? (lead & 0x1F)
                 : length == 3 ? (lead & 0x0F)
                               : (lead & 0x07);
    for (std::size_t k = 1; k < length; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) {
        throw InvalidArgumentError("invalid argument", "the text to type is not UTF-8");
      }
      c = (c << 6) | (b & 0x3F);
    }
    // The bytes go along with the code point so that type_text can send the character as text
    // without encoding it again.
    out.emplace_back(c, text.substr(i, length));
    i += length;
  }
  return out;
}

// The US-layout key and code of a printable ASCII character typed with Control or Meta held
// (Ctrl+A and the like), where the browser goes by the key rather than the text.
std::pair<std::string, int> shortcut_key(char32_t c) {
  // Both cases share one physical key: 'a' and 'A' each give "KeyA" and 65.
  if (c >= 'a' && c <= 'z')
    return {std::string("Key") + static_cast<char>(c - 'a' + 'A'), static_cast<int>(c - 'a' + 'A')};
  if (c >= 'A' && c <= 'Z') return {std::string("Key") + static_cast<char>(c), static_cast<int>(c)};
  if (c >= '0' && c <= '9')
    return {std::string("Digit") + static_cast<char>(c), static_cast<int>(c)};
  // Other characters have no code here; type_text still sends them, with an empty code and key
  // code 0.
  return {std::string(), 0};
}

}  // namespace

// The page's state as the browser's events tell it, and the operations on it.
struct DevToolsTransport::Page {
  // Borrowed; the transport holds the shared pointer behind it.
  DevToolsConnection& connection;
  std::string browser_name;
  std::optional<pid_t> process_id;
  DevToolsLimits limits;
  // The name of the global in the page that holds the helper registry. The random part makes a
  // clash with the page's own globals very unlikely.
  std::string registry_key = "__velmora_" + random_hex(8);
  // Source of the function that helper() runs in the page, built once in the constructor.
  std::string op_function;

  std::mutex command_mutex;  // one command at a time

  // Everything below is written by the event handler (the reader thread).
  std::mutex mutex;
  // Notified after handled events and when the connection is lost. A wake-up does not say what
  // changed, so each wait tests its own condition again.
  std::condition_variable changed;
  // These three ids are set by new_session, not by events; on_event only compares incoming events
  // with them. They are written under the mutex because the reader thread reads them.
  std::string target_id;
  std::string session_id;
  std::string frame_id;
  // The main frame's default script context. It is empty between the end of one document and the
  // start of the next, and await_context waits for that gap to close.
  std::optional<long long> context_id;
  bool loading = false;
  // Covers the time between a navigation's request and the start of loading, during which
  // `loading` is still false. busy() joins the two flags.
  bool navigation_requested = false;
  std::uint64_t navigations = 0;  // navigations requested or started so far
  // Neither this nor `crashed` is ever reset, so once one is set check_window fails every later
  // page command.
  bool window_closed = false;
  bool crashed = false;
  // Message of the latest dialog, kept until check_window has reported it once. Another dialog
  // before then replaces the text.
  std::optional<std::string> dialog_text;

  // The three time limits, in milliseconds, are changed by set_timeouts and not by events; the
  // command lock guards them.
  long long implicit_ms = 0;
  long long page_load_ms = 300000;
  // Empty means no limit, in which case execute waits for UNLIMITED.
  std::optional<long long> script_ms = 30000;

  Page(DevToolsConnection& c, std::string name, std::optional<pid_t> pid, DevToolsLimits l)
      : connection(c), browser_name(std::move(name)), process_id(pid), limits(l) {
    // The function looks for the registry in the page's globals and installs it if the document
    // has none yet. Helpers therefore work in a new document without a separate set-up step after
    // each navigation.
    op_function = std::string("function (key, op, a, b, c) { const h = globalThis[key] || (") +
                  devtools_scripts::INSTALL + ")(key); return h.call(op, a, b, c); }";
  }

  // --- events ---------------------------------------------------------------------------------

  void on_event(const std::string& method, const json& params, const std::string& session) {
    // Runs on the reader thread. Events without a session concern the browser's targets; those
    // with one are dropped unless they belong to the attached page.
    std::unique_lock lock(mutex);
    if (session.empty()) {
      if ((method == "Target.detachedFromTarget" &&
           field(params, "sessionId", std::string()) == session_id) ||
          (method == "Target.targetDestroyed" &&
           field(params, "targetId", std::string()) == target_id)) {
        // Until new_session has attached, session_id is empty and an event that lacks its own id
        // would compare equal to it. This test keeps such an event from marking the window closed.
        if (!session_id.empty()) window_closed = true;
      } else if (method == "Target.targetCrashed" &&
                 field(params, "targetId", std::string()) == target_id) {
        crashed = true;
      }
      changed.notify_all();
      return;
    }
    if (session != session_id) return;
    // An event without a frameId leaves main_frame false, even while frame_id is still empty.
    const std::string frame = field(params, "frameId", std::string());
    const bool main_frame = !frame.empty() && frame == frame_id;
    if (method == "Runtime.executionContextCreated") {
      const json& context = member(params, "context");
      const json aux = field(context, "auxData", json::object());
      // Only the main frame's default context counts: child frames and isolated worlds announce
      // contexts too, and scripts must not run in those.
      if (field(aux, "isDefault", false) && field(aux, "frameId", std::string()) == frame_id) {
        context_id = field(context, "id", 0LL);
      }
    } else if (method == "Runtime.executionContextDestroyed") {
      // Compares the ids because the end of an old context may be reported after the new one has
      // been announced; that one must stay. A missing id is read as -1.
      if (context_id && field(params, "executionContextId", -1LL) == *context_id) {
        context_id.reset();
      }
    } else if (method == "Runtime.executionContextsCleared") {
      context_id.reset();
    } else if (method == "Page.frameNavigated") {
      const json frame_info = field(params, "frame", json::object());
      // A frame with a parentId is a child frame and says nothing about the page's own navigation.
      // `loading` is left alone, since the document has arrived but may still be loading.
      if (member(frame_info, "parentId").is_null() &&
          field(frame_info, "id", std::string()) == frame_id) {
        navigation_requested = false;
      }
    } else if (main_frame && method == "Page.frameRequestedNavigation" &&
               field(params, "disposition", std::string("currentTab")) != "currentTab") {
      // A link or form that opens another tab or window, or a download: this page stays.
    } else if (main_frame && (method == "Page.frameRequestedNavigation" ||
                              method == "Page.frameScheduledNavigation" ||
                              method == "Page.frameStartedNavigating")) {
      // From here on commands wait in await_document, although the old document may still be there
      // and would answer.
      navigation_requested = true;
      // One navigation may be counted both here and when its loading starts, so the counter shows
      // that something began and not how many navigations there were.
      ++navigations;
    } else if (main_frame && method == "Page.frameStartedLoading") {
      loading = true;
      // `loading` now keeps busy() true. Both flags change under one lock, so a waiting command
      // sees no idle moment between them.
      navigation_requested = false;
      ++navigations;
    } else if (main_frame && method == "Page.frameStoppedLoading") {
      loading = false;
      navigation_requested = false;
    } else if (main_frame && (method == "Page.frameClearedScheduledNavigation" ||
                              method == "Page.navigatedWithinDocument")) {
      // A navigation that is cancelled or stays within the document loads nothing new, so the
      // request must be ended here.
      navigation_requested = false;
    } else if (method == "Page.downloadWillBegin" || method == "Browser.downloadWillBegin") {
      // A request that turned into a download leaves the page where it is; if the flag stayed set,
      // later commands could wait out the whole page-load limit.
      navigation_requested = false;
    } else if (method == "Page.javascriptDialogOpening") {
      // As the drivers do by default ("dismiss and notify"): the dialog goes at once and the
      // next command is told of it.
      const std::string type = field(params, "type", std::string());
      dialog_text = field(params, "message", std::string());
      // Accepting a beforeunload dialog lets the navigation go on; other kinds are dismissed. The
      // message is posted and not called, since waiting here for a reply would block the thread
      // that has to read it.
      connection.post("Page.handleJavaScriptDialog", {{"accept", type == "beforeunload"}},
                      session_id);
    } else if (method == "Inspector.detached") {
      window_closed = true;
    } else if (method == "Inspector.targetCrashed") {
      crashed = true;
    }
    changed.notify_all();
  }

  // --- protocol calls -------------------------------------------------------------------------

  void check_window() {
    std::unique_lock lock(mutex);
    if (crashed) {
      throw UnknownError("unknown error", "session deleted because of page crash");
    }
    if (window_closed) throw NoSuchWindowError("no such window", "target window already closed");
    if (dialog_text) {
      // Copied and cleared before the throw, so one dialog fails one command and the next command
      // goes on.
      const std::string text = *dialog_text;
      dialog_text.reset();
      throw UnexpectedAlertOpenError("unexpected alert open",
                                     "a dialog was open and has been dismissed: " + text);
    }
  }

  // Runs a protocol command in the page's session. After a protocol error the window is checked
  // first, so that a crash, a closed window or a dialog is reported instead of the protocol error
  // it led to. Exceptions of other types pass through unchanged.
  json call(const std::string& method, const json& params, milliseconds limit) {
    try {
      return connection.call(method, params, session_id, limit);
    } catch (const ProtocolError& error) {
      check_window();
      throw_as_webdriver(error);
    }
  }

  // Adds the reply margin but stops at UNLIMITED. Comparing by subtraction avoids an overflow for
  // limits near 2^53 - 1. With a margin of 10 s, a limit of 300 s becomes 310 s.
  milliseconds margin(milliseconds limit) const {
    return limit >= UNLIMITED - limits.reply_margin ? UNLIMITED : limit + limits.reply_margin;
  }
  milliseconds page_load_limit() const { return milliseconds(page_load_ms); }

  // Reads both flags without locking, so the caller must hold `mutex`.
  bool busy() const { return loading || navigation_requested; }

  // Waits until no navigation of the page is under way: a command that arrives while a
  // navigation replaces the document works on the new one. A page that takes longer than the
  // page-load limit is stopped, and the command fails with a timeout.
  void await_document() {
    // The wait also ends when the window closes, the page crashes or the connection is lost. None
    // of these is reported here; the command meets them in its next step, such as await_context or
    // call.
    const auto deadline = Clock::now() + page_load_limit();
    std::unique_lock lock(mutex);
    const bool settled = changed.wait_until(
        lock, deadline, [&] { return !busy() || window_closed || crashed || connection.lost(); });
    if (!settled) {
      // Cleared by hand, or the next command could wait the full limit again for the page that is
      // being stopped.
      loading = false;
      navigation_requested = false;
      // Unlocked before sending, so that the reader thread can go on recording events.
      lock.unlock();
      connection.post("Page.stopLoading", json::object(), session_id);
      throw TimeoutError(
          "timeout", "the page did not finish loading within " + seconds_text(page_load_limit()));
    }
  }

  // Returns the id of the document's script context, waiting until `deadline` if there is none. A
  // known context is returned even if the window has closed since. Without one, a crash, a closed
  // window or a dialog is reported first, then a lost connection, and only then the timeout.
  long long await_context(Clock::time_point deadline) {
    std::unique_lock lock(mutex);
    const bool ready = changed.wait_until(lock, deadline, [&] {
      return context_id.has_value() || window_closed || crashed || connection.lost();
    });
    if (context_id) return *context_id;
    // check_window locks the same mutex, which is not recursive, so holding it here would
    // deadlock.
    lock.unlock();
    check_window();
    if (connection.lost()) {
      throw ConnectionLostError("the browser is gone: " + connection.lost_reason());
    }
    (void)ready;
    throw TimeoutError("timeout", "the page has no document to run in");
  }

  // Drops the context only if it is still the one that failed: an event may have brought the new
  // document's context in the meantime, and that must be kept.
  void forget_context(long long id) {
    std::lock_guard lock(mutex);
    if (context_id == id) context_id.reset();
  }

  // One of the page helpers: its {ok} value, or its {error} thrown as the W3C error.
  json helper(const std::string& op, const json& a = nullptr, const json& b = nullptr,
              const json& c = nullptr) {
    // Set once, so it bounds the waits for a context over all attempts together; each call to the
    // page has the reply margin to itself.
    const auto deadline = Clock::now() + page_load_limit();
    for (int attempt = 0;; ++attempt) {
      const long long context = await_context(deadline);
      // The arguments stand in the order of op_function's parameters. Passing them as values and
      // not as part of the source means that a selector with quotes needs no escaping.
      json params = {{"functionDeclaration", op_function},
                     {"executionContextId", context},
                     {"arguments", json::array({{{"value", registry_key}},
                                                {{"value", op}},
                                                {{"value", a}},
                                                {{"value", b}},
                                                {{"value", c}}})},
                     {"returnByValue", true},
                     {"awaitPromise", false}};
      json reply;
      try {
        // Goes to the connection directly: Page::call would turn the error into a WebDriver error
        // before context_gone could look at it.
        reply = connection.call("Runtime.callFunctionOn", params, session_id, limits.reply_margin);
      } catch (const ProtocolError& error) {
        check_window();
        // Attempts count from 0, so a helper is called at most six times.
        if (context_gone(error) && attempt < 5) {
          forget_context(context);
          continue;  // the document is being replaced: the helper runs again in the new one
        }
        throw_as_webdriver(error);
      }
      return unwrap(reply);
    }
  }

  // A helper's or a script's reply: {ok} or {error, message}, or the exception that ended it.
  static json unwrap(json& reply) {
    if (const json& details = member(reply, "exceptionDetails"); !details.is_null()) {
      std::string text = field(details, "text", std::string("script error"));
      // The exception's own description says more than the reply's general text, which remains as
      // the fallback.
      text = field(member(details, "exception"), "description", text);
      throw JavascriptError("javascript error", text);
    }
    json value = member(member(reply, "result"), "value");
    if (const json& error = member(value, "error"); error.is_string()) {
      throw_protocol_error(error.get<std::string>(), field(value, "message", std::string()));
    }
    // A null value, or any value without "ok", also ends up here. The quoted answer is cut to 200
    // bytes so that a large one does not swamp the message.
    if (!value.is_object() || !value.contains("ok")) {
      throw UnknownError("unknown error",
                         "the page gave no answer: " + value.dump().substr(0, 200));
    }
    return std::move(value["ok"]);
  }

  // --- commands -------------------------------------------------------------------------------

  json new_session(const json& body) {
    // The order of the steps matters: find a page, attach to it, learn its main frame, and only
    // then enable events. on_event drops events of an unknown session and matches contexts by
    // frame_id, so events that came earlier would be lost.
    const auto deadline = Clock::now() + limits.attach;
    const json& capabilities = member(body, "capabilities");
    const json always = field(capabilities, "alwaysMatch", json::object());
    // Checked before the browser is asked for anything, so a bad limit fails the session early.
    if (const json& limits_asked = member(always, "timeouts"); !limits_asked.is_null()) {
      set_timeouts(limits_asked);
    }
    for (;;) {
      // A browser that has just started may not have opened its page yet, so the list is read
      // again every 20 ms until the attach limit has passed.
      const json targets = connection.call("Target.getTargets", json::object(), {}, limits.attach);
      for (const json& target : field(targets, "targetInfos", json::array())) {
        // The first page wins; other kinds of target, such as workers, are passed over.
        if (field(target, "type", std::string()) == "page") {
          std::lock_guard lock(mutex);
          target_id = field(target, "targetId", std::string());
          break;
        }
      }
      if (!target_id.empty()) break;
      if (Clock::now() >= deadline) {
        throw SessionNotCreatedError("session not created", "the browser opened no page");
      }
      std::this_thread::sleep_for(milliseconds(20));
    }
    // "flatten" makes the page's messages travel over this same connection, told apart by their
    // session id.
    const json attached = connection.call(
        "Target.attachToTarget", {{"targetId", target_id}, {"flatten", true}}, {}, limits.attach);
    {
      std::lock_guard lock(mutex);
      session_id = field(attached, "sessionId", std::string());
    }
    const json tree =
        connection.call("Page.getFrameTree", json::object(), session_id, limits.attach);
    {
      std::lock_guard lock(mutex);
      frame_id = field(member(member(tree, "frameTree"), "frame"), "id", std::string());
    }
    connection.call("Page.enable", json::object(), session_id, limits.attach);
    // Announces the page's current document at once, and every later one.
    connection.call("Runtime.enable", json::object(), session_id, limits.attach);
    // A command to the browser itself, hence the empty session.
    const json version = connection.call("Browser.getVersion", json::object(), {}, limits.attach);
    std::string browser_version = field(version, "product", std::string());
    // Keeps what follows the first slash: "Browser/1.2" becomes "1.2". Text without a slash stays
    // whole.
    if (const auto slash = browser_version.find('/'); slash != std::string::npos) {
      browser_version.erase(0, slash + 1);
    }
    // Describes how this transport behaves; apart from the timeouts nothing here depends on the
    // capabilities asked for. The prompt behaviour has to agree with what on_event does with
    // dialogs.
    json caps = {{"browserName", browser_name},
                 {"browserVersion", browser_version},
                 {"platformName",
#ifdef _WIN32
                  "windows"
#else
                  "linux"
#endif
                 },
                 {"acceptInsecureCerts", false},
                 {"pageLoadStrategy", "normal"},
                 {"setWindowRect", true},
                 {"strictFileInteractability", false},
                 {"unhandledPromptBehavior", "dismiss and notify"},
                 {"timeouts", timeouts()}};
    if (process_id) caps["goog:processID"] = static_cast<long long>(*process_id);
    // A fresh id for the WebDriver side. Protocol calls keep using session_id, the DevTools
    // session, which is a different value.
    return {{"sessionId", random_hex(16)}, {"capabilities", caps}};
  }

  // A script limit of "none" is given as null, the same form that set_timeouts accepts.
  json timeouts() const {
    return {{"implicit", implicit_ms},
            {"pageLoad", page_load_ms},
            {"script", script_ms ? json(*script_ms) : json(nullptr)}};
  }

  void set_timeouts(const json& body) {
    if (!body.is_object())
      throw InvalidArgumentError("invalid argument", "timeouts must be an object");
    // Null passes only where `nullable` is set, which is the case for the script limit alone.
    auto limit = [](const json& v, bool nullable) -> std::optional<long long> {
      if (v.is_null() && nullable) return std::nullopt;
      if (!v.is_number_integer() || v.get<long long>() < 0 ||
          v.get<long long>() > MAX_SAFE_INTEGER) {
        throw InvalidArgumentError("invalid argument",
                                   "a time limit must be an integer from 0 to 2^53 - 1");
      }
      return v.get<long long>();
    };
    // Checked whole before anything changes.
    std::optional<long long> implicit = implicit_ms, page_load = page_load_ms;
    // Starting from the present values means that a limit the request leaves out stays as it was:
    // {"script": null} lifts the script limit and touches nothing else.
    std::optional<long long> script = script_ms;
    for (const auto& [name, value] : body.items()) {
      if (name == "implicit")
        implicit = limit(value, false);
      else if (name == "pageLoad")
        page_load = limit(value, false);
      else if (name == "script")
        script = limit(value, true);
      else
        throw InvalidArgumentError("invalid argument", "unknown time limit \"" + name + "\"");
    }
    // Reached only when every member has passed. The first two cannot be empty here, because null
    // is refused for them.
    implicit_ms = *implicit;
    page_load_ms = *page_load;
    script_ms = script;
  }

  json navigate(const json& body) {
    const std::string url = field(body, "url", std::string());
    if (url.empty()) throw InvalidArgumentError("invalid argument", "no address to open");
    // Lets an earlier navigation settle first, so that its late events are not taken for those of
    // this one.
    await_document();
    const auto limit = page_load_limit();
    // One deadline, started after the wait above, covers both the call and the loading that
    // follows it.
    const auto deadline = Clock::now() + limit;
    json reply;
    try {
      reply = connection.call("Page.navigate", {{"url", url}}, session_id, margin(limit));
    } catch (const ProtocolError& error) {
      check_window();
      // Both cases mean that the address itself is wrong, which WebDriver reports as an invalid
      // argument and not as a failed load.
      if (error.code() == INVALID_PARAMS ||
          error.message().find("Cannot navigate to invalid URL") != std::string::npos) {
        throw InvalidArgumentError("invalid argument", error.what());
      }
      throw_as_webdriver(error);
    }
    const std::string failure = field(reply, "errorText", std::string());
    // An aborted navigation is a download or a response without a document (204).
    if (!failure.empty() && failure != "net::ERR_ABORTED") {
      throw UnknownError("unknown error", failure);
    }
    // Without a loaderId no new document is on its way, as with a jump to a fragment of the same
    // page, so there is no load to wait for.
    if (field(reply, "isDownload", false) || member(reply, "loaderId").is_null()) return nullptr;
    await_load(deadline);
    return nullptr;
  }

  // Differs from await_document in taking the caller's deadline and in checking the window at the
  // end: a crash, a closed window or a dialog during the load fails this command and not the next.
  void await_load(Clock::time_point deadline) {
    std::unique_lock lock(mutex);
    const bool loaded = changed.wait_until(
        lock, deadline, [&] { return !busy() || window_closed || crashed || connection.lost(); });
    if (!loaded) {
      loading = false;
      navigation_requested = false;
      lock.unlock();
      connection.post("Page.stopLoading", json::object(), session_id);
      throw TimeoutError(
          "timeout", "the page did not finish loading within " + seconds_text(page_load_limit()));
    }
    lock.unlock();
    check_window();
  }

  json current_url() {
    await_document();
    const json tree = call("Page.getFrameTree", json::object(), limits.reply_margin);
    const json& frame = member(member(tree, "frameTree"), "frame");
    // The browser gives the fragment separately, with its "#", so the two parts only need joining;
    // without a fragment the second is empty.
    return field(frame, "url", std::string()) + field(frame, "urlFragment", std::string());
  }

  // Serves both find commands: with `many` an empty list is a valid answer, otherwise the first
  // match is returned and no match is an error.
  json find(const Request& request, bool many) {
    await_document();
    const json root = request.element_id.empty() ? json(nullptr) : json(request.element_id);
    const std::string using_ = field(request.body, "using", std::string());
    const std::string value = field(request.body, "value", std::string());
    if (using_ != "css selector" && using_ != "xpath") {
      throw InvalidArgumentError("invalid argument",
                                 "unsupported locator strategy \"" + using_ + "\"");
    }
    // With an implicit wait of 0 the deadline has passed after the first look, so there is just
    // one. With 120 ms, and a search that takes no time, the looks come at about 0, 50, 100 and
    // 150 ms.
    const auto deadline = Clock::now() + milliseconds(implicit_ms);
    for (;;) {
      json found = helper("find", root, using_, value);
      if (!found.is_array()) {
        throw UnknownError("unknown error", "the page's search gave no list");
      }
      if (!found.empty() || Clock::now() >= deadline) {
        if (many) return found;
        if (found.empty()) {
          throw NoSuchElementError("no such element", "Unable to locate element: {\"method\":\"" +
                                                          using_ + "\",\"selector\":\"" + value +
                                                          "\"}");
        }
        return found[0];
      }
      std::this_thread::sleep_for(IMPLICIT_POLL);
    }
  }

  void mouse(const char* type, double x, double y) {
    json params = {{"type", type}, {"x", x}, {"y", y}, {"pointerType", "mouse"}};
    if (std::string(type) != "mouseMoved") {
      // A plain move carries no button. "buttons" is the set held after the event, so it is 1 for
      // the left button on the press and 0 on the release.
      params["button"] = "left";
      params["clickCount"] = 1;
      params["buttons"] = std::string(type) == "mousePressed" ? 1 : 0;
    }
    call("Input.dispatchMouseEvent", params, limits.reply_margin);
  }

  json click(const std::string& element_id, bool wait_for_page) {
    await_document();
    const json point = helper("clickPoint", element_id);
    // When the helper answers that it is done, no mouse events are sent and the page is not waited
    // for.
    if (field(point, "done", false)) return nullptr;
    const double x = field(point, "x", 0.0);
    const double y = field(point, "y", 0.0);
    std::uint64_t before = 0;
    {
      std::lock_guard lock(mutex);
      // Read before the first mouse event, so that a navigation started by any of the three is
      // noticed.
      before = navigations;
    }
    mouse("mouseMoved", x, y);
    mouse("mousePressed", x, y);
    mouse("mouseReleased", x, y);
    if (!wait_for_page) return nullptr;
    // The events of a navigation the click started come in after its reply: one more round trip
    // to the page lets them arrive before we look.
    try {
      call("Runtime.evaluate", {{"expression", "0"}, {"returnByValue", true}}, limits.reply_margin);
    } catch (const WebDriverError&) {
      // a document that is just being replaced: the look below sees its navigation
    }
    bool navigating = false;
    {
      std::lock_guard lock(mutex);
      // Both tests are needed: the counter shows that a navigation began after the click, and
      // busy() that it is still going on. One that has finished already needs no wait.
      navigating = navigations != before && busy();
    }
    if (navigating) await_load(Clock::now() + page_load_limit());
    return nullptr;
  }

  json clear(const std::string& element_id) {
    await_document();
    helper("clear", element_id);
    return nullptr;
  }

  // Sends one key event. `text` is empty for events that type nothing, and a null `commands` is
  // left out.
  void key_event(const char* type, const KeyInfo& key, int modifiers, const std::string& text,
                 const json& commands = json()) {
    json params = {{"type", type},
                   {"key", key.key},
                   {"code", key.code},
                   {"windowsVirtualKeyCode", key.key_code},
                   {"nativeVirtualKeyCode", key.key_code},
                   {"modifiers", modifiers}};
    if (!text.empty()) {
      params["text"] = text;
      params["unmodifiedText"] = text;
    }
    if (!commands.is_null()) params["commands"] = commands;
    // The parameters may hold a character of a secret, so they are wiped on failure as well as on
    // success.
    try {
      call("Input.dispatchKeyEvent", params, limits.reply_margin);
    } catch (...) {
      credentials::wipe_json_strings(params);
      throw;
    }
    credentials::wipe_json_strings(params);
  }

  // Sends each code point as key events. The tests run from null key to modifier, special key,
  // shortcut and plain character. U+E009 followed by "a" gives Control down, a down with the
  // selectAll command, a up and, at the end of the text, Control up.
  void type_text(const std::string& text) {
    int modifiers = 0;
    std::vector<KeyInfo> held;
    auto release_all = [&] {
      // Releases the modifiers in the reverse order of pressing.
      for (auto it = held.rbegin(); it != held.rend(); ++it) key_event("keyUp", *it, 0, {});
      held.clear();
      modifiers = 0;
    };
    auto points = code_points(text);
    for (auto& [c, bytes] : points) {
      if (c == 0xE000) {
        release_all();
      } else if (const auto modifier = modifier_key(c)) {
        // A modifier stays down until the null key or the end of the text, as WebDriver says.
        if ((modifiers & modifier->first) == 0) {
          // The bit is set first, so that the modifier's own key-down event already reports it as
          // held.
          modifiers |= modifier->first;
          key_event("rawKeyDown", modifier->second, modifiers, {});
          held.push_back(modifier->second);
        }
      } else if (const auto key = special_key(c)) {
        // With Control, Meta or Alt held, the key types no text; Shift alone does not prevent it.
        const std::string typed = key->text != nullptr && (modifiers & (CONTROL | META | ALT)) == 0
                                      ? std::string(key->text)
                                      : std::string();
        // rawKeyDown stands for a press that produces no character, while keyDown with text also
        // enters it.
        key_event(typed.empty() ? "rawKeyDown" : "keyDown", *key, modifiers, typed);
        key_event("keyUp", *key, modifiers, {});
      } else if ((modifiers & (CONTROL | META)) != 0) {
        const auto [code, key_code] = shortcut_key(c);
        // A capital is sent as its small letter, so Control with "A" and with "a" are the same
        // shortcut; Shift counts only if the text itself holds it.
        const std::string lower =
            (c >= 'A' && c <= 'Z') ? std::string(1, static_cast<char>(c - 'A' + 'a')) : bytes;
        // The KeyInfo points into `lower` and `code`, which must therefore stay alive until both
        // events are sent.
        const KeyInfo key{lower.c_str(), code.c_str(), key_code, nullptr};
        // Select-all is an editing command the browser does not take from the key alone.
        const json commands = lower == "a" ? json::array({"selectAll"}) : json();
        key_event("rawKeyDown", key, modifiers, {}, commands);
        key_event("keyUp", key, modifiers, {});
      } else {
        // The text does the typing here. For "é" the code is empty and the key code 0, yet the
        // character still arrives. A capital does not add the Shift bit.
        const auto [code, key_code] = shortcut_key(c);
        const KeyInfo key{bytes.c_str(), code.c_str(), key_code, nullptr};
        key_event("keyDown", key, modifiers, bytes);
        key_event("keyUp", key, modifiers, {});
      }
      // The loop binds by reference, so this wipes the character inside `points` and not a copy.
      credentials::wipe(bytes);
    }
    // Modifiers that are still down go up here, so that they do not carry over into the next
    // command.
    release_all();
  }

  json send_keys(const std::string& element_id, const json& body) {
    if (!body.contains("text") || !body["text"].is_string()) {
      throw InvalidArgumentError("invalid argument", "'text' must be a string");
    }
    const std::string& text = body["text"].get_ref<const std::string&>();
    await_document();
    // Moves the focus and tells what kind of element it is: a file input takes the text as paths,
    // any other element as key presses.
    const json target = helper("focusForKeys", element_id);
    if (field(target, "file", false)) {
      set_files(element_id, text, field(target, "multiple", false));
      return nullptr;
    }
    type_text(text);
    return nullptr;
  }

  // Takes one absolute path per line and checks them all before anything is sent to the page, so a
  // bad path leaves the input unchanged.
  void set_files(const std::string& element_id, const std::string& text, bool multiple) {
    json files = json::array();
    std::size_t start = 0;
    for (;;) {
      // For "/a" and "/b" joined by a line feed, the first search finds position 2 and the next
      // path starts at 3. A line feed at the end leaves an empty last path, which is refused
      // below.
      const auto end = text.find('\n', start);
      const std::string path =
          text.substr(start, end == std::string::npos ? std::string::npos : end - start);
      // The overload with an error code makes a path that cannot be looked up count as no file,
      // where the other would throw.
      std::error_code ec;
      const std::filesystem::path p = std::filesystem::u8path(path);
      if (path.empty() || !p.is_absolute() || !std::filesystem::is_regular_file(p, ec)) {
        throw InvalidArgumentError("invalid argument", "File not found : " + path);
      }
      files.push_back(path);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    if (files.size() > 1 && !multiple) {
      throw InvalidArgumentError("invalid argument",
                                 "the file input takes one file, and several were given");
    }
    const auto deadline = Clock::now() + page_load_limit();
    const long long context = await_context(deadline);
    // Asking for no value makes the browser answer with a handle to the node, which the file
    // command needs. The function expects the registry to be installed already; send_keys has just
    // run focusForKeys, which does that.
    const json reply =
        call("Runtime.callFunctionOn",
             {{"functionDeclaration", "function (key, id) { return globalThis[key].node(id); }"},
              {"executionContextId", context},
              {"arguments", json::array({{{"value", registry_key}}, {{"value", element_id}}})},
              {"returnByValue", false}},
             limits.reply_margin);
    if (reply.contains("exceptionDetails")) {
      // The registry's own words: stale, or not known at all.
      helper("attribute", element_id, "type");
      // Reached only if the helper above did not throw.
      throw StaleElementReferenceError("stale element reference", "the file input has gone");
    }
    const std::string object_id = field(member(reply, "result"), "objectId", std::string());
    if (object_id.empty())
      throw UnknownError("unknown error", "the file input could not be reached");
    call("DOM.setFileInputFiles", {{"files", files}, {"objectId", object_id}}, limits.reply_margin);
    // Lets the browser drop the handle; nothing depends on the reply, so nobody waits for it.
    connection.post("Runtime.releaseObject", {{"objectId", object_id}}, session_id);
  }

  json execute(const json& body, bool async) {
    const std::string script = field(body, "script", std::string());
    const json args =
        body.contains("args") && body["args"].is_array() ? body["args"] : json::array();
    await_document();
    // The wrapper installs the registry if needed, converts the raw arguments with h.args, and
    // returns h.failure if that throws. h.run then makes the answer that unwrap reads.
    std::string function =
        "function (key, raw) { const h = globalThis[key] || (" +
        std::string(devtools_scripts::INSTALL) +
        ")(key); let args; try { args = h.args(raw); } catch (e) { return h.failure(e); } ";
    if (async) {
      // The script gets the resolve function as its last argument: with two arguments given, it is
      // arguments[2]. The call returns once that function is called. The line feeds around the
      // script keep a trailing // comment from swallowing the closing brace.
      function += "return h.run(() => new Promise((resolve, reject) => { try { (function () {\n" +
                  script +
                  "\n}).apply(window, args.concat([resolve])); } catch (e) { reject(e); } })); }";
    } else {
      function += "return h.run(() => (function () {\n" + script + "\n}).apply(window, args)); }";
    }
    // The script limit applies to the call itself; waiting for a document to run in is bounded by
    // the page-load limit instead.
    const milliseconds limit = script_ms ? milliseconds(*script_ms) : UNLIMITED;
    const auto deadline = Clock::now() + page_load_limit();
    for (int attempt = 0;; ++attempt) {
      const long long context = await_context(deadline);
      json reply;
      try {
        reply = connection.call(
            "Runtime.callFunctionOn",
            {{"functionDeclaration", function},
             {"executionContextId", context},
             {"arguments", json::array({{{"value", registry_key}}, {{"value", args}}})},
             {"returnByValue", true},
             {"awaitPromise", true}},
            session_id, limit);
      } catch (const TimeoutError&) {
        // A crash, a closed window or a dialog explains the missing reply better than a timeout,
        // so these are reported first. A timeout of await_context does not come through here, as
        // that call stands outside the try.
        check_window();
        throw TimeoutError("script timeout",
                           "the script did not finish within " + seconds_text(limit));
      } catch (const ProtocolError& error) {
        check_window();
        // Not yet run: a document that went before the call reached it.
        if (error.message().find("Cannot find context with specified id") != std::string::npos &&
            attempt < 5) {
          forget_context(context);
          continue;
        }
        // The script may have run in part by now, so it is not started again: a second run could
        // repeat its effects.
        if (context_gone(error)) {
          throw JavascriptError("javascript error",
                                "the document was replaced before the script finished");
        }
        throw_as_webdriver(error);
      }
      return unwrap(reply);
    }
  }

  // Passes a DevTools command on to the page's session and returns the reply as it came.
  // Parameters that are no object are replaced by an empty one.
  json execute_cdp(const json& body) {
    const std::string command = field(body, "cmd", std::string());
    if (command.empty()) throw InvalidArgumentError("invalid argument", "no DevTools command");
    const json params =
        body.contains("params") && body["params"].is_object() ? body["params"] : json::object();
    return call(command, params, limits.reply_margin);
  }

  // Has two switches: the commands in the first work without an attached page, and those in the
  // second are reached only after the session, the connection and the window have been checked.
  json dispatch(const Request& request) {
    switch (request.command) {
      case Command::new_session:
        return new_session(request.body);
      case Command::delete_session:
        try {
          connection.call("Browser.close", json::object(), {},
                          std::min(milliseconds(5000), limits.reply_margin));
        } catch (...) {
          // gone already, or closing: the launcher ends what is left
        }
        return nullptr;
      case Command::get_timeouts:
        return timeouts();
      case Command::set_timeouts:
        set_timeouts(request.body);
        return nullptr;
      default:
        break;
    }
    // Read without the mutex: only new_session writes it, and that runs under the same command
    // lock.
    if (session_id.empty()) {
      throw InvalidSessionIdError("invalid session id", "no session has been started");
    }
    if (connection.lost()) {
      throw ConnectionLostError("the browser is gone: " + connection.lost_reason());
    }
    // A dialog dismissed since the last command is reported here, before this command has done
    // anything.
    check_window();
    switch (request.command) {
      case Command::navigate_to:
        return navigate(request.body);
      case Command::get_current_url:
        return current_url();
      case Command::find_element:
        return find(request, false);
      case Command::find_elements:
        return find(request, true);
      case Command::get_element_attribute:
        // The plain helper commands wait for the document here, while find, click and the others
        // do so in their own functions.
        await_document();
        return helper("attribute", request.element_id, request.name);
      case Command::get_element_property:
        await_document();
        return helper("property", request.element_id, request.name);
      case Command::get_element_text:
        await_document();
        return helper("text", request.element_id);
      case Command::is_element_displayed:
        await_document();
        return helper("displayed", request.element_id);
      case Command::is_element_enabled:
        await_document();
        return helper("enabled", request.element_id);
      case Command::is_element_selected:
        await_document();
        return helper("selected", request.element_id);
      case Command::element_click:
        return click(request.element_id, true);
      case Command::element_click_without_page_wait:
        return click(request.element_id, false);
      case Command::element_clear:
        return clear(request.element_id);
      case Command::element_send_keys:
        return send_keys(request.element_id, request.body);
      case Command::execute_script:
        return execute(request.body, false);
      case Command::execute_async_script:
        return execute(request.body, true);
      case Command::execute_cdp:
        return execute_cdp(request.body);
      default:
        throw UnknownCommandError("unknown command", "not supported over DevTools");
    }
  }
};

// Both handlers hold a bare pointer to the page and may be called on the reader thread, so the
// connection must stop calling them before the page is destroyed.
DevToolsTransport::DevToolsTransport(std::shared_ptr<DevToolsConnection> connection,
                                     std::string browser_name, std::optional<pid_t> process_id,
                                     DevToolsLimits limits)
    : connection_(std::move(connection)),
      page_(std::make_unique<Page>(*connection_, std::move(browser_name), process_id, limits)) {
  Page* page = page_.get();
  connection_->set_event_handler(
      [page](const std::string& method, const json& params, const std::string& session) {
        page->on_event(method, params, session);
      });
  // Only wakes the waiting command, whose condition asks the connection itself whether it is lost.
  // Taking the mutex first means that a thread which has just tested its condition is already
  // waiting and cannot miss the call.
  connection_->set_lost_handler([page](const std::string&) {
    std::lock_guard lock(page->mutex);
    page->changed.notify_all();
  });
}

DevToolsTransport::~DevToolsTransport() {
  // The reader thread must stop before the page it reports to goes.
  connection_->close();
}

json DevToolsTransport::send(const Request& request) {
  // Held for the whole command, so calls from several threads run one after another. on_event does
  // not take this lock, which lets events arrive while a command waits for them.
  std::lock_guard lock(page_->command_mutex);
  try {
    return page_->dispatch(request);
  } catch (const json::exception& odd) {
    // A reply of a shape no browser sends: this command fails, the session goes on.
    throw UnknownError("unknown error",
                       std::string("unexpected reply from the browser: ") + odd.what());
  }
}

}  // namespace velmora::webdriver
