// The Chrome launcher's logic, the same on every platform; chrome_pipe.h has the parts that
// differ.
#include "webdriver/chrome.h"

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include "webdriver/chrome_pipe.h"
#include "webdriver/errors.h"
#include "webdriver/http_transport.h"
#include "webdriver/local_listener.h"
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
constexpr const char* DRIVER_LOG = "chromedriver.log";
// How long a browser asked to close (Delete Session, or its pipe closed) gets before it is
// ended by force.
constexpr milliseconds BROWSER_EXIT_GRACE{std::chrono::seconds(5)};

#ifdef _WIN32
const char* const DRIVER_MISSING =
    "Δεν βρέθηκε ο chromedriver σε αυτόν τον υπολογιστή· εγκαταστήστε τον chromedriver της "
    "έκδοσης του Chrome σας.";
const char* const BROWSER_MISSING =
    "Δεν βρέθηκε ο Chrome σε αυτόν τον υπολογιστή· εγκαταστήστε τον Google Chrome.";
const char* const DRIVER_NOT_STARTED =
    "Ο chromedriver δεν ξεκίνησε· ελέγξτε την εγκατάσταση του chromedriver.";
#else
const char* const DRIVER_MISSING =
    "Δεν βρέθηκε ο chromedriver σε αυτόν τον υπολογιστή· εγκαταστήστε το πακέτο "
    "«chromium-driver».";
const char* const BROWSER_MISSING =
    "Δεν βρέθηκε ο Chromium σε αυτόν τον υπολογιστή· εγκαταστήστε το πακέτο «chromium».";
const char* const DRIVER_NOT_STARTED =
    "Ο chromedriver δεν ξεκίνησε· ελέγξτε την εγκατάσταση του πακέτου «chromium-driver».";
#endif

std::string port_taken(int port) {
  return "Ο Chrome δεν ξεκίνησε: τη θύρα 127.0.0.1:" + std::to_string(port) +
         " του chromedriver την κρατά άλλο πρόγραμμα αυτού του υπολογιστή, οπότε για λόγους "
         "ασφαλείας δεν στάλθηκε τίποτα εκεί. Δοκιμάστε ξανά.";
}

std::string browser_not_started(std::string reason) {
  if (!reason.empty() && reason.back() != '.') reason += '.';
  return "Ο Chrome δεν μπόρεσε να ξεκινήσει. Αιτία: " + reason;
}

fs::path temp_parent(const ChromeOptions& options) {
  if (!options.temp_parent.empty()) return options.temp_parent;
  std::error_code ec;
  fs::path p = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : p;
}

// What a Chrome session owns: the driver, the browser it started, the private folder, and,
// once handed over, our ends of the browser's DevTools pipe.
struct ChromeLaunch {
  fs::path root;
  Process driver;

  ChromeLaunch() = default;
  ChromeLaunch(const ChromeLaunch&) = delete;
  ChromeLaunch& operator=(const ChromeLaunch&) = delete;
  ~ChromeLaunch() { stop(); }

  // True while the driver we started is running and still ours to talk to: then it holds its
  // port, and no other program can be listening there.
  bool driver_serving() {
    std::lock_guard lock(mutex_);
    return !stopped_ && !handed_over_ && driver.started() && driver.is_running();
  }

  // While New Session waits: a browser that died at start would keep chromedriver waiting for
  // its pipe for a minute, so the driver is ended and the request fails at once.
  void end_driver_now() {
    std::lock_guard lock(mutex_);
    if (!stopped_ && driver.is_running()) driver.kill();
  }

  // The door closes and the browser stays: our copies of the driver's ends of the browser's
  // pipe keep the browser running once chromedriver has exited. False when that cannot be done
  // (no such pipe, the driver gone, its ends not to be told for certain); the caller then
  // stops all.
  bool hand_over() noexcept {
    std::lock_guard lock(mutex_);
    if (stopped_ || handed_over_) return true;
    try {
      if (!driver.is_running() || !pipe_.take_over(driver)) return false;
      handed_over_ = true;
      return true;
    } catch (...) {
      return false;
    }
  }

  void stop() noexcept {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    // A handed-over browser ends itself once its pipe is closed; otherwise Delete Session has
    // been sent by now. Either way it gets a moment before anything is ended by force, and the
    // driver goes after it: ending the driver first would leave a live browser orphaned.
    pipe_.close_to_browser();
    wait_for_browser_exit();
    if (driver.started()) driver.stop(DRIVER_STOP_GRACE);
    if (!root.empty()) end_session_folder(root);
    pipe_.close();
  }

