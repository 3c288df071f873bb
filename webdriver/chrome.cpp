// The Chrome launcher's logic, the same on every platform; chrome_pipe.h has the parts that
// differ.
#include "webdriver/chrome.h"

#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

#include "webdriver/chrome_pipe.h"
#include "webdriver/devtools_connection.h"
#include "webdriver/devtools_transport.h"
#include "webdriver/errors.h"
#include "webdriver/path_text.h"
#include "webdriver/process.h"
#include "webdriver/program_files.h"
#include "webdriver/remote_session.h"
#include "webdriver/session_folder.h"

namespace velmora::webdriver {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* ROOT_PREFIX = "velmora-chrome-";
constexpr const char* BROWSER_LOG = "browser.log";
// How long a browser asked to close (Browser.close, or its pipe closed) gets before it is
// ended by force.
constexpr milliseconds BROWSER_EXIT_GRACE{std::chrono::seconds(5)};

// What the browser would otherwise do on its own that a run must not meet: first-run and
// default-browser questions, pop-ups blocked, throttled timers in a window in the background,
// a hang dialog, the password manager, traffic to Google's services.
const char* const AUTOMATION_SWITCHES[] = {
    "--allow-pre-commit-input",
    "--disable-background-networking",
    "--disable-background-timer-throttling",
    "--disable-backgrounding-occluded-windows",
    "--disable-client-side-phishing-detection",
    "--disable-default-apps",
    "--disable-hang-monitor",
    "--disable-popup-blocking",
    "--disable-prompt-on-repost",
    "--disable-sync",
    "--enable-automation",
    "--no-default-browser-check",
    "--no-first-run",
    "--no-service-autorun",
    "--password-store=basic",
};
// The address bar's suggestion lists drawn as web pages (WebUIOmniboxPopup,
// WebUIOmniboxAimPopup) are made at every start in a renderer of their own, about half a
// processor second; a walk through the services needs no suggestions, and the browser's built-in
// list stays.
constexpr const char* DISABLED_FEATURES =
    "IgnoreDuplicateNavs,Prewarm,WebUIOmniboxPopup,WebUIOmniboxAimPopup";

#ifdef _WIN32
const char* const CHROME_MISSING =
    "Δεν βρέθηκε ο Chrome σε αυτόν τον υπολογιστή· εγκαταστήστε τον Google Chrome.";
const char* const EDGE_MISSING =
    "Δεν βρέθηκε ο Microsoft Edge σε αυτόν τον υπολογιστή· εγκαταστήστε τον Microsoft Edge.";
#else
const char* const CHROME_MISSING =
    "Δεν βρέθηκε ο Chromium σε αυτόν τον υπολογιστή· εγκαταστήστε το πακέτο «chromium».";
const char* const EDGE_MISSING =
    "Δεν βρέθηκε ο Microsoft Edge σε αυτόν τον υπολογιστή· εγκαταστήστε τον Microsoft Edge.";
#endif

const char* browser_missing(ChromiumBrowser browser) {
  return browser == ChromiumBrowser::edge ? EDGE_MISSING : CHROME_MISSING;
}

std::string display_name(ChromiumBrowser browser) {
  return browser == ChromiumBrowser::edge ? "Edge" : "Chrome";
}

std::string browser_not_started(ChromiumBrowser browser, std::string reason) {
  if (!reason.empty() && reason.back() != '.') reason += '.';
  return "Ο " + display_name(browser) + " δεν μπόρεσε να ξεκινήσει. Αιτία: " + reason;
}

fs::path temp_parent(const ChromeOptions& options) {
  if (!options.temp_parent.empty()) return options.temp_parent;
  std::error_code ec;
  fs::path p = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : p;
}

// What a Chrome session owns: the browser, its private folder and (weakly: the session's
// transport owns it) the connection whose pipe keeps the browser alive.
struct ChromeLaunch {
  fs::path root;
  Process browser;
  std::weak_ptr<DevToolsConnection> connection;

  ChromeLaunch() = default;
  ChromeLaunch(const ChromeLaunch&) = delete;
  ChromeLaunch& operator=(const ChromeLaunch&) = delete;
  ~ChromeLaunch() { stop(); }

  // Nothing listens for automation, nobody else holds the pipe: the browser simply stays.
  bool hand_over() noexcept { return true; }

  void stop() noexcept {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    // Browser.close has been asked for by now; closing the pipe ends a browser that missed it.
    // It gets a moment before anything is ended by force.
    if (const auto c = connection.lock()) c->close_to_browser();
    if (browser.started() && !browser.wait_for(BROWSER_EXIT_GRACE)) browser.kill_group();
    if (browser.started()) browser.stop(milliseconds(500));
    if (!root.empty()) end_session_folder(root);
  }

