#include "webdriver/chrome.h"

#include <unistd.h>

#include <system_error>
#include <thread>

#include "webdriver/errors.h"
#include "webdriver/http_transport.h"
#include "webdriver/process.h"
#include "webdriver/remote_session.h"
#include "webdriver/session_folder.h"

namespace velmora::webdriver {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* ROOT_PREFIX = "velmora-chrome-";

const char* const DRIVER_MISSING =
    "Δεν βρέθηκε ο chromedriver σε αυτόν τον υπολογιστή· εγκαταστήστε το πακέτο "
    "«chromium-driver».";
const char* const BROWSER_MISSING =
    "Δεν βρέθηκε ο Chromium σε αυτόν τον υπολογιστή· εγκαταστήστε το πακέτο «chromium».";
const char* const DRIVER_NOT_STARTED =
    "Ο chromedriver δεν ξεκίνησε· ελέγξτε την εγκατάσταση του πακέτου «chromium-driver».";

bool executable_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

fs::path temp_parent(const ChromeOptions& options) {
  if (!options.temp_parent.empty()) return options.temp_parent;
  std::error_code ec;
  fs::path p = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : p;
}

// What a Chrome session owns: the driver, the browser it started, the private folder.
struct ChromeLaunch {
  fs::path root;
  Process driver;
  std::optional<pid_t> browser_pid;

  void stop() noexcept {
    // Delete Session has been sent by now, so the browser is on its way out; ending the
    // driver first would leave a live browser orphaned.
    if (browser_pid) {
      const auto deadline = Clock::now() + std::chrono::seconds(2);
      while (process_alive(*browser_pid) && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (process_alive(*browser_pid)) kill_and_wait(*browser_pid);
    }
    driver.stop(std::chrono::seconds(3));
    if (!root.empty()) end_session_folder(root);
  }
};

fs::path make_root(const fs::path& parent) {
  return make_session_folder(parent, ROOT_PREFIX, {"tmp", "udd"},
                             "Δεν ήταν δυνατή η δημιουργία προσωρινού φακέλου για τον Chrome");
}

bool has_argument(const std::vector<std::string>& args, const std::string& prefix) {
  for (const auto& a : args) {
    if (a.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

json capabilities_for(const ChromeOptions& options, const fs::path& browser, const fs::path& root) {
  std::vector<std::string> args = options.arguments;
  if (!has_argument(args, "--user-data-dir=")) {
    args.push_back("--user-data-dir=" + (root / "udd").string());
  }
  json prefs = options.prefs.is_object() ? options.prefs : json::object();
  if (!options.download_directory.empty()) {
    const std::string dir = fs::weakly_canonical(options.download_directory).string();
    if (!prefs.contains("download.default_directory")) prefs["download.default_directory"] = dir;
    if (!prefs.contains("download.prompt_for_download"))
      prefs["download.prompt_for_download"] = false;
    if (!prefs.contains("download.directory_upgrade")) prefs["download.directory_upgrade"] = true;
  }
  json chrome_options = {{"binary", browser.string()}, {"args", args}, {"prefs", prefs}};
  return {{"capabilities",
           {{"alwaysMatch", {{"browserName", "chrome"}, {"goog:chromeOptions", chrome_options}}}}}};
}

// Starts the driver on a free port and waits for /status to say ready.
std::unique_ptr<HttpTransport> start_driver(ChromeLaunch& launch, const fs::path& driver_binary,
                                            const ChromeOptions& options) {
  const auto deadline = Clock::now() + options.start_timeout;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int port = free_loopback_port();
    ProcessOptions p;
    p.executable = driver_binary;
    p.arguments = {"--port=" + std::to_string(port)};
    p.environment = {{"TMPDIR", (launch.root / "tmp").string()},
                     {MARKER_VARIABLE, launch.root.string()}};
    p.output_file = launch.root / "chromedriver.log";
    try {
      launch.driver = Process(p);
    } catch (const std::system_error&) {
      throw BrowserStartError(DRIVER_NOT_STARTED);
    }
    HttpTransportOptions transport_options;
    transport_options.new_session_timeout = options.start_timeout;
    auto transport = std::make_unique<HttpTransport>("127.0.0.1", port, transport_options);
    auto pause = std::chrono::milliseconds(5);
    while (launch.driver.is_running()) {
      try {
        const json status = transport->status(std::chrono::seconds(2));
        if (status.is_object() && status.value("ready", false)) return transport;
      } catch (const WebDriverError&) {
        // not listening yet
      }
      if (Clock::now() >= deadline) {
        launch.driver.stop();
        throw BrowserStartError(DRIVER_NOT_STARTED);
      }
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    // It exited: most likely the port was taken in the meantime; try another one.
    if (Clock::now() >= deadline) break;
  }
  throw BrowserStartError(DRIVER_NOT_STARTED);
}

}  // namespace

fs::path find_chromedriver(const ChromeOptions& options) {
  if (!options.driver_binary.empty()) {
    if (executable_file(options.driver_binary)) return options.driver_binary;
    if (auto found = find_executable(options.driver_binary.string())) return *found;
    throw BrowserStartError(DRIVER_MISSING);
  }
  if (auto found = find_executable("chromedriver")) return *found;
  for (const char* p : {"/usr/bin/chromedriver", "/usr/lib/chromium/chromedriver"}) {
    if (executable_file(p)) return p;
  }
  throw BrowserStartError(DRIVER_MISSING);
}

fs::path find_chromium(const ChromeOptions& options) {
  if (!options.browser_binary.empty()) {
    if (executable_file(options.browser_binary)) return options.browser_binary;
    if (auto found = find_executable(options.browser_binary.string())) return *found;
    throw BrowserStartError(BROWSER_MISSING);
  }
  // Debian's /usr/bin/chromium is a shell wrapper that adds flags of its own; the real binary
  // is what chromedriver would pick itself.
  if (executable_file("/usr/lib/chromium/chromium")) return "/usr/lib/chromium/chromium";
  for (const char* name :
       {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable"}) {
    if (auto found = find_executable(name)) return *found;
  }
  throw BrowserStartError(BROWSER_MISSING);
}

std::unique_ptr<WebDriver> start_chrome(const ChromeOptions& options) {
  const fs::path driver_binary = find_chromedriver(options);
  const fs::path browser_binary = find_chromium(options);
  const fs::path parent = temp_parent(options);
  // Folders and processes of sessions whose owner died without quitting.
  sweep_abandoned_folders(parent, ROOT_PREFIX);

  auto launch = std::make_shared<ChromeLaunch>();
  launch->root = make_root(parent);
  std::unique_ptr<HttpTransport> transport;
  try {
    transport = start_driver(*launch, driver_binary, options);
  } catch (...) {
    launch->stop();
    throw;
  }
  // create() runs the hook itself when the session is refused.
  auto session = RemoteSession::create(std::move(transport),
                                       capabilities_for(options, browser_binary, launch->root),
                                       [launch] { launch->stop(); });
  launch->browser_pid = session->browser_process_id();

  if (!options.download_directory.empty()) {
    try {
      session->execute_cdp(
          "Page.setDownloadBehavior",
          {{"behavior", "allow"},
           {"downloadPath", fs::weakly_canonical(options.download_directory).string()}});
    } catch (const WebDriverError&) {
      // The caller configures downloads again and reports a refusal itself.
    }
  }
  return session;
}

}  // namespace velmora::webdriver
