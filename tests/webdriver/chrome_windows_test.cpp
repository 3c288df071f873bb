// The Chrome launcher's Windows half under Wine: the browser found from the setting and the
// program folders, and sessions over the DevTools pipe against a stand-in browser
// (fake_pipe_browser_windows.cpp) that reads the two inherited handles the launcher names.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <shlobj.h>
// clang-format on

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "webdriver/chrome.h"
#include "webdriver/chrome_pipe.h"
#include "webdriver/errors.h"
#include "webdriver/path_text.h"
#include "webdriver/process.h"
#include "webdriver/remote_session.h"
#include "webdriver/session_folder.h"

namespace velmora::webdriver {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Upper bound only: each wait ends as soon as what it waits for has happened.
constexpr auto PATIENCE = 60s;

fs::path beside_test(const wchar_t* name) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(self).parent_path() / name;
}

bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool under_wine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

std::string handle_text(HANDLE h) { return std::to_string(reinterpret_cast<std::uintptr_t>(h)); }

// A setting that names no program, or a script a shell would read, is not started: the user
// reads what to install.
TEST(ChromeProgramsWindows, ASettingThatNamesNoProgramSaysWhatToInstall) {
  const fs::path script = fs::temp_directory_path() / "velmora-chrome-test.cmd";
  std::ofstream(script) << "@echo off\r\n";
  const struct {
    const char* name;
    ChromiumBrowser browser;
    fs::path binary;
    const char* expected;
  } cases[] = {
      {"no such Chrome", ChromiumBrowser::chrome, beside_test(L"no_chrome.exe"),
       "Δεν βρέθηκε ο Chrome"},
      {"a script for Chrome", ChromiumBrowser::chrome, script, "Δεν βρέθηκε ο Chrome"},
      {"no such Edge", ChromiumBrowser::edge, beside_test(L"no_msedge.exe"),
       "Δεν βρέθηκε ο Microsoft Edge"},
      {"a script for Edge", ChromiumBrowser::edge, script, "Δεν βρέθηκε ο Microsoft Edge"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChromeOptions options;
    options.browser = c.browser;
    options.browser_binary = c.binary;
    try {
      find_chromium(options);
      ADD_FAILURE() << "found";
    } catch (const BrowserStartError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
  }
  std::error_code ec;
  fs::remove(script, ec);
}

// Without a setting, each browser is found where its installer puts it. Only under Wine,
// whose private prefix this may write into; the per-user folder is the one a test can fill.
TEST(ChromeProgramsWindows, EachBrowserIsFoundWhereItsInstallerPutsIt) {
  if (!under_wine()) GTEST_SKIP() << "would install a fake browser into this account";
  wchar_t* local = nullptr;
  ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local)));
  const fs::path programs = local;
  CoTaskMemFree(local);
  const struct {
    ChromiumBrowser browser;
    fs::path relative;
  } cases[] = {
      {ChromiumBrowser::chrome, "Google/Chrome/Application/chrome.exe"},
      {ChromiumBrowser::edge, "Microsoft/Edge/Application/msedge.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(path_text(c.relative));
    ChromeOptions options;
    options.browser = c.browser;
    if (!installed_browser(c.browser).empty()) {
      ADD_FAILURE() << "already installed: " << path_text(installed_browser(c.browser));
      continue;
    }
    const fs::path program = (programs / c.relative).make_preferred();
    fs::create_directories(program.parent_path());
    fs::copy_file(beside_test(L"fake_pipe_browser.exe"), program);
    EXPECT_EQ(installed_browser(c.browser), program);
    EXPECT_EQ(find_chromium(options), program);
    // Only what was made here: the prefix's own folders under the same names stay.
    std::error_code ec;
    for (fs::path p = program; p != programs && fs::remove(p, ec);) p = p.parent_path();
  }
}

// The browser's ends go to it, and only they: first the one it reads, then the one it writes.
TEST(ChromeProgramsWindows, TheSwitchNamesTheBrowsersEndsInOrder) {
  PipePair pipes;
  pipes.browser_reads = 0x1a4;
  pipes.browser_writes = 0x2b8;
  ProcessOptions options;
  options.arguments = {"--headless=new", "about:blank"};
  const ProcessOptions piped = with_devtools_pipe(options, pipes);
  EXPECT_EQ(piped.inherited, (std::vector<long long>{0x1a4, 0x2b8}));
  EXPECT_EQ(piped.arguments, (std::vector<std::string>{"--remote-debugging-pipe",
                                                       "--remote-debugging-io-pipes=420,696",
                                                       "--headless=new", "about:blank"}));
  EXPECT_EQ(temp_folder_environment(path_from_text("C:\\φάκελος")),
            (std::vector<std::pair<std::string, std::string>>{{"TMP", "C:\\φάκελος"},
                                                              {"TEMP", "C:\\φάκελος"}}));
}

