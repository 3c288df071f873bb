// Starting and ending Chromium sessions: nothing may outlive quit(), a failed start, or an
// owner that died without quitting. Each test starts its own browser.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "tests/support/chrome_for_tests.h"
#include "tests/webdriver/test_listener.h"
#include "webdriver/chrome.h"
#include "webdriver/errors.h"
#include "webdriver/local_listener.h"
#include "webdriver/process.h"
#include "webdriver/remote_session.h"

namespace velmora::webdriver {
namespace {

namespace fs = std::filesystem;

const std::string MARKER = "VELMORA_BROWSER_ROOT=";

std::vector<fs::path> entries(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
  return out;
}

// Processes whose session marker points under `parent`, whatever the session's folder name.
int processes_under(const fs::path& parent) {
  int count = 0;
  const std::string prefix = MARKER + parent.string() + "/";
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::ifstream in(e.path() / "environ", std::ios::binary);
    std::string entry;
    while (std::getline(in, entry, '\0')) {
      if (entry.rfind(prefix, 0) == 0 && process_alive(std::stoi(e.path().filename()))) {
        ++count;
        break;
      }
    }
  }
  return count;
}

class ChromeLifecycle : public ::testing::Test {
 protected:
  ChromeOptions options() const {
    ChromeOptions o = test::headless_chrome_options({"--incognito"});
    o.temp_parent = parent_.path();
    return o;
  }
  // The session's private folder, the only entry in the parent while the session runs.
  fs::path session_root() const {
    const auto all = entries(parent_.path());
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? fs::path() : all.front();
  }
  void expect_nothing_left(const fs::path& root, std::optional<pid_t> browser) const {
    if (browser) {
      EXPECT_FALSE(process_alive(*browser)) << "browser " << *browser;
    }
    EXPECT_TRUE(processes_with_environment(MARKER + root.string()).empty());
    EXPECT_TRUE(entries(parent_.path()).empty());
    EXPECT_EQ(processes_under(parent_.path()), 0);
  }

