#pragma once
// A listening TCP socket of the test process itself: a squatter on a driver's port, or a peer
// that a test controls byte by byte.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace velmora::test {

// Listens on `address` (IPv4 or IPv6 text; "::" takes IPv4 too) and `port` (0: any free one).
class Listener {
 public:
  explicit Listener(const std::string& address, int port = 0) {
    const bool v6 = address.find(':') != std::string::npos;
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (v6) {
      const int dual_stack = 0;
      ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &dual_stack, sizeof dual_stack);
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(static_cast<std::uint16_t>(port));
      ::inet_pton(AF_INET6, address.c_str(), &a.sin6_addr);
      bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<std::uint16_t>(port));
      ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
      bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    bound_ = bound_ && ::listen(fd_, 16) == 0;
    sockaddr_storage s{};
    socklen_t length = sizeof s;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&s), &length);
    port_ = ntohs(s.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&s)->sin6_port
                                          : reinterpret_cast<sockaddr_in*>(&s)->sin_port);
  }
  ~Listener() { ::close(fd_); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  bool bound() const { return bound_; }
  int port() const { return port_; }
  int fd() const { return fd_; }
  // Connections that reached this socket and wait to be accepted.
  int pending_connections() {
    int n = 0;
    for (int c; (c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++n) ::close(c);
    return n;
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
  int port_ = 0;
};

}  // namespace velmora::test
