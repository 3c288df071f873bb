#pragma once
// One TCP connection to a port on 127.0.0.1, every step bounded by a deadline. The Marionette
// transport's protocol logic sits on top of it; the socket calls differ between POSIX
// (loopback_connection_posix.cpp) and Winsock (loopback_connection_windows.cpp).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace velmora::webdriver {

class LoopbackConnection {
 public:
  using Clock = std::chrono::steady_clock;

  LoopbackConnection() = default;
  ~LoopbackConnection() { close(); }
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;

  // Connects to 127.0.0.1:`port`, retrying a refused connection until the deadline (a server
  // may publish its port a moment before it accepts). Throws std::system_error when no
  // connection is made in time.
  void connect(std::uint16_t port, Clock::time_point deadline);

  bool is_open() const noexcept { return socket_ != INVALID; }

  // Sends every byte. False when the deadline passes first (some bytes may be sent already);
  // throws std::system_error when sending fails.
  bool send_all(const char* data, std::size_t size, Clock::time_point deadline);

  // Up to `size` bytes: their count, 0 when the peer has closed its side, nullopt when the
  // deadline passes first. Throws std::system_error when receiving fails.
  std::optional<std::size_t> receive(char* data, std::size_t size, Clock::time_point deadline);

  void close() noexcept;

  // The port our end of the connection has (0 when closed or unknown): the one a server's
  // table of connections names as the client.
  std::uint16_t local_port() const noexcept;

 private:
  // A POSIX descriptor, or a Winsock SOCKET (an unsigned pointer-sized value).
  static constexpr std::intptr_t INVALID = -1;
  std::intptr_t socket_ = INVALID;
};

}  // namespace velmora::webdriver
