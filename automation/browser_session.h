#pragma once
// The browser session of a queue of declarations: one private browser window, its download
// folder and the Taxisnet credentials, held for the whole queue. Each declaration's steps take
// the session; none of them starts or ends it. The credentials are wiped when the queue ends,
// however it ends, and the browser is left open for the user.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "automation/settings.h"
#include "automation/ui_prompt.h"
#include "webdriver/chrome.h"
#include "webdriver/firefox.h"
#include "webdriver/webdriver.h"

namespace velmora::automation {

// How a browser is started: production starts the local Chrome (Edge) or Firefox; tests start
// one that keeps to loopback.
struct BrowserLaunchers {
  std::function<std::unique_ptr<webdriver::WebDriver>(const webdriver::ChromeOptions&)> chrome =
      [](const webdriver::ChromeOptions& options) { return webdriver::start_chrome(options); };
  std::function<std::unique_ptr<webdriver::WebDriver>(const webdriver::FirefoxOptions&)> firefox =
      [](const webdriver::FirefoxOptions& options) { return webdriver::start_firefox(options); };
};

// A private window of `browser_name` ("Chrome", "Edge", any other name Firefox) saving its
// downloads into `downloads` (absolute, links resolved) without asking; one status line names
// it. Used by a single run and by a queue's session alike.
std::shared_ptr<webdriver::WebDriver> open_private_browser(const std::string& browser_name,
                                                           const Settings& settings,
                                                           const std::filesystem::path& downloads,
                                                           const StatusCallback& status,
                                                           const BrowserLaunchers& launchers);

// Chromium's downloads through the DevTools protocol: a refused command is no error, at most
// one status line when neither took effect.
void configure_chrome_downloads(webdriver::WebDriver& driver,
                                const std::filesystem::path& downloads,
                                const StatusCallback& status);

class BrowserSession {
 public:
  BrowserSession(std::string browser_name, std::string username, std::string password,
                 bool fill_credentials, Settings settings, StatusCallback status,
                 BrowserLaunchers launchers = {});
  ~BrowserSession();
  BrowserSession(const BrowserSession&) = delete;
  BrowserSession& operator=(const BrowserSession&) = delete;

  // Makes the download folder and opens the browser, with the page-load limit set. Once; the
  // browser's start errors pass through unchanged.
  void open();
  // The live browser; empty before open() or when it failed.
  const std::shared_ptr<webdriver::WebDriver>& driver() const { return driver_; }
  // Whether the browser still answers. Asked after a declaration failed: a closed window or a
  // dead browser ends the queue.
  bool browser_answers() noexcept;

  const std::string& browser_name() const { return browser_name_; }
  bool fill_credentials() const { return fill_credentials_; }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  const Settings& settings() const { return settings_; }
  // The folder the certified PDFs are saved in, absolute with links resolved (after open()).
  const std::filesystem::path& downloads() const { return downloads_; }

  // The queue has ended: the credentials are overwritten and emptied. Also on destruction.
  void wipe_credentials() noexcept;

 private:
  std::string browser_name_;
  std::string username_;
  std::string password_;
  bool fill_credentials_;
  Settings settings_;
  StatusCallback status_;
  BrowserLaunchers launchers_;
  std::filesystem::path downloads_;
  std::shared_ptr<webdriver::WebDriver> driver_;
};

}  // namespace velmora::automation
