// Starts a headless browser session and holds it until it is killed: the owner whose death the
// lifecycle test watches the browser and its folder outlive (or not). Usage:
//   browser_holder chrome <temp parent> <browser switch>...
//   browser_holder firefox            (its folder goes where TMPDIR says)
// Writes one byte to descriptor 3 once the session is open.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "tests/firefox/firefox_for_tests.h"
#include "webdriver/chrome.h"
#include "webdriver/firefox.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string kind = argv[1];
  try {
    std::unique_ptr<velmora::webdriver::WebDriver> session;
    if (kind == "chrome" && argc >= 3) {
      velmora::webdriver::ChromeOptions options;
      options.temp_parent = argv[2];
      for (int i = 3; i < argc; ++i) options.arguments.emplace_back(argv[i]);
      options.hand_over_when_thread_ends = false;
      session = velmora::webdriver::start_chrome(options);
    } else if (kind == "firefox") {
      velmora::webdriver::FirefoxOptions options =
          velmora::test::headless_firefox_options(nlohmann::json::object());
      options.hand_over_when_thread_ends = false;
      session = velmora::test::start_loopback_firefox(options);
    } else {
      return 2;
    }
    [[maybe_unused]] const auto told = ::write(3, "r", 1);
    ::close(3);
    for (;;) ::pause();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
