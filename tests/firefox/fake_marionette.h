#pragma once
// A scripted Marionette server on loopback: it accepts one connection and runs a script
// against it, writing raw bytes exactly as the script says, so tests can split, coalesce,
// garble or withhold frames.

#ifdef _WIN32
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace velmora::webdriver::testing {

// The few socket calls that differ between POSIX and Winsock.
#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket NO_SOCKET = INVALID_SOCKET;
inline void close_socket(Socket s) { ::closesocket(s); }
inline bool readable_within(Socket s, int ms) {
  WSAPOLLFD p{s, POLLRDNORM, 0};
  return ::WSAPoll(&p, 1, ms) > 0;
}
inline long send_some(Socket s, const char* data, std::size_t size) {
  return ::send(s, data, static_cast<int>(size), 0);
}
inline long receive_some(Socket s, char* data, std::size_t size) {
  return ::recv(s, data, static_cast<int>(size), 0);
}
inline Socket new_socket() { return ::socket(AF_INET, SOCK_STREAM, 0); }
inline Socket accept_one(Socket listener) { return ::accept(listener, nullptr, nullptr); }
inline void start_sockets() {
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}
#else
using Socket = int;
constexpr Socket NO_SOCKET = -1;
inline void close_socket(Socket s) { ::close(s); }
inline bool readable_within(Socket s, int ms) {
  pollfd p{s, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
}
inline long send_some(Socket s, const char* data, std::size_t size) {
  return ::send(s, data, size, MSG_NOSIGNAL);
}
inline long receive_some(Socket s, char* data, std::size_t size) {
  return ::recv(s, data, size, 0);
}
inline Socket new_socket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
inline Socket accept_one(Socket listener) {
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}
inline void start_sockets() {}
#endif

inline const std::string GREETING = R"({"applicationType":"gecko","marionetteProtocol":3})";

inline std::string framed(const std::string& json_text) {
  return std::to_string(json_text.size()) + ":" + json_text;
}

class FakePeer {
 public:
  explicit FakePeer(Socket fd) : fd_(fd) {}

  void write(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const long n = send_some(fd_, bytes.data() + sent, bytes.size() - sent);
      if (n <= 0) return;  // the client went away; the test judges by its own side
      sent += static_cast<std::size_t>(n);
    }
  }
  void greet() { write(framed(GREETING)); }

  // The next request [0, id, name, params], or nullopt when the client closed or 5 s passed.
  std::optional<nlohmann::json> read_request() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      const auto colon = buffer_.find(':');
      if (colon != std::string::npos) {
        const std::size_t length = std::stoul(buffer_.substr(0, colon));
        if (buffer_.size() >= colon + 1 + length) {
          auto message = nlohmann::json::parse(buffer_.substr(colon + 1, length));
          buffer_.erase(0, colon + 1 + length);
          return message;
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      if (!readable_within(fd_, static_cast<int>(left.count()))) return std::nullopt;
      char chunk[4096];
      const long n = receive_some(fd_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Reads one request and answers it with `result` (or the error object).
  nlohmann::json answer(const nlohmann::json& result, const nlohmann::json& error = nullptr) {
    auto request = read_request();
    if (!request) throw std::runtime_error("no request");
    write(framed(nlohmann::json::array({1, (*request)[1], error, result}).dump()));
    return *request;
  }

  // Waits until the client closes its end (or 5 s pass).
  void wait_closed() {
    while (read_request()) {
    }
  }

 private:
  Socket fd_;
  std::string buffer_;
};

class FakeMarionette {
 public:
  using Script = std::function<void(FakePeer&)>;

  explicit FakeMarionette(Script script) {
    start_sockets();
    listener_ = new_socket();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 4) != 0) {
      throw std::runtime_error("fake Marionette: cannot listen");
    }
    socklen_t length = sizeof address;  // (an int on Windows)
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, script = std::move(script)] {
      if (!readable_within(listener_, 5000)) return;
      const Socket fd = accept_one(listener_);
      if (fd == NO_SOCKET) return;
      FakePeer peer(fd);
      try {
        script(peer);
      } catch (const std::exception& e) {
        failure_ = e.what();
      }
      close_socket(fd);
      done_ = true;
    });
  }
  ~FakeMarionette() {
    if (thread_.joinable()) thread_.join();
    close_socket(listener_);
  }

  std::uint16_t port() const { return port_; }
  // Joins the script; its failure text, empty when it ran through.
  std::string finish() {
    if (thread_.joinable()) thread_.join();
    return failure_;
  }

 private:
  Socket listener_ = NO_SOCKET;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::string failure_;
  std::atomic<bool> done_{false};
};

}  // namespace velmora::webdriver::testing
