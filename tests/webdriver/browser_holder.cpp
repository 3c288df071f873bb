// Starts a headless Chromium session and holds it until it is killed: the owner whose death the
// lifecycle test watches the browser outlive (or not). Usage:
//   chrome_holder <temp parent> <browser switch>...
// Writes one byte to descriptor 3 once the session is open.
#include <unistd.h>

#include <cstdio>
#include <exception>

#include "webdriver/chrome.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  velmora::webdriver::ChromeOptions options;
  options.temp_parent = argv[1];
  for (int i = 2; i < argc; ++i) options.arguments.emplace_back(argv[i]);
  options.hand_over_when_thread_ends = false;
  try {
    auto session = velmora::webdriver::start_chrome(options);
    [[maybe_unused]] const auto told = ::write(3, "r", 1);
    ::close(3);
    for (;;) ::pause();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
