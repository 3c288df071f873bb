#pragma once
// Firefox's built-in automation server (Marionette) behind the Transport seam, so Firefox is
// driven with nothing to download. Marionette speaks length-prefixed JSON over loopback TCP;
// this class turns each W3C command into the matching Marionette command and hands back the
// value in the shape a W3C driver would (see transport.h).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "credentials/secure_memory.h"
#include "webdriver/transport.h"

namespace velmora::webdriver {

struct MarionetteLimits {
  // Connecting and reading the greeting.
  std::chrono::milliseconds connect{std::chrono::seconds(10)};
  // The extra time Firefox gets to answer beyond its own limit for the command (page load,
  // script, implicit wait). A reply that never comes (Firefox hung, or a message it could not
  // parse, which it silently drops) fails after this.
  std::chrono::milliseconds reply_margin{std::chrono::seconds(30)};
  // New Session waits for Firefox's start-up idle tasks: seconds on a slow machine.
  std::chrono::milliseconds new_session{std::chrono::seconds(120)};
  // Marionette:Quit normally answers within 0.5-2.5 s; a Firefox silent past this is hung,
  // and the launcher ends the process instead of keeping the user waiting.
  std::chrono::milliseconds quit{std::chrono::seconds(20)};
};

class MarionetteTransport : public Transport {
 public:
  // Connects to Marionette on 127.0.0.1:`port` and reads its greeting. Throws UnknownError
  // when nothing answers, or the peer is not a Marionette server of protocol level 3.
  MarionetteTransport(std::uint16_t port, MarionetteLimits limits = {});
  ~MarionetteTransport() override;
  MarionetteTransport(const MarionetteTransport&) = delete;
  MarionetteTransport& operator=(const MarionetteTransport&) = delete;

  // One command at a time (callers from several threads are serialised). Delete Session is
  // sent as Marionette:Quit: Firefox allows one session per process, ends the session itself
  // on quit, and refuses to quit once the session is gone. execute_cdp raises
  // UnknownCommandError without sending anything: Firefox has no DevTools protocol here.
  nlohmann::json send(const Request& request) override;

  // True once Firefox has acknowledged Marionette:Quit (it then exits on its own).
  bool quit_acknowledged() const noexcept { return quit_acknowledged_->load(); }
  // The same, shared: a launcher's clean-up reads it after the transport may be gone.
  std::shared_ptr<const std::atomic<bool>> quit_flag() const noexcept { return quit_acknowledged_; }
  // True while our connection is open and Firefox has not closed it. Firefox serves one
  // connection at a time once a session exists and closes every later one at once, so while
  // this holds, nobody who came after us can drive the browser (one who came before can: the
  // launcher looks for such clients).
  std::shared_ptr<const std::atomic<bool>> connection_flag() const noexcept;
  // Our connection's own port, as Firefox's side of it names the client (0 once closed).
  std::uint16_t local_port() const noexcept;

  // The W3C new-session body ({"capabilities": {"alwaysMatch", "firstMatch"}}) as the flat
  // capabilities object Marionette reads; it silently ignores the W3C form.
  static nlohmann::json flatten_capabilities(const nlohmann::json& new_session_body);

  // One frame of the wire format: "<UTF-8 byte length>:<JSON>".
  static std::string frame(const nlohmann::json& message);
  static credentials::SecretBytes wire_frame(const nlohmann::json& message);

 private:
  struct Connection;

  nlohmann::json call(const std::string& name, nlohmann::json params,
                      std::chrono::milliseconds limit);
  std::chrono::milliseconds limit_for(Command command) const;
  void remember_timeouts(const nlohmann::json& timeouts);

  MarionetteLimits limits_;
  std::unique_ptr<Connection> connection_;
  mutable std::mutex mutex_;
  std::int64_t next_id_ = 1;
  std::shared_ptr<std::atomic<bool>> quit_acknowledged_ =
      std::make_shared<std::atomic<bool>>(false);
  // Firefox's own limits as last set (ms); -1 means none. Marionette's defaults until told.
  long long implicit_ms_ = 0;
  long long page_load_ms_ = 300000;
  long long script_ms_ = 30000;
};

}  // namespace velmora::webdriver
