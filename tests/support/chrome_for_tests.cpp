/*
 * Starts headless Chromium for tests and keeps one browser and one page server in file-level
 * pointers, which suites built on SharedChromeTest reach through its static methods.
 * SetUpTestSuite fills the pointers, and driver() and server() throw until it has.
 * TearDownTestSuite empties them, so the next suite starts a fresh pair.
 */
#include "tests/support/chrome_for_tests.h"

#include <stdlib.h>

#include <stdexcept>

#include "tests/support/test_server.h"

namespace velmora::test {
namespace {

std::unique_ptr<webdriver::WebDriver> shared_driver;
std::unique_ptr<TestServer> shared_server;

}  // namespace

std::vector<std::string> headless_chrome_arguments() {
  return {
      "--headless=new",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-dev-shm-usage",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
      "--disable-features=AutofillServerCommunication,NetworkTimeServiceQuerying",
  };
}

webdriver::ChromeOptions headless_chrome_options(std::vector<std::string> extra_arguments) {
  webdriver::ChromeOptions options;
  options.arguments = headless_chrome_arguments();
  options.arguments.insert(options.arguments.end(), extra_arguments.begin(), extra_arguments.end());
  return options;
}

std::unique_ptr<webdriver::WebDriver> start_headless_chrome(
    const webdriver::ChromeOptions& options) {
  return webdriver::start_chrome(options);
}

TempDir::TempDir(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  // mkdtemp overwrites the six X's in place, so they must end the pattern and the buffer must be
  // writable.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports a failure instead of throwing, which a destructor must not do.
  std::filesystem::remove_all(path_, ec);
}

void SharedChromeTest::SetUpTestSuite() {
  if (!shared_server) shared_server = std::make_unique<TestServer>();
  if (!shared_driver)
    shared_driver = start_headless_chrome(headless_chrome_options({"--incognito"}));
}

void SharedChromeTest::TearDownTestSuite() {
  // The browser goes first, while the server can still answer its requests.
  if (shared_driver) shared_driver->quit();
  shared_driver.reset();
  shared_server.reset();
}

webdriver::WebDriver& SharedChromeTest::driver() {
  if (!shared_driver) throw std::logic_error("SharedChromeTest: no browser (suite not set up)");
  return *shared_driver;
}

TestServer& SharedChromeTest::server() {
  if (!shared_server) throw std::logic_error("SharedChromeTest: no server (suite not set up)");
  return *shared_server;
}

}  // namespace velmora::test
