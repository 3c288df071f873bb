// Starting and ending Chromium sessions: nothing may outlive quit(), a failed start, or an
// owner that died without quitting, and no process of a session ever listens on a port. Each
// test starts its own browser.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "tests/support/chrome_for_tests.h"
#include "tests/support/test_server.h"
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

std::string command_line_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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

TEST_F(ChromeLifecycle, QuitEndsBrowserAndFolders) {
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
  // The marker reaches the browser and its helpers.
  EXPECT_GE(processes_with_environment(MARKER + root.string()).size(), 2u);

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

TEST_F(ChromeLifecycle, ABrowserMissingNamesWhatToInstall) {
  ChromeOptions no_chromium = options();
  no_chromium.browser_binary = "/nonexistent/chromium";
  ChromeOptions no_edge = options();
  no_edge.browser = ChromiumBrowser::edge;
  no_edge.browser_binary = "/nonexistent/msedge";
  const std::pair<ChromeOptions, std::string> cases[] = {
      {no_chromium,
       "Δεν βρέθηκε ο Chromium σε αυτόν τον υπολογιστή· εγκαταστήστε το πακέτο «chromium»."},
      {no_edge,
       "Δεν βρέθηκε ο Microsoft Edge σε αυτόν τον υπολογιστή· εγκαταστήστε τον Microsoft Edge."},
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
  // Keeps its pipe open and never answers on it.
  const fs::path never_answers = bin.path() / "silent-chromium";
  {
    std::ofstream script(never_answers);
    script << "#!/bin/sh\nexec sleep 600\n";
  }
  fs::permissions(never_answers, fs::perms::owner_all);
  struct Case {
    std::string name;
    std::function<void(ChromeOptions&)> change;
    std::string reason;  // a part of the reason the sentence must carry
  };
  std::vector<Case> cases = {
      {"a browser that exits at once", [&](ChromeOptions& o) { o.browser_binary = exits_at_once; },
       "Missing X server or $DISPLAY"},
      {"a profile folder that cannot be written",
       [](ChromeOptions& o) { o.arguments.push_back("--user-data-dir=/proc/none"); }, "/proc/none"},
      {"a browser that never answers on its pipe",
       [&](ChromeOptions& o) {
         o.browser_binary = never_answers;
         o.start_timeout = std::chrono::seconds(2);
       },
       "δεν απάντησε εγκαίρως"},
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

// Looks at the sockets of the session's processes every few milliseconds until told to stop,
// and keeps every one it saw listening.
class ListenerWatch {
 public:
  explicit ListenerWatch(const fs::path& parent) : parent_(parent) {
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        for (const auto& e : fs::directory_iterator(parent_)) {
          for (const auto& [pid, count] : listening_sockets_of(e.path())) {
            std::lock_guard lock(mutex_);
            seen_[pid] += count;
          }
        }
        ++looks_;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~ListenerWatch() { finish(); }
  std::map<pid_t, int> finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    return seen_;
  }
  int looks() const { return looks_.load(); }

 private:
  fs::path parent_;
  std::atomic<bool> stop_{false};
  std::atomic<int> looks_{0};
  std::mutex mutex_;
  std::map<pid_t, int> seen_;
  std::thread thread_;
};

// From the start to the end of a session no process of it listens on a port: the browser talks
// to us over its pipe alone. A run drives the browser from a thread of its own; when that thread
// ends, the browser stays open for the user, and "Close browser" (quit) still ends it and
// everything else.
TEST_F(ChromeLifecycle, NoProcessListensAtAnyMomentAndTheBrowserOutlivesTheRun) {
  test::TestServer server;
  server.serve_html("/", "<!doctype html><meta charset='utf-8'><title>Τέλος</title>");
  ListenerWatch watch(parent_.path());
  std::unique_ptr<WebDriver> driver;
  fs::path root;
  std::thread run([&] {
    driver = start_chrome(options());
    driver->navigate(server.url("/"));
    root = session_root();
  });
  run.join();
  ASSERT_NE(driver, nullptr);
  const auto browser = dynamic_cast<RemoteSession&>(*driver).browser_process_id();
  ASSERT_TRUE(browser.has_value());
  const int looks_before = watch.looks();
  // A few looks after the run as well, while the browser waits for the user.
  while (watch.looks() < looks_before + 3)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(process_alive(*browser));
  EXPECT_EQ(driver->current_url(), server.url("/"));

  driver->quit();
  expect_nothing_left(root, browser);
  EXPECT_TRUE(watch.finish().empty());
  EXPECT_GT(watch.looks(), 3);
}

// The program that started the browser is killed (a crash, a shutdown that does not wait):
// Chromium sees its pipe close and ends itself, Firefox is ended by the session's watcher, and
// the watcher removes the session's folder; nothing of the session is left, in a few seconds.
// A browser the user runs (here a stand-in whose marker names another folder, and one with
// none) is never touched.
TEST_F(ChromeLifecycle, ABrowserWhoseOwnerIsKilledGoesWithItsFolder) {
  for (const std::string kind : {"chrome", "firefox"}) {
    SCOPED_TRACE(kind);
    Process users_own(ProcessOptions{"/bin/sleep", {"120"}, {}, {}, {}, true, {}});
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ProcessOptions holder;
    holder.executable = BROWSER_HOLDER;
    holder.arguments = {kind};
    if (kind == "chrome") {
      holder.arguments.push_back(parent_.path().string());
      for (const std::string& a : test::headless_chrome_arguments()) holder.arguments.push_back(a);
    }
    holder.environment = {{"TMPDIR", parent_.path().string()}};
    holder.inherited = {ready[1]};
    Process owner(holder);
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the holder started no browser";
    ::close(ready[0]);
    ASSERT_GT(processes_under(parent_.path()), 0);
    ASSERT_EQ(entries(parent_.path()).size(), 1u);
    // Its marker holds the session's, but is not it.
    Process look_alike(ProcessOptions{
        "/bin/sleep",
        {"120"},
        {{"VELMORA_BROWSER_ROOT", (entries(parent_.path()).front() / "other").string()}},
        {},
        {},
        true,
        {}});
    owner.kill();
    owner.wait_for(std::chrono::seconds(10));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The look-alike is the one process under the parent that must stay.
    while ((processes_under(parent_.path()) > 1 || !entries(parent_.path()).empty()) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(users_own.is_running());
    EXPECT_TRUE(look_alike.is_running());
    look_alike.kill();
    look_alike.wait_for(std::chrono::seconds(10));
    EXPECT_EQ(processes_under(parent_.path()), 0);
    EXPECT_TRUE(entries(parent_.path()).empty());
  }
}

// A session ended by its owner lets the watcher go: it neither lingers nor acts later (a new
// session's folder may one day take the same name).
TEST_F(ChromeLifecycle, AQuitSessionLeavesNoWatcher) {
  const auto watchers = [] {
    int count = 0;
    for (const pid_t child : child_processes(::getpid()))
      if (command_line_of(child).find("velmora-session-watcher") != std::string::npos) ++count;
    return count;
  };
  auto driver = start_chrome(options());
  EXPECT_EQ(watchers(), 1);
  driver->quit();
  EXPECT_EQ(watchers(), 0);
  EXPECT_TRUE(entries(parent_.path()).empty());

  // A watcher someone killed: the quit's word to it finds nobody, and must not end this program
  // (a write to a pipe nobody reads raises SIGPIPE).
  driver = start_chrome(options());
  for (const pid_t child : child_processes(::getpid()))
    if (command_line_of(child).find("velmora-session-watcher") != std::string::npos)
      ::kill(child, SIGKILL);
  driver->quit();
  EXPECT_EQ(watchers(), 0);
  EXPECT_TRUE(entries(parent_.path()).empty());
}

TEST_F(ChromeLifecycle, NextStartRemovesWhatADeadOwnerLeft) {
  // A session folder whose owner died, with a process of that session still running.
  const fs::path abandoned = parent_.path() / "velmora-chrome-dead01";
  fs::create_directories(abandoned / "udd");
  Process owner(ProcessOptions{"/bin/true", {}, {}, {}, {}, true, {}});
  owner.wait_for(std::chrono::seconds(5));
  std::ofstream(abandoned / "owner") << owner.pid() << " 1\n";
  Process leftover(ProcessOptions{
      "/bin/sleep", {"60"}, {{"VELMORA_BROWSER_ROOT", abandoned.string()}}, {}, {}, true, {}});
  ASSERT_TRUE(leftover.is_running());
  // A folder of a live owner (this process) must stay.
  const fs::path alive = parent_.path() / "velmora-chrome-live01";
  fs::create_directories(alive);
  std::ofstream(alive / "owner") << ::getpid() << " " << *process_start_ticks(::getpid()) << "\n";
  // A link named like a session folder, to a folder that looks abandoned: not ours to sweep.
  test::TempDir elsewhere("velmora-not-a-session-");
  std::ofstream(elsewhere.path() / "owner") << owner.pid() << " 1\n";
  fs::create_directory_symlink(elsewhere.path(), parent_.path() / "velmora-chrome-link01");
  // Another user's folder: not ours either (only where this test may give a folder away).
  const fs::path strangers = parent_.path() / "velmora-chrome-other01";
  fs::create_directories(strangers);
  std::ofstream(strangers / "owner") << owner.pid() << " 1\n";
  const bool given_away = ::chown(strangers.c_str(), 65534, 65534) == 0;

  auto driver = start_chrome(options());
  EXPECT_FALSE(fs::exists(abandoned));
  EXPECT_FALSE(leftover.wait_for(std::chrono::seconds(5)) == std::nullopt);
  EXPECT_TRUE(fs::exists(alive));
  EXPECT_TRUE(fs::exists(elsewhere.path() / "owner"));
  EXPECT_TRUE(fs::is_symlink(parent_.path() / "velmora-chrome-link01"));
  if (given_away) {
    EXPECT_TRUE(fs::exists(strangers / "owner"));
  }
  driver->quit();
  fs::remove_all(alive);
  fs::remove(parent_.path() / "velmora-chrome-link01");
  fs::remove_all(strangers);
}

}  // namespace
}  // namespace velmora::webdriver
