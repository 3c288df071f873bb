// What keeps other local programs out: who listens on a driver's port, a peer that vanishes
// mid-request, and a driver whose word about process ids is never taken for killing.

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
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/chrome_for_tests.h"
#include "tests/support/test_server.h"
#include "tests/webdriver/test_listener.h"
#include "webdriver/chrome.h"
#include "webdriver/errors.h"
#include "webdriver/http_transport.h"
#include "webdriver/local_listener.h"
#include "webdriver/process.h"
#include "webdriver/remote_session.h"
#include "webdriver/session_folder.h"
#include "webdriver/sigpipe_guard.h"

namespace velmora::webdriver {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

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
  Process other(ProcessOptions{"/bin/sleep", {"60"}, {}, {}, {}, true});
  ASSERT_TRUE(other.is_running());
  // Every address from which a connection to 127.0.0.1 would be answered.
  for (const std::string address : {"127.0.0.1", "0.0.0.0", "::"}) {
    SCOPED_TRACE(address);
    test::Listener listener(address);
    if (address == "::" && !listener.bound()) continue;  // a machine without IPv6
    ASSERT_TRUE(listener.bound());
    EXPECT_EQ(loopback_listener_owner(listener.port(), ::getpid()), ListenerOwner::process);
    EXPECT_EQ(loopback_listener_owner(listener.port(), other.pid()), ListenerOwner::other);
    EXPECT_EQ(listener.pending_connections(), 0);
  }
  // ::1 takes no connection made to 127.0.0.1.
  test::Listener ipv6_loopback("::1");
  if (ipv6_loopback.bound()) {
    EXPECT_EQ(loopback_listener_owner(ipv6_loopback.port(), other.pid()), ListenerOwner::none);
  }
  EXPECT_EQ(loopback_listener_owner(free_loopback_port(), ::getpid()), ListenerOwner::none);
}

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

// chromedriver stand-ins (fake_chromedriver.cpp): they start no browser, so these run
// without one.
class StandInDriver : public ::testing::Test {
 protected:
  ChromeOptions options() const {
    ChromeOptions o;
    o.driver_binary = FAKE_CHROMEDRIVER;
    o.browser_binary = "/bin/true";  // named in the capabilities, never started
    o.temp_parent = parent_.path();
    return o;
  }
  // The session's processes: those carrying the marker of a folder under the parent.
  int session_processes() const {
    int n = 0;
    for (const auto& e : fs::directory_iterator(parent_.path())) {
      n += static_cast<int>(processes_with_environment(marker_entry(e.path())).size());
    }
    return n;
  }
  bool parent_empty() const { return fs::is_empty(parent_.path()); }

  test::TempDir parent_{"velmora-standin-"};
};

TEST_F(StandInDriver, AProcessIdTheDriverReportsIsNeverEnded) {
  Process bystander(ProcessOptions{"/bin/sleep", {"60"}, {}, {}, {}, true});
  ASSERT_EQ(::setenv("VELMORA_FAKE_REPORTED_PID", std::to_string(bystander.pid()).c_str(), 1), 0);
  auto driver = start_chrome(options());
  ::unsetenv("VELMORA_FAKE_REPORTED_PID");
  EXPECT_EQ(dynamic_cast<RemoteSession&>(*driver).browser_process_id(), bystander.pid());
  EXPECT_EQ(session_processes(), 1);  // the driver
  driver->quit();
  EXPECT_TRUE(bystander.is_running());
  EXPECT_EQ(session_processes(), 0);
  EXPECT_TRUE(parent_empty());
}

// With no browser pipe to keep, handing over cannot leave a browser open without leaving the
// driver's door open too: everything ends instead.
TEST_F(StandInDriver, AHandOverThatCannotKeepTheBrowserEndsEverything) {
  auto driver = start_chrome(options());
  EXPECT_EQ(session_processes(), 1);
  driver->hand_over();
  EXPECT_EQ(session_processes(), 0);
  EXPECT_TRUE(parent_empty());
  EXPECT_THROW(driver->current_url(), UnknownError);
  driver->quit();
}

// The thread that starts a session is the run: when it ends, the session is handed over
// (here: ended, as above), unless the caller asked otherwise.
TEST_F(StandInDriver, TheEndOfTheStartingThreadHandsTheSessionOver) {
  for (const bool hand_over : {true, false}) {
    SCOPED_TRACE(hand_over ? "handed over" : "kept by the caller");
    std::unique_ptr<WebDriver> driver;
    int while_running = -1;
    std::thread run([&] {
      ChromeOptions o = options();
      o.hand_over_when_thread_ends = hand_over;
      driver = start_chrome(o);
      driver->navigate("about:blank");
      while_running = session_processes();
    });
    run.join();
    EXPECT_EQ(while_running, 1);
    EXPECT_EQ(session_processes(), hand_over ? 0 : 1);
    if (!hand_over) {
      EXPECT_NO_THROW(driver->navigate("about:blank"));
    }
    driver->quit();
    EXPECT_EQ(session_processes(), 0);
    EXPECT_TRUE(parent_empty());
  }
}

}  // namespace
}  // namespace velmora::webdriver
