// The Firefox launcher's Windows half against a stand-in firefox.exe (fake_firefox_windows.cpp)
// that, like Firefox on Windows, is a launcher process starting the browser proper as its child.
// Run under Wine by the cross build: no real browser.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "tests/firefox/fake_marionette.h"
#include "webdriver/errors.h"
#include "webdriver/firefox.h"
#include "webdriver/firefox_launcher.h"
#include "webdriver/path_text.h"
#include "webdriver/process.h"
#include "webdriver/remote_session.h"
#include "webdriver/session_folder.h"

namespace velmora::webdriver {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Upper bound only: each wait ends as soon as what it waits for has happened.
constexpr auto PATIENCE = 30s;

fs::path fake_firefox() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(self).parent_path() / "fake_firefox.exe";
}

// What the stand-in does, for the length of one test.
class Scenario {
 public:
  explicit Scenario(const std::wstring& what) { _wputenv_s(L"VELMORA_FAKE_FIREFOX", what.c_str()); }
  ~Scenario() { _wputenv_s(L"VELMORA_FAKE_FIREFOX", L""); }
  Scenario(const Scenario&) = delete;
  Scenario& operator=(const Scenario&) = delete;
};

FirefoxOptions fake_options() {
  FirefoxOptions options;
  options.browser_binary = fake_firefox();
  options.start_timeout = PATIENCE;
  options.hand_over_when_thread_ends = false;
  return options;
}

fs::path profile_of(WebDriver& driver) {
  const auto& capabilities = dynamic_cast<RemoteSession&>(driver).capabilities();
  return path_from_text(capabilities.value("moz:profile", std::string()));
}

pid_t browser_of(WebDriver& driver) {
  return dynamic_cast<RemoteSession&>(driver).browser_process_id().value_or(-1);
}

bool under_wine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Wine's TCP table names no listener's owner, so there the launcher (rightly) takes every
// Marionette port for another program's and starts nothing: these run on Windows itself.
#define SKIP_WITHOUT_LISTENER_OWNERS() \
  if (under_wine()) GTEST_SKIP() << "Wine's TCP table names no listener's owner"

bool gone_within(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
  while (process_alive(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The port is held by the browser proper, a child of the process the launcher started: still
// the launcher's own, as the job says. Quit ends both and removes the session's folder.
TEST(FirefoxLauncherWindows, StartsThroughTheLauncherProcessAndQuitsWithoutLeftovers) {
  SKIP_WITHOUT_LISTENER_OWNERS();
  auto driver = start_firefox(fake_options());
  EXPECT_EQ(driver->current_url(), "about:blank");
  const fs::path profile = profile_of(*driver);
  const pid_t browser = browser_of(*driver);
  ASSERT_FALSE(profile.empty());
  EXPECT_EQ(profile.filename(), "profile");
  EXPECT_TRUE(path_text(profile.parent_path().filename()).starts_with(FIREFOX_ROOT_PREFIX));
  EXPECT_TRUE(fs::exists(profile / "user.js"));
  EXPECT_TRUE(process_alive(browser));
  driver->quit();
  EXPECT_TRUE(gone_within(browser));
  EXPECT_FALSE(fs::exists(profile.parent_path()));
}

TEST(FirefoxLauncherWindows, AStartThatFailsSaysWhyAndSendsNothingElsewhere) {
  // A port that a program other than the started Firefox holds: nothing may be sent there.
  bool contacted = false;
  testing::FakeMarionette bystander([&](testing::FakePeer&) { contacted = true; });
  const struct {
    const char* name;
    std::wstring scenario;
    fs::path binary;
    std::string expected_text;
  } cases[] = {
      {"the browser exits at once", L"exit", fake_firefox(), "the fake browser cannot start here"},
      {"the port is another program's", L"port=" + std::to_wstring(bystander.port()),
       fake_firefox(), "άλλο πρόγραμμα"},
      {"no such program", L"", fake_firefox().parent_path() / "no_firefox.exe",
       "Δεν βρέθηκε ο Firefox"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario scenario(c.scenario);
    FirefoxOptions options = fake_options();
    options.browser_binary = c.binary;
    try {
      start_firefox(options);
      ADD_FAILURE() << "started";
    } catch (const BrowserStartError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected_text), std::string::npos) << e.what();
    }
  }
  bystander.finish();
  EXPECT_FALSE(contacted);
}

// At the end of the run's thread the browser stays with the user while our connection holds it
// (Firefox then serves nobody else); quit still ends it.
TEST(FirefoxLauncherWindows, TheEndOfTheRunHandsTheBrowserOver) {
  SKIP_WITHOUT_LISTENER_OWNERS();
  std::unique_ptr<WebDriver> driver;
  std::thread run([&] {
    FirefoxOptions options = fake_options();
    options.hand_over_when_thread_ends = true;
    driver = start_firefox(options);
  });
  run.join();
  ASSERT_TRUE(driver);
  const pid_t browser = browser_of(*driver);
  EXPECT_TRUE(process_alive(browser));
  EXPECT_EQ(driver->current_url(), "about:blank");
  driver->quit();
  EXPECT_TRUE(gone_within(browser));
}

// The template is made once by a Firefox that is quit at once, keeps what Firefox wrote less
// what user.js gave, and seeds the next session's profile.
TEST(FirefoxLauncherWindows, AProfileTemplateIsMadeOnceAndSeedsTheNextProfile) {
  SKIP_WITHOUT_LISTENER_OWNERS();
  const fs::path cache =
      make_private_folder(fs::temp_directory_path(), "velmora-template-test-", "no folder");
  FirefoxOptions options = fake_options();
  options.profile_template_cache = cache;
  auto driver = start_firefox(options);
  const fs::path profile = profile_of(*driver);
  const fs::path made = cache / ("profile-" + firefox_build_key(fake_firefox()));
  ASSERT_TRUE(fs::is_directory(made));
  EXPECT_FALSE(fs::exists(made / "user.js"));
  EXPECT_FALSE(fs::exists(made / "MarionetteActivePort"));
  std::ifstream prefs(made / "prefs.js");
  const std::string kept((std::istreambuf_iterator<char>(prefs)), std::istreambuf_iterator<char>());
  EXPECT_NE(kept.find("fake.first_start"), std::string::npos);
  EXPECT_EQ(kept.find("marionette."), std::string::npos);
  EXPECT_TRUE(fs::exists(profile / "prefs.js"));  // copied from the template
  driver->quit();
  std::error_code ec;
  fs::remove_all(cache, ec);
}

}  // namespace
}  // namespace velmora::webdriver
