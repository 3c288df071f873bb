// A peer that vanishes mid-request, and a transport that sends nothing once its peer may no
// longer be the one it was given.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/test_server.h"
#include "tests/webdriver/test_listener.h"
#include "webdriver/errors.h"
#include "webdriver/http_transport.h"
#include "webdriver/sigpipe_guard.h"

namespace velmora::webdriver {
namespace {

using nlohmann::json;

// A write to a peer that has gone raises SIGPIPE, whose default action ends the program.
TEST(SigpipeGuard, AWriteToAVanishedPeerFailsWithoutEndingTheProgram) {
  struct sigaction previous {};
  struct sigaction by_default {};
  by_default.sa_handler = SIG_DFL;
  sigemptyset(&by_default.sa_mask);
  ASSERT_EQ(::sigaction(SIGPIPE, &by_default, &previous), 0);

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
      errno = 0;
      EXPECT_EQ(::send(pair[0], "x", 1, 0), -1);
      EXPECT_EQ(errno, EPIPE);
    }
    ::close(pair[0]);

    // The mask is as it was, and nothing is left waiting to end the program later.
    sigset_t now;
    pthread_sigmask(SIG_SETMASK, nullptr, &now);
    EXPECT_EQ(sigismember(&now, SIGPIPE), already_blocked ? 1 : 0);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }

  // A SIGPIPE that was waiting before the guard is left to its owner.
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &before);
  ::pthread_kill(::pthread_self(), SIGPIPE);
  { const SigpipeGuard guard; }
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 1);
  const timespec no_wait{0, 0};
  sigtimedwait(&pipe_only, nullptr, &no_wait);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::sigaction(SIGPIPE, &previous, nullptr);
}

// A driver that dies while a request is being written, at a different moment each round, and
// either at once or after it has shut its side: every request fails as an error of its own,
// and the program (here: the test, with SIGPIPE at its default action) lives on.
TEST(HttpTransportFailure, APeerKilledMidRequestIsAnErrorNotTheEndOfTheProgram) {
  struct sigaction previous {};
  struct sigaction by_default {};
  by_default.sa_handler = SIG_DFL;
  sigemptyset(&by_default.sa_mask);
  ASSERT_EQ(::sigaction(SIGPIPE, &by_default, &previous), 0);
  // Far larger than the socket buffers: the client is still writing when the peer dies.
  const json body = {{"capabilities", {{"padding", std::string(16 * 1024 * 1024, 'x')}}}};
  for (int round = 0; round < 10; ++round) {
    const bool shut_first = round % 2 == 1;
    const std::size_t read_before_death = static_cast<std::size_t>(round / 2) * 256 * 1024;
    SCOPED_TRACE("round " + std::to_string(round));
    test::Listener listener("127.0.0.1");
    ASSERT_TRUE(listener.bound());
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t peer = ::fork();
    ASSERT_GE(peer, 0);
    if (peer == 0) {
      // Only async-signal-safe calls from here on: this is a fork of a threaded process.
      pollfd waiting{listener.fd(), POLLIN, 0};
      ::poll(&waiting, 1, -1);
      const int connection = ::accept(listener.fd(), nullptr, nullptr);
      char buffer[65536];
      std::size_t got = 0;
      do {
        const ssize_t n = ::read(connection, buffer, sizeof buffer);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      } while (got < read_before_death + 1);
      if (shut_first) ::shutdown(connection, SHUT_WR);
      [[maybe_unused]] const ssize_t told = ::write(ready[1], "r", 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    std::optional<std::string> failure;
    std::thread client([&] {
      HttpTransport transport("127.0.0.1", listener.port());
      try {
        transport.send({Command::new_session, "", "", body});
      } catch (const UnknownError& e) {
        failure = e.what();
      }
    });
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    ::kill(peer, SIGKILL);
    ::waitpid(peer, nullptr, 0);
    client.join();
    ::close(ready[0]);
    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->find("127.0.0.1:" + std::to_string(listener.port())), std::string::npos)
        << *failure;
  }
  ::sigaction(SIGPIPE, &previous, nullptr);
}

// The library under the transport writes without MSG_NOSIGNAL and checks the socket before
// each write, so the test above meets SIGPIPE only when a peer dies between that check and the
// write; what keeps the program alive then is that every request is written with SIGPIPE held
// back on its thread.
TEST(HttpTransportFailure, EveryRequestIsWrittenWithSigpipeHeldBack) {
  test::TestServer server;
  int asked = 0;
  int held_back = 0;
  HttpTransportOptions options;
  options.peer_is_ours = [&] {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    ++asked;
    held_back += sigismember(&mask, SIGPIPE);
    return true;
  };
  HttpTransport transport("127.0.0.1", server.port(), options);
  EXPECT_THROW(transport.status(), UnknownError);
  EXPECT_THROW(transport.send({Command::new_session, "", "", {{"capabilities", json::object()}}}),
               UnknownError);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(held_back, 2);
  sigset_t after;
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  EXPECT_EQ(sigismember(&after, SIGPIPE), 0);
}

TEST(HttpTransportFailure, NothingIsSentOnceThePeerIsNoLongerOurs) {
  test::TestServer server;
  bool ours = true;
  HttpTransportOptions options;
  options.peer_is_ours = [&ours] { return ours; };
  HttpTransport transport("127.0.0.1", server.port(), options);
  EXPECT_THROW(transport.status(), UnknownError);  // the test server has no /status
  EXPECT_EQ(server.hits("/status"), 1);
  ours = false;
  EXPECT_THROW(transport.status(), UnknownError);
  EXPECT_THROW(transport.send({Command::new_session, "", "", {{"capabilities", json::object()}}}),
               UnknownError);
  EXPECT_EQ(server.hits("/status"), 1);
  EXPECT_EQ(server.hits("/session"), 0);
}

}  // namespace
}  // namespace velmora::webdriver