 private:
  void wait_for_browser_exit() {
    const auto deadline = Clock::now() + BROWSER_EXIT_GRACE;
    while (session_browser_running(root, driver, pipe_) && Clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(20));
    }
  }

  std::mutex mutex_;
  bool stopped_ = false;
  bool handed_over_ = false;
  BrowserPipe pipe_;
};

// Watches the browser chromedriver starts while New Session waits for it.
class StartWatch {
 public:
  explicit StartWatch(ChromeLaunch& launch) : launch_(launch) {
    thread_ = std::thread([this] { watch(); });
  }
  ~StartWatch() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  StartWatch(const StartWatch&) = delete;
  StartWatch& operator=(const StartWatch&) = delete;

  std::optional<pid_t> browser() {
    std::lock_guard lock(mutex_);
    return browser_;
  }
  bool browser_died() {
    std::lock_guard lock(mutex_);
    return died_;
  }

 private:
  void watch() {
    const pid_t driver = launch_.driver.pid();
    std::unique_lock lock(mutex_);
    while (!done_) {
      lock.unlock();
      // Exited children count: a browser that ends at once is often never seen running.
      const std::vector<pid_t> children = driver_children(driver, /*with_exited=*/true);
      bool running = false;
      for (const pid_t child : children) running = running || process_alive(child);
      lock.lock();
      if (!browser_ && !children.empty()) browser_ = children.front();
      if (browser_ && !running && !died_) {
        died_ = true;
        lock.unlock();
        launch_.end_driver_now();
        lock.lock();
      }
      changed_.wait_for(lock, milliseconds(25), [this] { return done_; });
    }
  }

  ChromeLaunch& launch_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  bool died_ = false;
  std::optional<pid_t> browser_;
  std::thread thread_;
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
  std::vector<std::string> args = options.arguments;
  if (!has_argument(args, "--user-data-dir=")) {
    args.push_back("--user-data-dir=" + path_text(root / "udd"));
  }
  // DevTools over a pipe to chromedriver, not a loopback port any local account could reach;
  // it is also what lets the browser outlive chromedriver after a hand-over.
  if (!has_argument(args, "--remote-debugging-")) args.push_back("--remote-debugging-pipe");
  return args;
}

json capabilities_for(const ChromeOptions& options, const fs::path& browser,
                      const std::vector<std::string>& args) {
  json prefs = options.prefs.is_object() ? options.prefs : json::object();
  if (!options.download_directory.empty()) {
    const std::string dir = path_text(fs::weakly_canonical(options.download_directory));
    if (!prefs.contains("download.default_directory")) prefs["download.default_directory"] = dir;
    if (!prefs.contains("download.prompt_for_download"))
      prefs["download.prompt_for_download"] = false;
    if (!prefs.contains("download.directory_upgrade")) prefs["download.directory_upgrade"] = true;
  }
  json chrome_options = {{"binary", path_text(browser)}, {"args", args}, {"prefs", prefs}};
  return {{"capabilities",
           {{"alwaysMatch", {{"browserName", "chrome"}, {"goog:chromeOptions", chrome_options}}}}}};
}

// Starts the driver and waits until its own socket listens on the port, and then for /status
// to say ready. Nothing goes to the port before the listener is known to be the driver's.
std::unique_ptr<HttpTransport> start_driver(const std::shared_ptr<ChromeLaunch>& launch,
                                            const fs::path& driver_binary,
                                            const ChromeOptions& options) {
  const auto deadline = Clock::now() + options.start_timeout;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int port = options.driver_port > 0 ? options.driver_port : free_loopback_port();
    ProcessOptions p;
    p.executable = driver_binary;
    // The browser's own output (why it would not start) then reaches the driver's log.
    p.arguments = {"--port=" + std::to_string(port), "--enable-chrome-logs"};
    p.environment = temp_folder_environment(launch->root / "tmp");
    p.environment.emplace_back(MARKER_VARIABLE, path_text(launch->root));
    p.output_file = launch->root / DRIVER_LOG;
    try {
      launch->driver = Process(p);
    } catch (const std::system_error&) {
      throw BrowserStartError(DRIVER_NOT_STARTED);
    }
    auto pause = milliseconds(5);
    bool listening = false;
    while (!listening) {
      switch (loopback_listener_owner(port, launch->driver.pid())) {
        case ListenerOwner::process:
          listening = true;
          continue;
        case ListenerOwner::other:
          launch->driver.stop();
          throw BrowserStartError(port_taken(port));
        case ListenerOwner::none:
          break;
      }
      if (!launch->driver.is_running() || Clock::now() >= deadline) break;
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, milliseconds(50));
    }
    if (listening) {
      HttpTransportOptions transport_options;
      transport_options.new_session_timeout = options.start_timeout;
      transport_options.peer_is_ours = [weak = std::weak_ptr<ChromeLaunch>(launch)] {
        const auto l = weak.lock();
        return l && l->driver_serving();
      };
      auto transport = std::make_unique<HttpTransport>("127.0.0.1", port, transport_options);
      pause = milliseconds(5);
      while (launch->driver.is_running() && Clock::now() < deadline) {
        try {
          const json status = transport->status(std::chrono::seconds(2));
          if (status.is_object() && status.value("ready", false)) return transport;
        } catch (const WebDriverError&) {
          // not serving yet
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, milliseconds(50));
      }
    }
    launch->driver.stop();
    // It exited before it listened: most likely the port was taken in the meantime (and has
    // been let go since); try another one.
    if (Clock::now() >= deadline) break;
  }
  throw BrowserStartError(DRIVER_NOT_STARTED);
}

