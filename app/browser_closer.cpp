#include "app/browser_closer.h"

namespace velmora::app {

BrowserCloser::~BrowserCloser() { wait(); }

void BrowserCloser::close(std::shared_ptr<webdriver::WebDriver> browser) {
  if (!browser) return;
  std::lock_guard lock(mutex_);
  try {
    threads_.emplace_back([browser = std::move(browser)]() mutable {
      browser->quit();  // noexcept
      browser.reset();
    });
  } catch (const std::system_error&) {
    // No thread to spare: end it here rather than leave it running.
    browser->quit();
  }
}

void BrowserCloser::wait() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (std::thread& thread : threads) thread.join();
}

}  // namespace velmora::app