 private:
  std::mutex mutex_;
  bool stopped_ = false;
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

std::vector<std::string> browser_arguments(const ChromeOptions& options, const fs::path& root) {
  std::vector<std::string> args;
  std::string disabled = DISABLED_FEATURES;
  for (const std::string& a : options.arguments) {
    // Only the last --disable-features counts: ours and the caller's become one.
    constexpr std::string_view features = "--disable-features=";
    if (a.rfind(features, 0) == 0) {
      if (a.size() > features.size()) disabled += "," + a.substr(features.size());
      continue;
    }
    // Another DevTools channel would be a door for others; the pipe is the only one.
    if (a.rfind("--remote-debugging-", 0) == 0) continue;
    args.push_back(a);
  }
  for (const char* s : AUTOMATION_SWITCHES) {
    const std::string name = std::string(s).substr(0, std::string(s).find('='));
    if (!has_argument(args, name)) args.emplace_back(s);
  }
  args.push_back("--disable-features=" + disabled);
  if (!has_argument(args, "--user-data-dir=")) {
    args.push_back("--user-data-dir=" + path_text(root / "udd"));
  }
  args.emplace_back("about:blank");
  return args;
}

// The profile's preferences file as the browser reads it at start: dotted names
// ("download.default_directory") become nested objects.
json nested_preferences(const json& prefs) {
  json out = json::object();
  for (const auto& [name, value] : prefs.items()) {
    json* at = &out;
    std::size_t start = 0;
    for (;;) {
      const auto dot = name.find('.', start);
      const std::string part = name.substr(start, dot == std::string::npos ? dot : dot - start);
      if (dot == std::string::npos) {
        (*at)[part] = value;
        break;
      }
      if (!at->contains(part) || !(*at)[part].is_object()) (*at)[part] = json::object();
      at = &(*at)[part];
      start = dot + 1;
    }
  }
  return out;
}

// The profile folder the browser will use: the caller's, or the session's own.
fs::path user_data_folder(const std::vector<std::string>& args, const fs::path& root) {
  constexpr std::string_view option = "--user-data-dir=";
  for (auto it = args.rbegin(); it != args.rend(); ++it) {
    if (it->rfind(option, 0) == 0) return fs::u8path(it->substr(option.size()));
  }
  return root / "udd";
}

// False when the profile folder cannot be written (the browser would not start from it).
bool write_preferences(const ChromeOptions& options, const fs::path& user_data) {
  json prefs = options.prefs.is_object() ? options.prefs : json::object();
  // Nothing offers to keep the Taxisnet password in the browser's own store.
  if (!prefs.contains("credentials_enable_service")) prefs["credentials_enable_service"] = false;
  if (!prefs.contains("profile.password_manager_enabled"))
    prefs["profile.password_manager_enabled"] = false;
  if (!options.download_directory.empty()) {
    const std::string dir = path_text(fs::weakly_canonical(options.download_directory));
    if (!prefs.contains("download.default_directory")) prefs["download.default_directory"] = dir;
    if (!prefs.contains("download.prompt_for_download"))
      prefs["download.prompt_for_download"] = false;
    if (!prefs.contains("download.directory_upgrade")) prefs["download.directory_upgrade"] = true;
  }
  std::error_code ec;
  fs::create_directories(user_data / "Default", ec);
  if (ec) return false;
  std::ofstream out(user_data / "Default" / "Preferences", std::ios::binary | std::ios::trunc);
  out << nested_preferences(prefs).dump();
  return static_cast<bool>(out);
}

std::string trim(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  text = text.substr(first, last - first + 1);
  constexpr std::size_t limit = 300;
  return text.size() > limit ? text.substr(0, limit) + "…" : text;
}

// The browser's own words on why it stopped, from what it wrote to its log: the first error its
// main thread logged ("[pid:pid:time:ERROR:file.cc:103] Running as root without --no-sandbox
// is not supported."; other threads complain of harmless things such as a missing D-Bus), else
// the last line it printed plainly (a wrapper script's complaint), else the first error of a
// main thread of any of its processes.
std::string browser_reason(const fs::path& log, std::optional<pid_t> browser) {
  std::ifstream in(log, std::ios::binary);
  std::string line;
  std::string own_error;
  std::string any_error;
  std::string plain;
  while (std::getline(in, line)) {
    const std::string text = trim(line);
    if (text.empty()) continue;
    if (text[0] != '[') {
      plain = text;
      continue;
    }
    const auto close = text.find(']');
    if (close == std::string::npos) continue;
    const std::string head = text.substr(1, close - 1);  // pid:tid:time:LEVEL:file:line
    if (head.find(":ERROR:") == std::string::npos && head.find(":FATAL:") == std::string::npos) {
      continue;
    }
    const auto first_colon = head.find(':');
    const auto second_colon = head.find(':', first_colon + 1);
    if (first_colon == std::string::npos || second_colon == std::string::npos) continue;
    const std::string pid = head.substr(0, first_colon);
    if (head.substr(first_colon + 1, second_colon - first_colon - 1) != pid) continue;
    const std::string message = trim(text.substr(close + 1));
    if (message.empty()) continue;
    if (own_error.empty() && browser && pid == std::to_string(*browser)) own_error = message;
    if (any_error.empty()) any_error = message;
  }
  if (!own_error.empty()) return own_error;
  if (!plain.empty()) return plain;
  return any_error;
}

}  // namespace

fs::path find_chromium(const ChromeOptions& options) {
  if (!options.browser_binary.empty()) {
    if (is_program_file(options.browser_binary)) return options.browser_binary;
    if (auto found = find_executable(path_text(options.browser_binary))) return *found;
    throw BrowserStartError(browser_missing(options.browser));
  }
  if (fs::path installed = installed_browser(options.browser); !installed.empty()) {
    return installed;
  }
  for (const std::string& name : browser_names(options.browser)) {
    if (auto found = find_executable(name)) return *found;
  }
  throw BrowserStartError(browser_missing(options.browser));
}

std::unique_ptr<WebDriver> start_chrome(const ChromeOptions& options) {
  const fs::path browser_binary = find_chromium(options);
  const fs::path parent = temp_parent(options);
  // Folders and processes of sessions whose owner died without quitting.
  sweep_abandoned_folders(parent, ROOT_PREFIX);

  auto launch = std::make_shared<ChromeLaunch>();
  launch->root = make_root(parent);
  std::unique_ptr<DevToolsTransport> transport;
  json reply;
  try {
    ProcessOptions p;
    p.executable = browser_binary;
    p.arguments = browser_arguments(options, launch->root);
    const fs::path user_data = user_data_folder(p.arguments, launch->root);
    if (!write_preferences(options, user_data)) {
      throw BrowserStartError(browser_not_started(
          options.browser,
          "ο φάκελος δεδομένων του browser (" + path_text(user_data) + ") δεν μπορεί να γραφτεί"));
    }
    PipePair pipes = make_devtools_pipes();
    p.environment = temp_folder_environment(launch->root / "tmp");
    p.environment.emplace_back(MARKER_VARIABLE, path_text(launch->root));
    p.output_file = launch->root / BROWSER_LOG;
    try {
      launch->browser = Process(with_devtools_pipe(p, pipes));
    } catch (const std::system_error& e) {
      pipes.close_all();
      throw BrowserStartError(browser_not_started(options.browser, e.code().message()));
    }
    pipes.close_browser_ends();
    auto connection = std::make_shared<DevToolsConnection>(pipes.ours);
    launch->connection = connection;
    const std::string name = options.browser == ChromiumBrowser::edge ? "msedge" : "chrome";
    transport = std::make_unique<DevToolsTransport>(connection, name, launch->browser.pid());
    try {
      // The first answer on the pipe says the browser is up; a browser that cannot start closes
      // the pipe as it exits, which fails this at once.
      connection->call("Browser.getVersion", json::object(), {}, options.start_timeout);
      reply = transport->send(Request{Command::new_session, {}, {}, json::object()});
    } catch (const WebDriverError& refused) {
      launch->browser.wait_for(milliseconds(500));
      std::string reason = browser_reason(launch->root / BROWSER_LOG, launch->browser.pid());
      if (reason.empty()) {
        reason = dynamic_cast<const ConnectionLostError*>(&refused) != nullptr
                     ? "ο browser τερματίστηκε αμέσως μόλις ξεκίνησε"
                     : "ο browser δεν απάντησε εγκαίρως";
      }
      throw BrowserStartError(browser_not_started(options.browser, reason));
    } catch (const ProtocolError& refused) {
      throw BrowserStartError(browser_not_started(options.browser, refused.message()));
    }
  } catch (...) {
    transport.reset();
    launch->stop();
    throw;
  }
  auto session = launched_session(std::move(transport), reply["capabilities"], launch,
                                  options.hand_over_when_thread_ends);

  if (!options.download_directory.empty()) {
    try {
      session->execute_cdp(
          "Page.setDownloadBehavior",
          {{"behavior", "allow"},
           {"downloadPath", path_text(fs::weakly_canonical(options.download_directory))}});
    } catch (const WebDriverError&) {
      // The caller configures downloads again and reports a refusal itself.
    }
  }
  return session;
}

}  // namespace velmora::webdriver
