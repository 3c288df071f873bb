// What keeps other local programs out: who listens on a browser's port, and a peer that
// vanishes in the middle of a write.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/test_server.h"
#include "tests/webdriver/test_listener.h"
#include "webdriver/errors.h"
#include "webdriver/local_listener.h"
#include "webdriver/process.h"
#include "webdriver/sigpipe_guard.h"

namespace velmora::webdriver {
namespace {

namespace fs = std::filesystem;

TEST(LocalListener, ReadsTheListeningSocketsOfBothFamilies) {
  const std::string v4 =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
      "timeout inode\n"
      "   0: 0100007F:2383 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000  0 "
      "4711 1 0000000000000000 100 0 0 10 0\n"
      "   1: 00000000:0016 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0  0 "
      "12 1 0000000000000000 100 0 0 10 0\n"
      // An established connection is no listener.
      "   2: 0100007F:2383 0100007F:CEDE 01 00000000:00000000 00:00000000 00000000  1000  0 "
      "4712 1 0000000000000000 20 4 30 10 -1\n"
      "   3: garbage\n";
  // An IPv6 address is four 32-bit words, each byte-swapped on its own. The last word 01000000
  // therefore gives ::1, and FFFF0000 followed by 0100007F gives ::ffff:127.0.0.1.
  const std::string v6 =
      "  sl  local_address                         remote_address                        st "
      "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 00000000000000000000000001000000:2383 00000000000000000000000000000000:0000 0A "
      "00000000:00000000 00:00000000 00000000  1000  0 4713 1 0000000000000000 100 0 0 10 0\n"
      "   1: 00000000000000000000000000000000:1F90 00000000000000000000000000000000:0000 0A "
      "00000000:00000000 00:00000000 00000000  1001  0 99 1 0000000000000000 100 0 0 10 0\n"
      "   2: 0000000000000000FFFF00000100007F:1F91 00000000000000000000000000000000:0000 0A "
      "00000000:00000000 00:00000000 00000000  1001  0 98 1 0000000000000000 100 0 0 10 0\n";
  const auto sockets4 = parse_listening_sockets(v4, false);
  const auto sockets6 = parse_listening_sockets(v6, true);
  const struct {
    // A reference to one of the two vectors above, which outlive the table.
    const std::vector<ListeningSocket>& parsed;
    std::size_t index;
    std::string address;
    int port;
    unsigned long long inode;
    bool reaches_loopback;
  } cases[] = {
      {sockets4, 0, "127.0.0.1", 9091, 4711, true},      {sockets4, 1, "0.0.0.0", 22, 12, true},
      {sockets6, 0, "::1", 9091, 4713, false},           {sockets6, 1, "::", 8080, 99, true},
      {sockets6, 2, "::ffff:127.0.0.1", 8081, 98, true},
  };
  // The sizes are asserted before the loop because `c.parsed[c.index]` isn't bounds-checked.
  ASSERT_EQ(sockets4.size(), 2u);
  ASSERT_EQ(sockets6.size(), 3u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const ListeningSocket& s = c.parsed[c.index];
    EXPECT_EQ(s.address, c.address);
    EXPECT_EQ(s.port, c.port);
    EXPECT_EQ(s.inode, c.inode);
    EXPECT_EQ(reaches_ipv4_loopback(s.address), c.reaches_loopback);
  }
  EXPECT_FALSE(reaches_ipv4_loopback("127.0.0.2"));
  EXPECT_FALSE(reaches_ipv4_loopback("192.168.1.5"));
}

TEST(LocalListener, TheOwnerIsWhoeverHoldsTheSocketThatWouldAnswer) {
  // Supplies a live pid that doesn't own the listeners below, which belong to the test process
  // itself. The same port must then give `process` for our pid and `other` for this one.
  Process other(ProcessOptions{"/bin/sleep", {"60"}, {}, {}, {}, true, {}});
  ASSERT_TRUE(other.is_running());
  // Every address from which a connection to 127.0.0.1 would be answered.
  for (const std::string address : {"127.0.0.1", "0.0.0.0", "::"}) {
    SCOPED_TRACE(address);
    test::Listener listener(address);
    if (address == "::" && !listener.bound()) continue;  // a machine without IPv6
    ASSERT_TRUE(listener.bound());
    EXPECT_EQ(loopback_listener_owner(listener.port(), ::getpid()), ListenerOwner::process);
    EXPECT_EQ(loopback_listener_owner(listener.port(), other.pid()), ListenerOwner::other);
    // The owner has to be found without connecting to the port; a probe by connection would show
    // up in this queue.
    EXPECT_EQ(listener.pending_connections(), 0);
  }
  // ::1 takes no connection made to 127.0.0.1.
  test::Listener ipv6_loopback("::1");
  if (ipv6_loopback.bound()) {
    EXPECT_EQ(loopback_listener_owner(ipv6_loopback.port(), other.pid()), ListenerOwner::none);
  }
  EXPECT_EQ(loopback_listener_owner(free_loopback_port(), ::getpid()), ListenerOwner::none);
}

// A server's ends of its connections, whether it has taken them or they still wait in its queue,
// name every client; the clients' own ends, connections elsewhere and closed ones do not count.
TEST(LocalListener, TheClientsOfAPortAreEveryConnectionItHasOrIsOffered) {
  // Rows 1 and 2 are the two ends of one connection, so their ports are swapped: 2383 is 9091 and
  // CEDE is 52958. The parser keeps both ends; picking the server's is left to
  // `loopback_client_ports`.
  const std::string v4 =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
      "timeout inode\n"
      "   0: 0100007F:2383 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000  0 "
      "4711 1 0000000000000000 100 0 0 10 0\n"
      "   1: 0100007F:2383 0100007F:CEDE 01 00000000:00000000 00:00000000 00000000  1000  0 "
      "4712 1 0000000000000000 20 4 30 10 -1\n"
      "   2: 0100007F:CEDE 0100007F:2383 01 00000000:00000000 00:00000000 00000000  1000  0 "
      "4714 1 0000000000000000 20 4 30 10 -1\n"
      "   3: 0100007F:2383 0100007F:CEDF 06 00000000:00000000 00:00000000 00000000  1000  0 "
      "0 1 0000000000000000 20 4 30 10 -1\n";
  const std::vector<ConnectedSocket> parsed = parse_connected_sockets(v4, false);
  ASSERT_EQ(parsed.size(), 2u);  // the listener and the one in TIME_WAIT are left out
  EXPECT_EQ(parsed[0].local_address, "127.0.0.1");
  EXPECT_EQ(parsed[0].local_port, 9091);
  EXPECT_EQ(parsed[0].remote_address, "127.0.0.1");
  EXPECT_EQ(parsed[0].remote_port, 52958);
  EXPECT_EQ(parsed[1].local_port, 52958);

  test::Listener server("127.0.0.1");
  ASSERT_TRUE(server.bound());
  // The listening socket itself must not be counted as a client.
  EXPECT_TRUE(loopback_client_ports(server.port()).empty());
  // Returns the descriptor, which the caller must close, and the client's port. `connect` succeeds
  // once the kernel has queued the connection, so no `accept` is needed first. The port is chosen
  // by the system and has to be read back with `getsockname`.
  const auto connect_to = [](int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    sockaddr_in own{};
    socklen_t size = sizeof own;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &size);
    return std::pair<int, int>(fd, ntohs(own.sin_port));
  };
  const auto [taken, taken_port] = connect_to(server.port());
  const auto [waiting, waiting_port] = connect_to(server.port());
  int accepted = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Only one connection is accepted; the other stays in the queue on purpose. Each round waits up
  // to 100 ms, and the deadline keeps a connection that never arrives from hanging the test.
  while (accepted < 0 && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{server.fd(), POLLIN, 0};
    ::poll(&ready, 1, 100);
    accepted = ::accept4(server.fd(), nullptr, nullptr, SOCK_CLOEXEC);
  }
  ASSERT_GE(accepted, 0);
  std::vector<int> clients = loopback_client_ports(server.port());
  // The order of the reported ports isn't part of the check, and the system may hand out either
  // number first, so both lists are sorted.
  std::sort(clients.begin(), clients.end());
  std::vector<int> expected{taken_port, waiting_port};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(clients, expected);

