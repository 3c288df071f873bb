// A loopback peer for the transports' fuzz targets: it accepts one connection, sends the fuzz
// input as the whole reply stream, closes its sending side and reads until the client lets go.
// The client thus meets every byte exactly as a driver or Firefox could send it, and never
// waits on a silent peer: the end of the input is the end of the stream.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace velmora::fuzz {

class ReplayServer {
 public:
  ReplayServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::perror("replay server");
      std::abort();
    }
    port_ = ntohs(address.sin_port);
  }
  ~ReplayServer() { ::close(listener_); }
  ReplayServer(const ReplayServer&) = delete;
  ReplayServer& operator=(const ReplayServer&) = delete;

  std::uint16_t port() const { return port_; }

  // Serves `reply` to the next connection, on a thread of its own; join it after the client
  // has closed its connection.
  std::thread serve(std::string reply) {
    return std::thread([this, reply = std::move(reply)] {
      const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) return;
      std::size_t sent = 0;
      while (sent < reply.size()) {
        const ssize_t n = ::send(peer, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;  // the client gave up early
        sent += static_cast<std::size_t>(n);
      }
      ::shutdown(peer, SHUT_WR);
      // Closing with the client's requests unread would reset the connection and could drop
      // reply bytes not yet read: drain until the client closes.
      char sink[4096];
      while (::recv(peer, sink, sizeof sink, 0) > 0) {
      }
      ::close(peer);
    });
  }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace velmora::fuzz
