#pragma once
// The DevTools protocol over the pipe: message ids, replies routed to the call that waits for
// them, events handed to whoever keeps the page's state, and flat sessions (the "sessionId" of
// each message) for the targets attached. Knows nothing of WebDriver.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "webdriver/devtools_pipe.h"

namespace velmora::webdriver {

// An error reply of the protocol ({"code": -32000, "message": "…"}).
class ProtocolError : public std::runtime_error {
 public:
  ProtocolError(int code, const std::string& method, const std::string& message);
  int code() const noexcept { return code_; }
  const std::string& method() const noexcept { return method_; }
  const std::string& message() const noexcept { return message_; }

 private:
  int code_;
  std::string method_;
  std::string message_;
};

// "Method not found" and "Invalid params", as the protocol numbers them.
inline constexpr int METHOD_NOT_FOUND = -32601;
inline constexpr int INVALID_PARAMS = -32602;

class DevToolsConnection {
 public:
  // Called on the reader thread, in the order the browser sent them, before any reply that
  // came after the event is handed to its caller. Must not call back into the connection
  // except post().
  using EventHandler = std::function<void(const std::string& method, const nlohmann::json& params,
                                          const std::string& session_id)>;
  // Called once on the reader thread when the connection is lost.
  using LostHandler = std::function<void(const std::string& reason)>;

  explicit DevToolsConnection(PipeEnds ends);
  ~DevToolsConnection();
  DevToolsConnection(const DevToolsConnection&) = delete;
  DevToolsConnection& operator=(const DevToolsConnection&) = delete;

  // Set before the first call; events and the loss before that are not reported.
  void set_event_handler(EventHandler handler);
  void set_lost_handler(LostHandler handler);

  // Sends one command (to the browser's own target when `session_id` is empty) and waits for
  // its reply up to `limit`. Returns the "result" object. Throws ProtocolError for an error
  // reply, ConnectionLostError when the browser is gone (at once, also for calls already
  // waiting), and TimeoutError when no reply comes in time (the late reply is dropped).
  // `params` may carry typed text: it is serialised into a buffer that wipes itself.
  nlohmann::json call(const std::string& method, const nlohmann::json& params,
                      const std::string& session_id, std::chrono::milliseconds limit);
  // Sends one command and does not wait; its reply is dropped. Safe from the event handler.
  void post(const std::string& method, const nlohmann::json& params,
            const std::string& session_id) noexcept;

  bool lost() const;
  std::string lost_reason() const;
  // Closes our command pipe (Chromium then ends itself) and keeps reading until it does.
  void close_to_browser() noexcept;
  // Stops everything; waiting calls fail with ConnectionLostError.
  void close() noexcept;

 private:
  struct Pending {
    bool done = false;
    nlohmann::json reply;
  };

  void on_message(std::string&& text);
  void on_lost(const std::string& reason);
  // Sends one message; a reply is kept for `slot` when one is given.
  std::int64_t send(const std::string& method, const nlohmann::json& params,
                    const std::string& session_id, std::shared_ptr<Pending> slot);

  mutable std::mutex mutex_;
  std::condition_variable replied_;
  std::map<std::int64_t, std::shared_ptr<Pending>> pending_;
  std::int64_t next_id_ = 1;
  std::optional<std::string> lost_;
  EventHandler on_event_;
  LostHandler on_lost_;
  std::unique_ptr<DevToolsPipe> pipe_;
};

}  // namespace velmora::webdriver