  // A client gone: the server's end of it waits to be closed, and is no client any more.
  ::close(waiting);
  clients = loopback_client_ports(server.port());
  EXPECT_EQ(std::count(clients.begin(), clients.end(), waiting_port), 0);
  // Exactly one also shows that the remaining connection isn't listed twice, once for each of its
  // ends.
  EXPECT_EQ(std::count(clients.begin(), clients.end(), taken_port), 1);
  ::close(accepted);
  ::close(taken);
}

// A write to a peer that has gone raises SIGPIPE, whose default action ends the program.
TEST(SigpipeGuard, AWriteToAVanishedPeerFailsWithoutEndingTheProgram) {
  struct sigaction previous {};
  struct sigaction by_default {};
  // The default action is set explicitly: if the test runner had left SIGPIPE ignored, the write
  // would fail harmlessly even without a guard and prove nothing.
  by_default.sa_handler = SIG_DFL;
  sigemptyset(&by_default.sa_mask);
  ASSERT_EQ(::sigaction(SIGPIPE, &by_default, &previous), 0);

  // The guard has to restore whichever mask it found, so both starting states are tried.
  for (const bool already_blocked : {false, true}) {
    SCOPED_TRACE(already_blocked ? "SIGPIPE blocked before" : "SIGPIPE open before");
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t before;
    pthread_sigmask(already_blocked ? SIG_BLOCK : SIG_UNBLOCK, &pipe_only, &before);

    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ::close(pair[1]);
    {
      const SigpipeGuard guard;
      // Cleared first so that an EPIPE seen below can only come from this `send`.
      errno = 0;
      // The flags are 0, without MSG_NOSIGNAL, so the signal really is raised and only the guard
      // keeps it from ending the program.
      EXPECT_EQ(::send(pair[0], "x", 1, 0), -1);
      EXPECT_EQ(errno, EPIPE);
    }
    ::close(pair[0]);

    // The mask is as it was, and nothing is left waiting to end the program later.
    sigset_t now;
    // With a null set the call changes nothing and just reads the current mask.
    pthread_sigmask(SIG_SETMASK, nullptr, &now);
    EXPECT_EQ(sigismember(&now, SIGPIPE), already_blocked ? 1 : 0);
    sigset_t pending;
    sigpending(&pending);
    // Matters most in the blocked round, where a leftover signal would stay pending unnoticed. In
    // the open round it would already have ended the program when the guard went away.
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }

  // A SIGPIPE that was waiting before the guard is left to its owner.
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t before;
  // Blocked before the signal is sent, so that it stays pending instead of being delivered at
  // once.
  pthread_sigmask(SIG_BLOCK, &pipe_only, &before);
  ::pthread_kill(::pthread_self(), SIGPIPE);
  { const SigpipeGuard guard; }
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 1);
  const timespec no_wait{0, 0};
  // Takes the pending signal off the queue without waiting. This must precede restoring the mask:
  // unblocking SIGPIPE while it is pending would deliver it with the default action and end the
  // test program.
  sigtimedwait(&pipe_only, nullptr, &no_wait);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::sigaction(SIGPIPE, &previous, nullptr);
}

}  // namespace
}  // namespace velmora::webdriver
