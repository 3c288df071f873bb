#pragma once
// Ends browsers away from the interface thread. Ending one (deleting the session, stopping the
// driver, waiting for the browser to exit) can take seconds; the window hands it over here and
// stays responsive. The program waits for the last ones only after its window is gone.

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "webdriver/webdriver.h"

namespace velmora::app {

class BrowserCloser {
 public:
  BrowserCloser() = default;
  // Waits for every browser handed over so far.
  ~BrowserCloser();
  BrowserCloser(const BrowserCloser&) = delete;
  BrowserCloser& operator=(const BrowserCloser&) = delete;

  // Returns at once; the browser is ended on a thread of its own. Any error is ignored.
  void close(std::shared_ptr<webdriver::WebDriver> browser);
  // Blocks until every browser handed over so far has ended.
  void wait();

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

}  // namespace velmora::app
