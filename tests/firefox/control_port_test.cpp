// Firefox's control port in real headless Firefox: Firefox serves the first connection that
// takes a session and closes every later one, but a connection another local program made
// before our session stays open beside ours and could drive the same browser.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "tests/firefox/firefox_for_tests.h"
#include "tests/support/chrome_for_tests.h"
#include "webdriver/errors.h"
#include "webdriver/firefox.h"

namespace velmora::webdriver {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The Marionette port a starting Firefox below `folder` has published, once it has.
std::optional<int> published_port(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::ifstream in(it->path() / "profile" / "MarionetteActivePort");
    int port = 0;
    if (in >> port && port > 0) return port;
  }
  return std::nullopt;
}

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
    pollfd ready{fd, POLLIN, 100};
    if (::poll(&ready, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return true;  // the greeting is read and dropped; the end is what counts
  }
  return false;
}

TEST(FirefoxControlPort, AConnectionMadeBeforeOurSessionEndsTheStartAndTheBrowser) {
  test::TempDir temp("velmora-control-port-");
  fs::create_directories(temp.path() / "downloads");
  const char* const previous = std::getenv("TMPDIR");
  const std::string kept = previous ? previous : "";
  // The session folder, and so the port file, lands below `temp`.
  ::setenv("TMPDIR", temp.path().c_str(), 1);

  // Another program of this machine, watching for the port as soon as Firefox publishes it.
  std::atomic<bool> start_over{false};
  int stranger = -1;
  std::thread watcher([&] {
    while (!start_over.load() && stranger < 0) {
      if (const std::optional<int> port = published_port(temp.path())) stranger = connect_to(*port);
      if (stranger < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  std::string error;
  std::unique_ptr<WebDriver> browser;
  try {
    FirefoxOptions options =
        test::headless_firefox_options(test::product_firefox_prefs(temp.path() / "downloads"));
    // From an empty profile: no template-making Firefox for the stranger to reach instead.
    options.profile_template_cache.clear();
    browser = test::start_loopback_firefox(options);
  } catch (const BrowserStartError& e) {
    error = e.what();
  } catch (const std::exception& e) {
    error = std::string("(not a start error) ") + e.what();
  }
  start_over.store(true);
  watcher.join();
  if (previous)
    ::setenv("TMPDIR", kept.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  ASSERT_GE(stranger, 0) << "the port was never reached: " << error;

  if (browser) {
    // The stranger came only after our session existed: Firefox has closed it, as it does
    // every later connection. The secure outcome too, but not the case this test is for.
    EXPECT_TRUE(closed_by_peer(stranger, std::chrono::seconds(10)));
    browser->quit();
    ::close(stranger);
    GTEST_SKIP() << "the stranger's connection came after the session; nothing to refuse";
  }
  EXPECT_EQ(error,
            "Ένα άλλο πρόγραμμα αυτού του υπολογιστή συνδέθηκε στη θύρα ελέγχου του Firefox πριν "
            "από το Velmora και θα μπορούσε να τον χειριστεί· ο Firefox έκλεισε. Πατήστε ξανά "
            "«Έναρξη».");
  // Firefox has gone, and the stranger's connection with it; nothing of the session is left.
  EXPECT_TRUE(closed_by_peer(stranger, std::chrono::seconds(10)));
  ::close(stranger);
  EXPECT_TRUE(test::processes_mentioning(temp.path().string()).empty());
  std::error_code ec;
  for (fs::directory_iterator it(temp.path(), ec), end; !ec && it != end; it.increment(ec))
    EXPECT_EQ(it->path().filename(), "downloads");
}

}  // namespace
}  // namespace velmora::webdriver
