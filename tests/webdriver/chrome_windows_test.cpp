// The Chrome launcher's Windows half under Wine: the hand-over of the browser's DevTools pipe
// against stand-ins for chromedriver and the browser (fake_pipe_driver_windows.cpp), and the
// look-up of the programs.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "webdriver/chrome.h"
#include "webdriver/chrome_pipe.h"
#include "webdriver/errors.h"
#include "webdriver/process.h"
#include "webdriver/session_folder.h"

namespace velmora::webdriver {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Upper bound only: each wait ends as soon as what it waits for has happened.
constexpr auto PATIENCE = 30s;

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

class PipeHandOver : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = make_private_folder(fs::temp_directory_path(), "velmora-pipe-test-", "no folder");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }

  // The stand-in driver in `mode`, once it has said it is ready.
  Process start_driver(const char* mode) {
    ProcessOptions o;
    o.executable = beside_test(L"fake_pipe_driver.exe");
    o.arguments = {mode};
    o.output_file = folder / "driver.log";
    Process driver(o);
    EXPECT_TRUE(eventually([&] {
      std::ifstream in(o.output_file);
      const std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
      return text.find("ready") != std::string::npos;
    }));
    return driver;
  }

  fs::path folder;
};

// The driver goes (and its port with it), the browser stays on our copy of the pipe while it
// keeps writing events, and closing that copy ends the browser.
TEST_F(PipeHandOver, TheBrowserOutlivesTheDriverUntilOurCopyOfThePipeCloses) {
  Process driver = start_driver("driver");
  BrowserPipe pipe;
  ASSERT_TRUE(pipe.take_over(driver));
  EXPECT_FALSE(driver.is_running());
  ASSERT_TRUE(pipe.browser().has_value());
  const pid_t browser = *pipe.browser();
  EXPECT_TRUE(process_alive(browser));
  EXPECT_TRUE(session_browser_running({}, driver, pipe));
  // Far more events than the pipe holds pass while the browser waits for commands; it is
  // still there, so they are being read.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(process_alive(browser));
  pipe.close_to_browser();
  EXPECT_TRUE(eventually([&] { return !process_alive(browser); }));
  EXPECT_FALSE(session_browser_running({}, driver, pipe));
  pipe.close();
  driver.stop();
}

// Without a browser whose pipe can be told for certain nothing is taken, and the caller ends
// everything.
TEST_F(PipeHandOver, NothingIsTakenWithoutABrowser) {
  Process driver = start_driver("lonely-driver");
  BrowserPipe pipe;
  EXPECT_FALSE(pipe.take_over(driver));
  EXPECT_FALSE(pipe.taken());
  EXPECT_FALSE(pipe.browser().has_value());
  driver.stop();
}

// A program named in the settings that is not there, or is a script a shell would read, is
// not started: the user reads what to install.
TEST(ChromeProgramsWindows, ASettingThatNamesNoProgramSaysWhatToInstall) {
  const fs::path script = fs::temp_directory_path() / "velmora-chromedriver-test.cmd";
  std::ofstream(script) << "@echo off\r\n";
  const struct {
    const char* name;
    fs::path driver;
    fs::path browser;
    const char* expected;
  } cases[] = {
      {"no such driver", beside_test(L"no_chromedriver.exe"), {}, "Δεν βρέθηκε ο chromedriver"},
      {"a script for a driver", script, {}, "Δεν βρέθηκε ο chromedriver"},
      {"no such browser", beside_test(L"fake_pipe_driver.exe"), beside_test(L"no_chrome.exe"),
       "Δεν βρέθηκε ο Chrome"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChromeOptions options;
    options.driver_binary = c.driver;
    options.browser_binary = c.browser;
    try {
      find_chromedriver(options);
      find_chromium(options);
      ADD_FAILURE() << "found";
    } catch (const BrowserStartError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
  }
  std::error_code ec;
  fs::remove(script, ec);
}

}  // namespace
}  // namespace velmora::webdriver