std::uintmax_t size_of(const fs::path& p) {
  std::error_code ec;
  const auto size = fs::file_size(p, ec);
  return ec ? 0 : size;
}

std::string trim(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  text = text.substr(first, last - first + 1);
  constexpr std::size_t limit = 300;
  return text.size() > limit ? text.substr(0, limit) + "…" : text;
}

// The browser's own words on why it stopped, from what it wrote since `offset` of the
// driver's log (chromedriver passes the browser's output on with --enable-chrome-logs): the
// first error its main thread logged ("[pid:pid:time:ERROR:file.cc:103] Running as root without
// --no-sandbox is not supported."; other threads complain of harmless things such as a missing
// D-Bus), else the last line it printed plainly (a wrapper script's complaint), else the first
// error of a main thread of any of its processes. chromedriver's own "[time][LEVEL]: …" lines
// are not the browser's.
std::string browser_reason(const fs::path& driver_log, std::uintmax_t offset,
                           std::optional<pid_t> browser) {
  std::ifstream in(driver_log, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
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

// The driver's message on one line ("session not created; from unknown error: cannot create
// default profile directory").
std::string driver_reason(const WebDriverError& error) {
  // what() puts the code before a message that may begin with it again.
  std::string message = error.what();
  const std::string prefix = error.code() + ": ";
  if (message.rfind(prefix + error.code(), 0) == 0) message.erase(0, prefix.size());
  std::string joined;
  std::istringstream lines(message);
  std::string line;
  while (std::getline(lines, line)) {
    const std::string part = trim(line);
    if (part.empty()) continue;
    if (!joined.empty()) joined += "; ";
    joined += part;
  }
  return trim(joined);
}

}  // namespace

fs::path find_chromedriver(const ChromeOptions& options) {
  if (!options.driver_binary.empty()) {
    if (is_program_file(options.driver_binary)) return options.driver_binary;
    if (auto found = find_executable(path_text(options.driver_binary))) return *found;
    throw BrowserStartError(DRIVER_MISSING);
  }
  if (auto found = find_executable("chromedriver")) return *found;
  if (fs::path installed = installed_chromedriver(); !installed.empty()) return installed;
  throw BrowserStartError(DRIVER_MISSING);
}

fs::path find_chromium(const ChromeOptions& options) {
  if (!options.browser_binary.empty()) {
    if (is_program_file(options.browser_binary)) return options.browser_binary;
    if (auto found = find_executable(path_text(options.browser_binary))) return *found;
    throw BrowserStartError(BROWSER_MISSING);
  }
  if (fs::path installed = installed_chromium(); !installed.empty()) return installed;
  for (const std::string& name : chromium_names()) {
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
  const std::vector<std::string> args = browser_arguments(options, launch->root);

  json reply;
  std::unique_ptr<HttpTransport> transport;
  try {
    transport = start_driver(launch, driver_binary, options);
    const std::uintmax_t log_offset = size_of(launch->root / DRIVER_LOG);
    StartWatch watch(*launch);
    try {
      reply = transport->send(
          Request{Command::new_session, {}, {}, capabilities_for(options, browser_binary, args)});
    } catch (const WebDriverError& refused) {
      // Whatever the driver reports (a refused session, a browser that crashed at start or
      // found no display), the user reads that the browser could not start, and why: in the
      // browser's own words where it left them, else in the driver's.
      std::string reason = browser_reason(launch->root / DRIVER_LOG, log_offset, watch.browser());
      if (reason.empty() && !watch.browser_died()) reason = driver_reason(refused);
      if (reason.empty()) reason = "ο browser τερματίστηκε αμέσως μόλις ξεκίνησε";
      throw BrowserStartError(browser_not_started(reason));
    }
    if (!reply.is_object() || !reply.contains("capabilities")) {
      throw BrowserStartError(browser_not_started("απροσδόκητη απάντηση του chromedriver"));
    }
  } catch (...) {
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
