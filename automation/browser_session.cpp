// The private browser window and what it needs from the start: the download folder set up in
// either browser, and the page-load limit.

#include "automation/browser_session.h"

#include <cmath>
#include <utility>

#include "credentials/secure_memory.h"
#include "webdriver/errors.h"
#include "webdriver/path_text.h"

namespace velmora::automation {

using webdriver::WebDriver;

// The two Chromium browsers share one path and differ here just in the browser kind, the binary
// and the status line; any other name falls through to Firefox. Start errors from a launcher are
// not caught, so the caller gets either a started driver or the exception.
std::shared_ptr<WebDriver> open_private_browser(const std::string& browser_name,
                                                const Settings& settings,
                                                const std::filesystem::path& downloads,
                                                const StatusCallback& status,
                                                const BrowserLaunchers& launchers) {
  const std::string folder = webdriver::path_text(downloads);
  if (browser_name == "Chrome" || browser_name == "Edge") {
    const bool edge = browser_name == "Edge";
    webdriver::ChromeOptions options;
    options.browser = edge ? webdriver::ChromiumBrowser::edge : webdriver::ChromiumBrowser::chrome;
    options.arguments.push_back("--incognito");
    // The configured arguments are appended after the incognito switch, so settings add to it
    // rather than replace it.
    options.arguments.insert(options.arguments.end(), settings.chrome_arguments.begin(),
                             settings.chrome_arguments.end());
    // With the PDF preference on, Chromium downloads a PDF instead of opening it in its own
    // viewer, which would leave nothing in the folder.
    options.prefs = {
        {"credentials_enable_service", false},  {"profile.password_manager_enabled", false},
        {"download.default_directory", folder}, {"download.prompt_for_download", false},
        {"download.directory_upgrade", true},   {"plugins.always_open_pdf_externally", true},
    };
    // The client's downloads switch: downloads land in the folder without a dialog.
    options.download_directory = downloads;
    options.browser_binary = edge ? settings.edge_binary : settings.chrome_binary;
    if (status)
      status(edge ? "Άνοιγμα ιδιωτικού παραθύρου Edge…" : "Άνοιγμα ιδιωτικού παραθύρου Chrome…");
    std::shared_ptr<WebDriver> driver(launchers.chrome(options));
    // Runs after the launch because DevTools commands need a live session. A refusal there does
    // not throw, so the driver is still returned.
    configure_chrome_downloads(*driver, downloads, status);
    return driver;
  }
  webdriver::FirefoxOptions options;
  // The value 2 for folderList makes Firefox save into browser.download.dir; with 0 or 1 it would
  // use the desktop or the system's download folder and ignore that path. Turning pdfjs off keeps
  // a PDF from opening in the built-in viewer.
  options.prefs = {
      {"browser.privatebrowsing.autostart", true},
      {"signon.rememberSignons", false},
      {"browser.download.folderList", 2},
      {"browser.download.dir", folder},
      {"browser.download.useDownloadDir", true},
      // Only a PDF is saved without a question: a page cannot drop other files into the folder.
      {"browser.helperApps.neverAsk.saveToDisk", "application/pdf"},
      {"browser.download.always_ask_before_handling_new_types", true},
      {"pdfjs.disabled", true},
  };
  options.headless = settings.firefox_headless;
  options.arguments = settings.firefox_arguments;
  options.browser_binary = settings.firefox_binary;
  options.profile_template_cache = settings.firefox_profile_cache;
  if (status) status("Άνοιγμα ιδιωτικού παραθύρου Firefox…");
  return std::shared_ptr<WebDriver>(launchers.firefox(options));
}

// Each command has its own try block, so a refusal of the first does not skip the second. One
// success is enough: if the first throws and the second is accepted, the user sees no status line.
void configure_chrome_downloads(WebDriver& session, const std::filesystem::path& downloads,
                                const StatusCallback& status) {
  const std::string folder = webdriver::path_text(downloads);
  bool configured = false;
  try {
    session.execute_cdp("Browser.setDownloadBehavior",
                        {{"behavior", "allow"}, {"downloadPath", folder}, {"eventsEnabled", true}});
    configured = true;
  } catch (const webdriver::WebDriverError&) {
  }
  // Also after success: in an incognito window only the page-level command takes effect.
  try {
    session.execute_cdp("Page.setDownloadBehavior",
                        {{"behavior", "allow"}, {"downloadPath", folder}});
    configured = true;
  } catch (const webdriver::WebDriverError&) {
  }
  if (!configured && status)
    status(
        "Ο Chrome δεν δέχτηκε την αρχική ρύθμιση λήψεων. Θα χρησιμοποιηθεί η απευθείας ασφαλής "
        "λήψη του PDF.");
}

// Only stores its arguments; no folder is made and no browser started until open(), so driver_ is
// empty until then.
BrowserSession::BrowserSession(std::string browser_name, std::string username, std::string password,
                               bool fill_credentials, Settings settings, StatusCallback status,
                               BrowserLaunchers launchers)
    : browser_name_(std::move(browser_name)),
      username_(std::move(username)),
      password_(std::move(password)),
      fill_credentials_(fill_credentials),
      settings_(std::move(settings)),
      status_(std::move(status)),
      launchers_(std::move(launchers)) {}

BrowserSession::~BrowserSession() { wipe_credentials(); }

// May run twice, once when the queue ends and again from the destructor, so wiping an already
// emptied string has to stay harmless.
void BrowserSession::wipe_credentials() noexcept {
  credentials::wipe(username_);
  credentials::wipe(password_);
}

void BrowserSession::open() {
  // The folder must exist first: canonical() throws for a missing path.
  std::filesystem::create_directories(settings_.download_directory);
  downloads_ = std::filesystem::canonical(settings_.download_directory);
  driver_ = open_private_browser(browser_name_, settings_, downloads_, status_, launchers_);
  webdriver::Timeouts limits;
  // Seconds become whole milliseconds by rounding, so 2.5 gives 2500. The other limits keep the
  // defaults of Timeouts.
  limits.page_load_ms = std::llround(settings_.page_load_timeout_seconds * 1000.0);
  driver_->set_timeouts(limits);
}

// Asks for the current URL purely as a probe and discards the answer; what matters is which error
// comes back, if one does.
bool BrowserSession::browser_answers() noexcept {
  if (!driver_) return false;
  try {
    driver_->current_url();
    return true;
  } catch (const webdriver::TimeoutError&) {
    return true;  // busy, not gone
  } catch (const webdriver::NoSuchWindowError&) {
    return false;
  } catch (const webdriver::InvalidSessionIdError&) {
    return false;
  } catch (const webdriver::UnknownError&) {
    return false;
  } catch (...) {
    // An unfamiliar error is no proof that the browser is gone, so it does not end the queue.
    // Catching everything also keeps the noexcept promise: an escaping exception would terminate
    // the program.
    return true;
  }
}

}  // namespace velmora::automation
