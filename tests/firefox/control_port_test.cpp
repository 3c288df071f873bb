// Firefox's control port in real headless Firefox: Firefox serves the first connection that
// takes a session and closes every later one, but a connection another local program made
// before our session stays open beside ours and could drive the same browser.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/firefox/firefox_for_tests.h"
#include "tests/support/chrome_for_tests.h"
#include "webdriver/errors.h"
#include "webdriver/firefox.h"
#include "webdriver/local_listener.h"

namespace velmora::webdriver {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  ::close(fd);
  return -1;
}

// Whether Firefox has closed its side of `fd`, waiting up to `limit` for it.
bool closed_by_peer(int fd, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  char buffer[4096];
  while (Clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return true;  // the greeting is read and dropped; the end is what counts
  }
  return false;
}

struct Start {
  std::string error;
  int stranger = -1;
  int port = 0;
};

// A Firefox start during which another program connects to the control port: before our
// connection (`early`), or once our session exists.
Start start_with_stranger(const fs::path& folder, bool early) {
  Start start;
  FirefoxOptions options = test::headless_firefox_options(test::product_firefox_prefs(folder));
  options.hand_over_when_thread_ends = false;
  int& port = start.port;
  options.on_control_port = [&](int found) {
    port = found;
    if (early) start.stranger = connect_to(found);
  };
  try {
    std::unique_ptr<WebDriver> browser = test::start_loopback_firefox(options);
    if (!early) {
      start.stranger = connect_to(port);
      // Firefox closes a connection that comes after the session; the browser stays ours.
      EXPECT_TRUE(closed_by_peer(start.stranger, std::chrono::seconds(10)));
      EXPECT_NO_THROW(browser->current_url());
    }
    browser->quit();
  } catch (const std::exception& e) {
    start.error = e.what();
  }
  return start;
}

TEST(FirefoxControlPort, OnlyAConnectionMadeBeforeOurSessionEndsTheStartAndTheBrowser) {
  test::TempDir downloads("velmora-control-port-");
  const Start late = start_with_stranger(downloads.path(), false);
  EXPECT_EQ(late.error, "");
  EXPECT_GE(late.stranger, 0);
  ::close(late.stranger);

  const Start early = start_with_stranger(downloads.path(), true);
  ASSERT_GE(early.stranger, 0);
  EXPECT_EQ(early.error,
            "Ένα άλλο πρόγραμμα αυτού του υπολογιστή συνδέθηκε στη θύρα ελέγχου του Firefox πριν "
            "από το Velmora και θα μπορούσε να τον χειριστεί· ο Firefox έκλεισε. Πατήστε ξανά "
            "«Έναρξη».");
  // Firefox has gone, and the stranger's connection and the control port with it.
  EXPECT_TRUE(closed_by_peer(early.stranger, std::chrono::seconds(10)));
  ::close(early.stranger);
  EXPECT_EQ(loopback_listener_owner(early.port, ::getpid()), ListenerOwner::none);
}

}  // namespace
}  // namespace velmora::webdriver
