// The POSIX half of loopback_connection.h: a non-blocking socket and poll.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "webdriver/loopback_connection.h"

namespace velmora::webdriver {
namespace {

// The time left as a poll timeout. A passed deadline gives 0, so poll checks once without waiting;
// a negative value would make it wait for ever. The cap, about eleven and a half days, keeps the
// count within an int.
int remaining_ms(LoopbackConnection::Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - LoopbackConnection::Clock::now())
                        .count();
  if (left <= 0) return 0;
  return left > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left);
}

[[noreturn]] void fail(int error, const char* what) {
  throw std::system_error(error, std::generic_category(), what);
}

// Waits for `events` on `fd`: true when ready, false when the deadline passed.
bool wait_for(int fd, short events, LoopbackConnection::Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int ready = ::poll(&p, 1, remaining_ms(deadline));
    // poll reports POLLERR and POLLHUP even when not asked for, so true can also mean a failed
    // socket. The callers find out from SO_ERROR, send or recv.
    if (ready > 0) return true;
    if (ready == 0) return false;
    // After a signal the wait starts again with the time left computed afresh, so interruptions do
    // not extend the deadline.
    if (errno != EINTR) fail(errno, "poll");
  }
}

}  // namespace

void LoopbackConnection::connect(std::uint16_t port, Clock::time_point deadline) {
  close();
  for (;;) {
    // Non-blocking, so that connect returns at once and the wait for it can be bounded;
    // close-on-exec, so that programs started later do not inherit the connection.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) fail(errno, "socket");
    // Stored before anything else can throw, so that close() or the destructor releases the
    // descriptor on every path.
    socket_ = fd;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int error = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      error = errno;
      if (error == EINPROGRESS) {
        // Writable only means that the attempt has ended. SO_ERROR then tells how, with 0 for
        // success.
        if (!wait_for(fd, POLLOUT, deadline)) {
          error = ETIMEDOUT;
        } else {
          socklen_t length = sizeof error;
          ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        }
      }
    }
    // Retried connects to a port nobody listens on yet can meet themselves (TCP's simultaneous
    // open, when the system picks that very port as ours): that is no server either.
    if (error == 0 && local_port() == port) error = ECONNREFUSED;
    if (error == 0) break;
    close();
    // Only a refusal is retried, each time on a new socket; any other error, a timeout included,
    // is reported at once.
    if (error != ECONNREFUSED || Clock::now() >= deadline) fail(error, "connect");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Small request/reply messages: without this, Nagle's algorithm and delayed ACKs add tens
  // of milliseconds to every command.
  const int one = 1;
  ::setsockopt(static_cast<int>(socket_), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool LoopbackConnection::send_all(const char* data, std::size_t size, Clock::time_point deadline) {
  const int fd = static_cast<int>(socket_);
  std::size_t sent = 0;
  while (sent < size) {
    // send may take only part of the data: if 4 of 10 bytes go out, the next call starts at data +
    // 4 with 6 left. MSG_NOSIGNAL makes a closed peer an EPIPE error instead of a SIGPIPE, which
    // by default ends the process.
    const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_for(fd, POLLOUT, deadline)) return false;
      continue;
    }
    fail(n < 0 ? errno : EPIPE, "send");
  }
  return true;
}

std::optional<std::size_t> LoopbackConnection::receive(char* data, std::size_t size,
                                                       Clock::time_point deadline) {
  const int fd = static_cast<int>(socket_);
  for (;;) {
    // Bytes that have already arrived are still returned after the deadline, since poll reports
    // them even with a timeout of 0.
    if (!wait_for(fd, POLLIN, deadline)) return std::nullopt;
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    fail(errno, "recv");
  }
}

void LoopbackConnection::close() noexcept {
  // Resetting the member afterwards makes a repeated close do nothing; the system may have given
  // the same descriptor number to another file by then.
  if (socket_ != INVALID) ::close(static_cast<int>(socket_));
  socket_ = INVALID;
}

std::uint16_t LoopbackConnection::local_port() const noexcept {
  if (socket_ == INVALID) return 0;
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getsockname(static_cast<int>(socket_), reinterpret_cast<sockaddr*>(&address), &size) != 0)
    return 0;
  return ntohs(address.sin_port);
}

}  // namespace velmora::webdriver
