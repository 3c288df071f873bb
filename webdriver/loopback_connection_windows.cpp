// The Winsock half of loopback_connection.h. select() rather than WSAPoll: WSAPoll does not
// report a failed non-blocking connect on older Windows 10 builds, and waits out the deadline.
#include "webdriver/loopback_connection.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>

namespace velmora::webdriver {
namespace {

[[noreturn]] void fail(int error, const char* what) {
  throw std::system_error(error, std::system_category(), what);
}

// Winsock is started once for the program and never cleaned up: other parts of the program
// (the HTTP client) use it as well, for as long as it runs.
void start_winsock() {
  static std::once_flag once;
  static int error = 0;
  std::call_once(once, [] {
    WSADATA data{};
    error = WSAStartup(MAKEWORD(2, 2), &data);
  });
  if (error != 0) fail(error, "WSAStartup");
}

SOCKET as_socket(std::intptr_t value) { return static_cast<SOCKET>(value); }

enum class Ready { yes, no, failed };

// Waits until `s` can be written (or, for a connect, has failed) or read.
Ready wait_for(SOCKET s, bool for_writing, LoopbackConnection::Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
      deadline - LoopbackConnection::Clock::now());
  const long long micros = std::clamp<long long>(left.count(), 0, 1'000'000'000'000LL);
  timeval timeout{static_cast<long>(micros / 1'000'000), static_cast<long>(micros % 1'000'000)};
  fd_set wanted;
  fd_set failed;
  FD_ZERO(&wanted);
  FD_ZERO(&failed);
  FD_SET(s, &wanted);
  FD_SET(s, &failed);
  const int ready = ::select(0, for_writing ? nullptr : &wanted, for_writing ? &wanted : nullptr,
                             &failed, &timeout);
  if (ready == SOCKET_ERROR) fail(WSAGetLastError(), "select");
  if (ready == 0) return Ready::no;
  return FD_ISSET(s, &failed) ? Ready::failed : Ready::yes;
}

}  // namespace

void LoopbackConnection::connect(std::uint16_t port, Clock::time_point deadline) {
  start_winsock();
  close();
  for (;;) {
    // Not inherited: a browser or driver started later must not hold our connection open.
    const SOCKET s =
        WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) fail(WSAGetLastError(), "socket");
    socket_ = static_cast<std::intptr_t>(s);
    u_long non_blocking = 1;
    if (::ioctlsocket(s, FIONBIO, &non_blocking) != 0) {
      const int error = WSAGetLastError();
      close();
      fail(error, "ioctlsocket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int error = 0;
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      error = WSAGetLastError();
      if (error == WSAEWOULDBLOCK) {
        switch (wait_for(s, /*for_writing=*/true, deadline)) {
          case Ready::yes:
            error = 0;
            break;
          case Ready::no:
            error = WSAETIMEDOUT;
            break;
          case Ready::failed: {
            int length = sizeof error;
            ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
            if (error == 0) error = WSAECONNREFUSED;
            break;
          }
        }
      }
    }
    if (error == 0) break;
    close();
    if (error != WSAECONNREFUSED || Clock::now() >= deadline) fail(error, "connect");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Small request/reply messages: without this, Nagle's algorithm and delayed ACKs add tens
  // of milliseconds to every command.
  const BOOL one = TRUE;
  ::setsockopt(as_socket(socket_), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one),
               sizeof one);
}

bool LoopbackConnection::send_all(const char* data, std::size_t size, Clock::time_point deadline) {
  const SOCKET s = as_socket(socket_);
  std::size_t sent = 0;
  while (sent < size) {
    const int chunk = static_cast<int>(std::min<std::size_t>(size - sent, 1 << 20));
    const int n = ::send(s, data + sent, chunk, 0);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    const int error = n == 0 ? WSAECONNRESET : WSAGetLastError();
    if (error != WSAEWOULDBLOCK) fail(error, "send");
    switch (wait_for(s, /*for_writing=*/true, deadline)) {
      case Ready::no:
        return false;
      case Ready::failed:
        fail(WSAECONNRESET, "send");
      case Ready::yes:
        break;
    }
  }
  return true;
}

std::optional<std::size_t> LoopbackConnection::receive(char* data, std::size_t size,
                                                       Clock::time_point deadline) {
  const SOCKET s = as_socket(socket_);
  const int wanted = static_cast<int>(std::min<std::size_t>(size, 1 << 20));
  for (;;) {
    if (wait_for(s, /*for_writing=*/false, deadline) == Ready::no) return std::nullopt;
    const int n = ::recv(s, data, wanted, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK) continue;
    fail(error, "recv");
  }
}

void LoopbackConnection::close() noexcept {
  if (socket_ != INVALID) ::closesocket(as_socket(socket_));
  socket_ = INVALID;
}

std::uint16_t LoopbackConnection::local_port() const noexcept {
  if (socket_ == INVALID) return 0;
  sockaddr_in address{};
  int size = sizeof address;
  if (::getsockname(as_socket(socket_), reinterpret_cast<sockaddr*>(&address), &size) != 0)
    return 0;
  return ntohs(address.sin_port);
}

}  // namespace velmora::webdriver
