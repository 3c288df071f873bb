#pragma once
// Headless Chromium for tests: the launch flags, a temporary folder, and a session shared by
// every test of a suite.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "webdriver/chrome.h"
#include "webdriver/webdriver.h"

namespace velmora::test {

// Only the suites that serve pages of their own include test_server.h (and so cpp-httplib).
class TestServer;

// Headless, no sandbox (tests may run as root), quiet, and no traffic off loopback.
std::vector<std::string> headless_chrome_arguments();

// headless_chrome_arguments() followed by `extra_arguments`; everything else at its default.
webdriver::ChromeOptions headless_chrome_options(std::vector<std::string> extra_arguments = {});

std::unique_ptr<webdriver::WebDriver> start_headless_chrome(
    const webdriver::ChromeOptions& options = headless_chrome_options());

// A fresh folder under the system's temp folder, removed with everything in it on destruction.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "velmora-test-");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
};

// Base of a test suite that shares one headless incognito Chromium and one TestServer among
// its tests: started before the suite's first test, quit after its last.
class SharedChromeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  static webdriver::WebDriver& driver();
  static TestServer& server();
};

}  // namespace velmora::test