  test::TempDir parent_{"velmora-life-"};
};

TEST_F(ChromeLifecycle, QuitEndsDriverBrowserAndFolders) {
  test::TestServer server;
  server.serve("/file.pdf", test::attachment("βεβαίωση.pdf", "%PDF-1.4\n%%EOF\n"));
  server.serve_html("/",
                    "<!doctype html><meta charset='utf-8'><a id='dl' href='/file.pdf'>λήψη</a>");
  // The downloads switch alone (no DevTools call of the test's own) makes incognito save.
  test::TempDir downloads("velmora-dl-");
  ChromeOptions o = options();
  o.download_directory = downloads.path();
  auto driver = start_chrome(o);
  auto& session = dynamic_cast<RemoteSession&>(*driver);
  const auto browser = session.browser_process_id();
  ASSERT_TRUE(browser.has_value());
  EXPECT_TRUE(process_alive(*browser));
  const fs::path root = session_root();
  // The marker reaches the driver, the browser and the browser's helpers.
  EXPECT_GE(processes_with_environment(MARKER + root.string()).size(), 3u);

  driver->navigate(server.url("/"));
  driver->find_element(By::id, "dl").click();
  const fs::path saved = downloads.path() / "βεβαίωση.pdf";
  for (int i = 0; i < 400 && !fs::exists(saved); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(fs::exists(saved));

  driver->quit();
  expect_nothing_left(root, browser);
  driver->quit();  // a second quit is harmless
  EXPECT_THROW(driver->current_url(), InvalidSessionIdError);
}

TEST_F(ChromeLifecycle, DestroyingTheSessionCleansUpToo) {
  std::optional<pid_t> browser;
  fs::path root;
  {
    auto driver = start_chrome(options());
    browser = dynamic_cast<RemoteSession&>(*driver).browser_process_id();
    root = session_root();
  }
  expect_nothing_left(root, browser);
}

TEST_F(ChromeLifecycle, DriverOrBrowserMissingNamesThePackage) {
  ChromeOptions no_driver = options();
  no_driver.driver_binary = "/nonexistent/chromedriver";
  ChromeOptions no_browser = options();
  no_browser.browser_binary = "/nonexistent/chromium";
  const std::pair<ChromeOptions, std::string> cases[] = {
      {no_driver,
       "Δεν βρέθηκε ο chromedriver σε αυτόν τον υπολογιστή· εγκαταστήστε το πακέτο "
       "«chromium-driver»."},
      {no_browser,
       "Δεν βρέθηκε ο Chromium σε αυτόν τον υπολογιστή· εγκαταστήστε το πακέτο «chromium»."},
  };
  for (const auto& [opts, sentence] : cases) {
    try {
      start_chrome(opts);
      ADD_FAILURE() << "started without " << sentence;
    } catch (const BrowserStartError& e) {
      EXPECT_EQ(e.what(), sentence);
    }
    EXPECT_TRUE(entries(parent_.path()).empty());
  }
}

TEST_F(ChromeLifecycle, RefusedSessionLeavesNothingBehind) {
  ChromeOptions o = options();
  o.browser_binary = "/bin/false";  // exists, but is no browser
  EXPECT_THROW(start_chrome(o), BrowserStartError);
  EXPECT_TRUE(entries(parent_.path()).empty());
  EXPECT_EQ(processes_under(parent_.path()), 0);
}

// Whatever keeps the browser from starting, the sentence says that it could not start and
// why, in the browser's or the driver's words; never that a browser stayed open.
TEST_F(ChromeLifecycle, ABrowserThatCannotStartSaysWhy) {
  test::TempDir bin("velmora-fake-browser-");
  const fs::path exits_at_once = bin.path() / "chromium";
  {
    std::ofstream script(exits_at_once);
    script << "#!/bin/sh\necho 'Missing X server or $DISPLAY' >&2\nexit 1\n";
  }
  fs::permissions(exits_at_once, fs::perms::owner_all);
  struct Case {
    std::string name;
    std::function<void(ChromeOptions&)> change;
    std::string reason;  // a part of the reason the sentence must carry
  };
  std::vector<Case> cases = {
      {"a browser that exits at once", [&](ChromeOptions& o) { o.browser_binary = exits_at_once; },
       "Missing X server or $DISPLAY"},
      {"a session the driver refuses",
       [](ChromeOptions& o) { o.arguments.push_back("--user-data-dir=/proc/none"); },
       "cannot create default profile directory"},
  };
  if (::geteuid() == 0) {
    cases.push_back({"root without the sandbox switch",
                     [](ChromeOptions& o) { std::erase(o.arguments, std::string("--no-sandbox")); },
                     "Running as root without --no-sandbox is not supported"});
  }
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    cases.push_back({"no display to open a window on",
                     [](ChromeOptions& o) {
                       std::erase_if(o.arguments, [](const std::string& a) {
                         return a.rfind("--headless", 0) == 0;
                       });
                     },
                     "Missing X server or $DISPLAY"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChromeOptions o = options();
    c.change(o);
    try {
      start_chrome(o);
      ADD_FAILURE() << "started";
    } catch (const BrowserStartError& e) {
      const std::string sentence = e.what();
      EXPECT_EQ(sentence.rfind("Ο Chrome δεν μπόρεσε να ξεκινήσει. Αιτία: ", 0), 0u) << sentence;
      EXPECT_NE(sentence.find(c.reason), std::string::npos) << sentence;
      EXPECT_EQ(sentence.find("έμεινε ανοιχτός"), std::string::npos) << sentence;
    }
    EXPECT_TRUE(entries(parent_.path()).empty());
    EXPECT_EQ(processes_under(parent_.path()), 0);
  }
}

// Another program (another local account, say) holds the port chromedriver is to listen on:
// the start stops with a sentence that says so, and not a byte reaches that program.
TEST_F(ChromeLifecycle, NothingIsSentToAProgramHoldingTheDriversPort) {
  for (const std::string address : {"127.0.0.1", "0.0.0.0", "::"}) {
    SCOPED_TRACE(address);
    test::Listener squatter(address);
    if (address == "::" && !squatter.bound()) continue;  // a machine without IPv6
    ASSERT_TRUE(squatter.bound());
    ChromeOptions o = options();
    o.driver_port = squatter.port();
    try {
      start_chrome(o);
      ADD_FAILURE() << "started";
    } catch (const BrowserStartError& e) {
      EXPECT_EQ(std::string(e.what()),
                "Ο Chrome δεν ξεκίνησε: τη θύρα 127.0.0.1:" + std::to_string(squatter.port()) +
                    " του chromedriver την κρατά άλλο πρόγραμμα αυτού του υπολογιστή, οπότε για "
                    "λόγους ασφαλείας δεν στάλθηκε τίποτα εκεί. Δοκιμάστε ξανά.");
    }
    EXPECT_EQ(squatter.pending_connections(), 0);
    EXPECT_TRUE(entries(parent_.path()).empty());
    EXPECT_EQ(processes_under(parent_.path()), 0);
  }
}

// The listening sockets that processes of the session hold, by process.
std::map<pid_t, int> listening_sockets_of(const fs::path& root) {
  std::set<unsigned long long> listening;
  for (const bool ipv6 : {false, true}) {
    std::ifstream in(ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto& s : parse_listening_sockets(text, ipv6)) listening.insert(s.inode);
  }
  std::map<pid_t, int> held;
  for (const pid_t pid : processes_with_environment(MARKER + root.string())) {
    for (const auto inode : socket_inodes(pid))
      held[pid] += static_cast<int>(listening.count(inode));
  }
  std::erase_if(held, [](const auto& entry) { return entry.second == 0; });
  return held;
}

// A run drives the browser from a thread of its own; when that thread ends, the browser stays
// open for the user but nothing of the session listens any longer, so no other local account
// can take it over. "Close browser" (quit) still ends the browser and everything else.
TEST_F(ChromeLifecycle, AfterTheRunNothingListensAndQuitStillEndsTheBrowser) {
  test::TestServer server;
  server.serve_html("/", "<!doctype html><meta charset='utf-8'><title>Τέλος</title>");
  std::unique_ptr<WebDriver> driver;
  std::map<pid_t, int> during_run;
  fs::path root;
  std::thread run([&] {
    driver = start_chrome(options());
    driver->navigate(server.url("/"));
    root = session_root();
    during_run = listening_sockets_of(root);
  });
  run.join();
  ASSERT_NE(driver, nullptr);
  const auto browser = dynamic_cast<RemoteSession&>(*driver).browser_process_id();
  ASSERT_TRUE(browser.has_value());

  // During the run only chromedriver listened (the browser talks to it over a pipe).
  ASSERT_EQ(during_run.size(), 1u);
  EXPECT_NE(during_run.begin()->first, *browser);
  EXPECT_FALSE(process_alive(during_run.begin()->first));  // chromedriver has been stopped
  EXPECT_TRUE(listening_sockets_of(root).empty());
  EXPECT_TRUE(process_alive(*browser));
  // Nothing goes to a port that is no longer ours.
  EXPECT_THROW(driver->current_url(), UnknownError);

  driver->quit();
  expect_nothing_left(root, browser);
}

TEST_F(ChromeLifecycle, NextStartRemovesWhatADeadOwnerLeft) {
  // A session folder whose owner died, with a process of that session still running.
  const fs::path abandoned = parent_.path() / "velmora-chrome-dead01";
  fs::create_directories(abandoned / "udd");
  Process owner(ProcessOptions{"/bin/true", {}, {}, {}, {}, true});
  owner.wait_for(std::chrono::seconds(5));
  std::ofstream(abandoned / "owner") << owner.pid() << " 1\n";
  Process leftover(ProcessOptions{
      "/bin/sleep", {"60"}, {{"VELMORA_BROWSER_ROOT", abandoned.string()}}, {}, {}, true});
  ASSERT_TRUE(leftover.is_running());
  // A folder of a live owner (this process) must stay.
  const fs::path alive = parent_.path() / "velmora-chrome-live01";
  fs::create_directories(alive);
  std::ofstream(alive / "owner") << ::getpid() << " " << *process_start_ticks(::getpid()) << "\n";

  auto driver = start_chrome(options());
  EXPECT_FALSE(fs::exists(abandoned));
  EXPECT_FALSE(leftover.wait_for(std::chrono::seconds(5)) == std::nullopt);
  EXPECT_TRUE(fs::exists(alive));
  driver->quit();
  fs::remove_all(alive);
}

}  // namespace
}  // namespace velmora::webdriver
