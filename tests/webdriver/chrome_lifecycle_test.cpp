// Starting and ending Chromium sessions: nothing may outlive quit(), a failed start, or an
// owner that died without quitting. Each test starts its own browser.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/chrome_for_tests.h"
#include "webdriver/chrome.h"
#include "webdriver/errors.h"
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
  EXPECT_THROW(start_chrome(o), SessionNotCreatedError);
  EXPECT_TRUE(entries(parent_.path()).empty());
  EXPECT_EQ(processes_under(parent_.path()), 0);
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