// A pipe of the test's own, holding a marker, that stands for what else this program holds
// open, made inheritable as another start would make its handles for a moment.
class InheritableProbe {
 public:
  InheritableProbe() {
    CreatePipe(&read_, &write_, nullptr, 0);
    DWORD written = 0;
    WriteFile(write_, "velmora-probe", 13, &written, nullptr);
    SetHandleInformation(read_, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  ~InheritableProbe() {
    CloseHandle(read_);
    CloseHandle(write_);
  }
  InheritableProbe(const InheritableProbe&) = delete;
  InheritableProbe& operator=(const InheritableProbe&) = delete;
  HANDLE handle() const { return read_; }

 private:
  HANDLE read_ = nullptr;
  HANDLE write_ = nullptr;
};

class ChromeOverPipe : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = make_private_folder(fs::temp_directory_path(), "velmora-pipe-test-", "no folder");
    fs::create_directories(sessions());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }

  fs::path sessions() const { return folder / "sessions"; }
  fs::path report_file() const { return folder / "report.txt"; }
  std::string report() const { return read_all(report_file()); }
  bool reported(const std::string& line) const {
    return report().find(line + "\n") != std::string::npos;
  }
  std::size_t sessions_left() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(sessions()), fs::directory_iterator()));
  }

  ChromeOptions options(ChromiumBrowser browser, const std::string& mode = {}) const {
    ChromeOptions o;
    o.browser = browser;
    o.browser_binary = beside_test(L"fake_pipe_browser.exe");
    o.temp_parent = sessions();
    o.hand_over_when_thread_ends = false;
    o.arguments = {"--fake-report=" + path_text(report_file())};
    if (!mode.empty()) o.arguments.push_back("--fake-mode=" + mode);
    return o;
  }

  fs::path folder;
};

// A session opens over the pipe with either browser, runs a script there, and quit closes the
// browser and removes the session's folder. Nothing of this program but the pipe reaches the
// browser, not even a handle that is inheritable while it starts.
TEST_F(ChromeOverPipe, ASessionRunsOverThePipeAndQuitEndsTheBrowser) {
  const struct {
    ChromiumBrowser browser;
    const char* name;
  } cases[] = {{ChromiumBrowser::chrome, "chrome"}, {ChromiumBrowser::edge, "msedge"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove(report_file(), ec);
    ChromeOptions o = options(c.browser);
    o.download_directory = folder;
    std::unique_ptr<WebDriver> driver;
    {
      const InheritableProbe probe;
      o.arguments.push_back("--fake-probe-handle=" + handle_text(probe.handle()));
      driver = start_chrome(o);
    }
    auto& session = dynamic_cast<RemoteSession&>(*driver);
    EXPECT_EQ(driver->browser_name(), c.name);
    const auto browser = session.browser_process_id();
    ASSERT_TRUE(browser.has_value());
    EXPECT_TRUE(process_alive(*browser));
    ASSERT_EQ(sessions_left(), 1u);
    const fs::path root = fs::directory_iterator(sessions())->path();

    EXPECT_EQ(driver->execute_script("return arguments[0];", {"Καλημέρα από τον σωλήνα"}),
              "Καλημέρα από τον σωλήνα");
    EXPECT_TRUE(reported("pipes: ok")) << report();
    EXPECT_TRUE(reported("probe: absent")) << report();
    EXPECT_TRUE(reported("other pipes: 0")) << report();
    EXPECT_TRUE(reported("tmp: " + path_text(root / "tmp"))) << report();
    EXPECT_TRUE(reported("command: Page.setDownloadBehavior")) << report();

    driver->quit();
    EXPECT_TRUE(eventually([&] { return !process_alive(*browser); }));
    EXPECT_TRUE(reported("command: Browser.close")) << report();
    EXPECT_EQ(sessions_left(), 0u);
    EXPECT_THROW(driver->current_url(), InvalidSessionIdError);
  }
}

// A browser that does not close when asked still ends once our end of its command pipe
// closes, as Chromium does: destroying the session closes it.
TEST_F(ChromeOverPipe, DestroyingTheSessionClosesThePipeAndTheBrowserEnds) {
  std::optional<pid_t> browser;
  {
    auto driver = start_chrome(options(ChromiumBrowser::chrome, "ignore-close"));
    browser = dynamic_cast<RemoteSession&>(*driver).browser_process_id();
    ASSERT_TRUE(browser.has_value());
  }
  EXPECT_FALSE(process_alive(*browser));
  const std::string seen = report();
  const auto asked = seen.find("command: Browser.close\n");
  const auto closed = seen.find("commands closed\n");
  ASSERT_NE(asked, std::string::npos) << seen;
  ASSERT_NE(closed, std::string::npos) << seen << "(ended by force, not by the pipe)";
  EXPECT_LT(asked, closed);
  EXPECT_EQ(sessions_left(), 0u);
}

// A browser that exits as soon as it starts closes the pipe with it: the start fails at once
// with the browser's own words, not after the start time limit, and leaves nothing behind.
TEST_F(ChromeOverPipe, ABrowserThatExitsAtOnceFailsTheStartAtOnce) {
  ChromeOptions o = options(ChromiumBrowser::chrome, "exit-at-once");
  o.start_timeout = std::chrono::minutes(10);
  const auto started = std::chrono::steady_clock::now();
  try {
    start_chrome(o);
    ADD_FAILURE() << "started";
  } catch (const BrowserStartError& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("δεν μπόρεσε να ξεκινήσει"), std::string::npos) << text;
    EXPECT_NE(text.find("told to exit at once"), std::string::npos) << text;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, PATIENCE);
  EXPECT_EQ(sessions_left(), 0u);
}

}  // namespace
}  // namespace velmora::webdriver
