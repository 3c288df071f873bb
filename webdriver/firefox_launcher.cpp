// Firefox without geckodriver: a fresh profile, the browser started with its built-in
// Marionette server on a port of its own choosing, and a session over MarionetteTransport.

#include "webdriver/firefox_launcher.h"

#include "credentials/private_folder.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "webdriver/errors.h"
#include "webdriver/firefox.h"
#include "webdriver/local_listener.h"
#include "webdriver/marionette_transport.h"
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

constexpr const char* PORT_FILE = "MarionetteActivePort";
// Firefox exits within 1-3 s of acknowledging Marionette:Quit; past this it is ended.
constexpr milliseconds QUIT_GRACE{std::chrono::seconds(15)};

#ifdef _WIN32
const char* const FIREFOX_MISSING =
    "Δεν βρέθηκε ο Firefox σε αυτόν τον υπολογιστή· εγκαταστήστε τον Mozilla Firefox.";
const char* const FIREFOX_NOT_STARTED =
    "Ο Firefox δεν ξεκίνησε για αυτόματη χρήση· ελέγξτε την εγκατάσταση του Mozilla Firefox.";
#else
const char* const FIREFOX_MISSING =
    "Δεν βρέθηκε ο Firefox σε αυτόν τον υπολογιστή· εγκαταστήστε το πακέτο «firefox-esr».";
const char* const FIREFOX_NOT_STARTED =
    "Ο Firefox δεν ξεκίνησε για αυτόματη χρήση· ελέγξτε την εγκατάσταση του πακέτου "
    "«firefox-esr».";
#endif
const char* const STRANGER_ON_CONTROL_PORT =
    "Ένα άλλο πρόγραμμα αυτού του υπολογιστή συνδέθηκε στη θύρα ελέγχου του Firefox πριν από το "
    "Velmora και θα μπορούσε να τον χειριστεί· ο Firefox έκλεισε. Πατήστε ξανά «Έναρξη».";
const char* const FIREFOX_SLOW =
    "Ο Firefox δεν ξεκίνησε εγκαίρως για αυτόματη χρήση· δοκιμάστε ξανά.";
constexpr const char* BROWSER_LOG = "firefox.log";

std::string browser_not_started(std::string reason) {
  if (!reason.empty() && reason.back() != '.') reason += '.';
  return "Ο Firefox δεν μπόρεσε να ξεκινήσει. Αιτία: " + reason;
}

std::string trim(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  text = text.substr(first, last - first + 1);
  constexpr std::size_t limit = 300;
  return text.size() > limit ? text.substr(0, limit) + "…" : text;
}

// The last thing Firefox printed ("Error: no DISPLAY environment variable specified").
std::string last_output_line(const fs::path& log) {
  std::ifstream in(log, std::ios::binary);
  std::string line;
  std::string last;
  while (std::getline(in, line)) {
    if (std::string text = trim(line); !text.empty()) last = std::move(text);
  }
  return last;
}

// Only the current user may open the template cache (POSIX: mode 0700). On Windows the cache
// lies in the user's LOCALAPPDATA, whose access list already admits the user alone.
void keep_private(const fs::path& folder) {
#ifdef _WIN32
  (void)folder;
#else
  ::chmod(folder.c_str(), 0700);
#endif
}

fs::path temp_parent() {
  std::error_code ec;
  fs::path p = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : p;
}

// Firefox serves the first connection to take a session and closes every later one at once,
// but one made before ours (between its listen and our New Session) stays open beside ours and
// can drive the same browser: any client of the control port but us.
bool stranger_on_control_port(int port, std::uint16_t ours) {
  const std::vector<int> clients = loopback_client_ports(port);
  if (ours == 0) return clients.size() > 1;  // ours unknown: any second one
  return std::any_of(clients.begin(), clients.end(), [ours](int client) { return client != ours; });
}

// What a Firefox session owns: the browser process and its folder (profile, cache, temp).
struct FirefoxLaunch {
  fs::path root;
  Process browser;
  std::shared_ptr<const std::atomic<bool>> quit_sent;
  std::shared_ptr<const std::atomic<bool>> connection_held;
  int control_port = 0;
  std::uint16_t our_client_port = 0;

  FirefoxLaunch() = default;
  FirefoxLaunch(const FirefoxLaunch&) = delete;
  FirefoxLaunch& operator=(const FirefoxLaunch&) = delete;

  fs::path profile() const { return root / "profile"; }

  // Nothing to stop: while our connection holds the session, Firefox closes every other
  // connection before reading a byte. False once it no longer holds (Firefox would then take
  // a new session from anyone), or when another client is connected after all, and the caller
  // ends the browser.
  bool hand_over() noexcept {
    std::lock_guard lock(mutex_);
    if (stopped_) return true;
    if (!browser.started() || !browser.is_running() || !connection_held || !connection_held->load())
      return false;
    try {
      return !stranger_on_control_port(control_port, our_client_port);
    } catch (...) {
      return false;
    }
  }

  void stop() noexcept {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    // After an acknowledged Marionette:Quit Firefox closes its windows and exits by itself;
    // otherwise (no session, a hung browser) it is terminated.
    if (browser.started() && quit_sent && quit_sent->load()) browser.wait_for(QUIT_GRACE);
    if (browser.started()) browser.stop(std::chrono::seconds(3));
    if (!root.empty()) end_session_folder(root);
  }

  // Why Firefox exited before it served: what it printed last, else its exit status.
  std::string exit_reason() {
    std::string reason = last_output_line(root / BROWSER_LOG);
    if (!reason.empty()) return reason;
    if (const auto code = browser.exit_code()) {
      return "ο browser τερματίστηκε αμέσως (κωδικός εξόδου " + std::to_string(*code) + ")";
    }
    return "ο browser τερματίστηκε αμέσως";
  }

 private:
  std::mutex mutex_;
  bool stopped_ = false;
};

fs::path make_root(const fs::path& parent) {
  return make_session_folder(parent, FIREFOX_ROOT_PREFIX, {"profile", "tmp", "cache"},
                             "Δεν ήταν δυνατή η δημιουργία προσωρινού προφίλ για τον Firefox");
}

// Who holds the port Firefox wrote. On Windows, firefox.exe is a launcher process that starts
// the browser proper as its child (which holds the socket): any process of the job that
// firefox.exe was started in is ours.
ListenerOwner marionette_listener_owner(FirefoxLaunch& launch, int port) {
#ifdef _WIN32
  return loopback_listener_owner(port, [&](pid_t pid) { return launch.browser.in_group(pid); });
#else
  return loopback_listener_owner(port, launch.browser.pid());
#endif
}

// The port Firefox bound, once it has written it into the profile and its own socket listens
// there. Watches the process the whole time: a Firefox that exits first (no display, profile
// in use, port taken) never writes it.
std::uint16_t wait_for_port(FirefoxLaunch& launch, Clock::time_point deadline) {
  const fs::path port_file = launch.profile() / PORT_FILE;
  for (;;) {
    std::ifstream in(port_file);
    long port = 0;
    if (in >> port && port > 0 && port < 65536) {
      switch (marionette_listener_owner(launch, static_cast<int>(port))) {
        case ListenerOwner::process:
          return static_cast<std::uint16_t>(port);
        case ListenerOwner::other:
          throw BrowserStartError(browser_not_started(
              "τη θύρα 127.0.0.1:" + std::to_string(port) +
              " του Marionette την κρατά άλλο πρόγραμμα αυτού του υπολογιστή, οπότε για λόγους "
              "ασφαλείας δεν στάλθηκε τίποτα εκεί"));
        case ListenerOwner::none:
          break;  // published a moment before it listens
      }
    }
    if (!launch.browser.is_running()) {
      throw BrowserStartError(browser_not_started(launch.exit_reason()));
    }
    if (Clock::now() >= deadline) throw BrowserStartError(FIREFOX_SLOW);
    std::this_thread::sleep_for(milliseconds(25));
  }
}

json new_session_body() {
  return {{"capabilities",
           {{"alwaysMatch",
             {{"browserName", "firefox"},
              {"pageLoadStrategy", "normal"},
              // Upload steps hand files to hidden file inputs, as users' drop zones do.
              {"strictFileInteractability", false}}}}}};
}

std::string pref_literal(const json& value) {
  if (value.is_boolean() || value.is_number_integer() || value.is_number_unsigned() ||
      value.is_string()) {
    return value.dump();  // UTF-8 passes through; user.js is UTF-8
  }
  if (value.is_number_float()) {
    // Firefox keeps fractional preferences as strings.
    const double d = value.get<double>();
    if (d == std::floor(d) && std::fabs(d) < 2147483647.0)
      return std::to_string(static_cast<long long>(d));
    return json(value.dump()).dump();
  }
  throw std::invalid_argument("a Firefox preference must be a boolean, a number or a text: " +
                              value.dump());
}

}  // namespace

json firefox_base_prefs() {
  return {
      // --- The first window: blank, without welcome, import or default-browser pages, and
      // without questions that would wait for a person before the steps can start.
      {"browser.startup.page", 0},
      {"browser.startup.homepage", "about:blank"},
      {"browser.startup.homepage_override.mstone", "ignore"},
      {"startup.homepage_welcome_url", "about:blank"},
      {"startup.homepage_welcome_url.additional", ""},
      {"browser.aboutwelcome.enabled", false},
      {"browser.shell.checkDefaultBrowser", false},
      {"browser.uitour.enabled", false},
      {"browser.newtabpage.enabled", false},
      {"termsofuse.bypassNotification", true},
      {"datareporting.policy.dataSubmissionPolicyBypassNotification", true},
      {"toolkit.telemetry.reportingpolicy.firstRun", false},
      // A profile is used once, so there is no earlier session to restore or offer.
      {"browser.sessionstore.resume_from_crash", false},
      {"toolkit.startup.max_resumed_crashes", -1},
      // The user closes the window after the run: no "close all tabs?" question.
      {"browser.warnOnQuit", false},
      {"browser.tabs.warnOnClose", false},
      // Translation stays available, but no bar pops over the service's pages by itself.
      {"browser.translations.automaticallyPopup", false},

      // --- Background traffic that does nothing for a one-run profile. Debian's package
      // manager updates Firefox, so its own updater stays quiet; studies and experiments must
      // not change the browser under a run; telemetry from a throw-away profile is noise and
      // leaks a fresh client id per run.
      {"app.update.disabledForTesting", true},
      {"app.update.checkInstallTime", false},
      {"app.normandy.enabled", false},
      {"app.normandy.api_url", ""},
      {"app.shield.optoutstudies.enabled", false},
      {"messaging-system.rsexperimentloader.enabled", false},
      {"datareporting.policy.dataSubmissionEnabled", false},
      {"datareporting.healthreport.uploadEnabled", false},
      {"datareporting.usage.uploadEnabled", false},
      {"toolkit.telemetry.enabled", false},
      {"toolkit.telemetry.archive.enabled", false},
      {"extensions.update.enabled", false},
      {"extensions.getAddons.cache.enabled", false},
      {"extensions.systemAddon.update.enabled", false},
      {"media.gmp-manager.updateEnabled", false},
      {"identity.fxaccounts.enabled", false},
      {"extensions.pocket.enabled", false},
      {"browser.newtabpage.activity-stream.feeds.system.topstories", false},
      {"browser.newtabpage.activity-stream.feeds.section.topstories", false},
      {"browser.newtabpage.activity-stream.feeds.snippets", false},
      {"browser.newtabpage.activity-stream.telemetry", false},
      {"browser.newtabpage.activity-stream.showSponsored", false},
      {"browser.newtabpage.activity-stream.showSponsoredTopSites", false},
      {"browser.search.update", false},
      {"browser.region.update.enabled", false},
      // Captive-portal and connectivity probes ping Mozilla every few minutes.
      {"network.captive-portal-service.enabled", false},
      {"network.connectivity-service.enabled", false},

      // --- Only add-ons of the profile and of Firefox itself load: an extension installed
      // for the user elsewhere must not see the Taxisnet password typed into the page.
      {"extensions.enabledScopes", 5},
      {"extensions.autoDisableScopes", 0},

      // --- Protections the user relies on, kept on deliberately. Firefox started for
      // automation turns some of these off unless the profile sets them (its "recommended"
      // automation preferences skip anything set here), and a clerk's session visits real
      // sites: safe browsing against phishing and malicious downloads, the pop-up blocker,
      // and certificate revocation checks (OCSP; Remote Settings also stays reachable, since
      // it carries certificate revocations and intermediates).
      {"browser.safebrowsing.malware.enabled", true},
      {"browser.safebrowsing.phishing.enabled", true},
      {"browser.safebrowsing.blockedURIs.enabled", true},
      {"browser.safebrowsing.downloads.enabled", true},
      {"dom.disable_open_during_load", true},
      {"security.OCSP.enabled", 1},
  };
}

std::string firefox_user_js(const json& prefs) {
  json all = firefox_base_prefs();
  if (prefs.is_object()) {
    for (const auto& [name, value] : prefs.items()) all[name] = value;
  }
  // Firefox binds a free loopback port and writes it into the profile: no fixed port that
  // another program (or another of our sessions) may hold.
  all["marionette.port"] = 0;
  std::string text = "// Written for one automated session; removed when it ends.\n";
  for (const auto& [name, value] : all.items()) {
    text += "user_pref(" + json(name).dump() + ", " + pref_literal(value) + ");\n";
  }
  return text;
}

fs::path find_firefox(const FirefoxOptions& options) {
  if (!options.browser_binary.empty()) {
    if (is_program_file(options.browser_binary)) return options.browser_binary;
    if (auto found = find_executable(path_text(options.browser_binary))) return *found;
    throw BrowserStartError(FIREFOX_MISSING);
  }
  for (const char* name : {"firefox-esr", "firefox"}) {
    if (auto found = find_executable(name)) return *found;
  }
#ifdef _WIN32
  // Firefox and Firefox ESR both install as "Mozilla Firefox".
  const fs::path installed =
      first_program_file(under_program_folders("Mozilla Firefox/firefox.exe"));
#else
  const fs::path installed =
      first_program_file({"/usr/lib/firefox-esr/firefox-esr", "/usr/lib/firefox/firefox"});
#endif
  if (!installed.empty()) return installed;
  throw BrowserStartError(FIREFOX_MISSING);
}

namespace {

void write_user_js(const fs::path& profile, const std::string& user_js) {
  std::ofstream out(profile / "user.js", std::ios::binary | std::ios::trunc);
  out << user_js;
  if (!out.flush()) {
    throw BrowserStartError("Δεν ήταν δυνατή η εγγραφή του προσωρινού προφίλ του Firefox.");
  }
}

struct StartedFirefox {
  std::unique_ptr<MarionetteTransport> transport;
  json capabilities;
};

// Runs Firefox on the launch's profile (its user.js written) and opens the one Marionette
// session. The caller stops the launch when this throws.
StartedFirefox start_on_profile(FirefoxLaunch& launch, const fs::path& binary, bool headless,
                                const std::vector<std::string>& arguments,
                                Clock::time_point deadline,
                                const std::function<void(int)>& on_control_port = {}) {
  ProcessOptions p;
  p.executable = binary;
  // -no-remote: never hand the request to a Firefox the user already has open.
  p.arguments = {"-marionette", "-no-remote", "-profile", path_text(launch.profile())};
#ifdef _WIN32
  // firefox.exe hands the start to the browser proper and would exit at once: it waits for
  // the browser instead, so its exit is the browser's. Run elevated, it would also have the
  // shell start the browser outside our job; it must not.
  p.arguments.push_back("-wait-for-browser");
  p.arguments.push_back("-no-deelevate");
#endif
  if (headless) p.arguments.push_back("-headless");
  p.arguments.insert(p.arguments.end(), arguments.begin(), arguments.end());
  p.environment = {{MARKER_VARIABLE, path_text(launch.root)},
                   // A crash of a throw-away profile offers no report dialog.
                   {"MOZ_CRASHREPORTER_DISABLE", "1"}};
  // Temp files and the cache Firefox keeps outside the profile stay in the session's folder
  // and go with it.
  const std::string temp = path_text(launch.root / "tmp");
#ifdef _WIN32
  p.environment.insert(p.environment.end(), {{"TMP", temp}, {"TEMP", temp}});
#else
  p.environment.insert(p.environment.end(),
                       {{"TMPDIR", temp}, {"XDG_CACHE_HOME", path_text(launch.root / "cache")}});
#endif
  p.output_file = launch.root / BROWSER_LOG;
  try {
    launch.browser = Process(p);
  } catch (const std::system_error&) {
    throw BrowserStartError(FIREFOX_NOT_STARTED);
  }
  const std::uint16_t port = wait_for_port(launch, deadline);
  if (on_control_port) on_control_port(port);
  MarionetteLimits limits;
  // New Session waits for Firefox's start-up idle tasks (several seconds on a slow machine).
  limits.new_session = std::max<milliseconds>(
      std::chrono::duration_cast<milliseconds>(deadline - Clock::now()), std::chrono::seconds(5));
  StartedFirefox started;
  try {
    started.transport = std::make_unique<MarionetteTransport>(port, limits);
  } catch (const WebDriverError& error) {
    throw BrowserStartError(browser_not_started(
        launch.browser.is_running() ? trim(error.what()) : launch.exit_reason()));
  }
  launch.quit_sent = started.transport->quit_flag();
  launch.connection_held = started.transport->connection_flag();
  json reply;
  try {
    reply = started.transport->send(Request{Command::new_session, {}, {}, new_session_body()});
  } catch (const WebDriverError& refused) {
    // A refused session or a browser that died while starting: the user reads that the
    // browser could not start, and why.
    const std::string message = refused.what();
    throw BrowserStartError(browser_not_started(launch.browser.is_running()
                                                    ? trim(message.substr(0, message.find('\n')))
                                                    : launch.exit_reason()));
  }
  if (!reply.is_object() || !reply.contains("capabilities")) {
    throw BrowserStartError(browser_not_started("απροσδόκητη απάντηση του Marionette"));
  }
  started.capabilities = std::move(reply["capabilities"]);
  launch.control_port = port;
  launch.our_client_port = started.transport->local_port();
  if (stranger_on_control_port(port, launch.our_client_port))
    throw BrowserStartError(STRANGER_ON_CONTROL_PORT);
  return started;
}

constexpr const char* TEMPLATE_PREFIX = "profile-";
constexpr const char* PARTIAL_MARK = ".partial-";

// Left by the session that was made on it, or remade by every start: a template keeps none.
// (Firefox on Windows locks its profile with "parent.lock".)
constexpr const char* const SESSION_ONLY_FILES[] = {"user.js",
                                                    PORT_FILE,
                                                    ".parentlock",
                                                    "lock",
                                                    "parent.lock",
                                                    "sessionstore.jsonlz4",
                                                    "sessionstore-backups",
                                                    "sessionCheckpoints.json",
                                                    "crashes",
                                                    "minidumps",
                                                    "saved-telemetry-pings",
                                                    "datareporting"};

// Leftovers of templates being made by starts that have died, and templates of other builds.
void sweep_templates(const fs::path& cache, const std::string& keep) noexcept {
  std::error_code ec;
  for (fs::directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(TEMPLATE_PREFIX) || name == keep) continue;
    if (const auto mark = name.find(PARTIAL_MARK); mark != std::string::npos) {
      // "<template>.partial-<pid>-<n>": still being made while its maker lives.
      const std::string rest = name.substr(mark + std::strlen(PARTIAL_MARK));
      const long pid = std::strtol(rest.c_str(), nullptr, 10);
      if (pid > 0 && process_alive(static_cast<pid_t>(pid))) continue;
    }
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

// prefs.js without the preferences that user.js set (each session writes its own user.js, and
// they may name the user's folders): what is left is Firefox's own record of its start-up.
void drop_given_prefs(const fs::path& prefs_js, const json& given) {
  std::ifstream in(prefs_js, std::ios::binary);
  if (!in) return;
  std::string kept, line;
  while (std::getline(in, line)) {
    constexpr std::string_view opening = "user_pref(\"";
    if (line.starts_with(opening)) {
      const std::string name =
          line.substr(opening.size(), line.find('"', opening.size()) - opening.size());
      if (given.contains(name) || name.starts_with("marionette.")) continue;
    }
    kept += line + "\n";
  }
  in.close();
  std::ofstream out(prefs_js, std::ios::binary | std::ios::trunc);
  out << kept;
  if (!out.flush()) throw std::runtime_error("prefs.js not written");
}

// Starts Firefox once, headless, on an empty profile with the session's preferences, lets it
// finish its start-up on a blank page, quits it and keeps what it wrote, less what belongs to
// one session: the template's content, in `into`.
void make_template(const fs::path& binary, const json& prefs, const fs::path& into,
                   Clock::time_point deadline) {
  auto launch = std::make_shared<FirefoxLaunch>();
  launch->root = make_root(temp_parent());
  try {
    write_user_js(launch->profile(), firefox_user_js(prefs));
    StartedFirefox started = start_on_profile(*launch, binary, /*headless=*/true, {}, deadline);
    started.transport->send(Request{Command::delete_session, {}, {}, json::object()});
    if (!launch->browser.wait_for(QUIT_GRACE)) throw std::runtime_error("Firefox did not quit");
    for (const char* name : SESSION_ONLY_FILES) fs::remove_all(launch->profile() / name);
    json given = firefox_base_prefs();
    if (prefs.is_object()) given.update(prefs);
    drop_given_prefs(launch->profile() / "prefs.js", given);
    fs::copy(launch->profile(), into, fs::copy_options::recursive);
  } catch (...) {
    launch->stop();
    throw;
  }
  launch->stop();
}

}  // namespace

std::string firefox_build_key(const fs::path& binary) {
  std::error_code ec;
  const fs::path resolved = fs::canonical(binary, ec);
  const fs::path program = ec ? binary : resolved;
  std::ifstream ini(program.parent_path() / "application.ini");
  std::string line, version, build;
  bool in_app = false;
  while (std::getline(ini, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("[")) in_app = line == "[App]";
    if (!in_app) continue;
    if (line.starts_with("Version=")) version = line.substr(8);
    if (line.starts_with("BuildID=")) build = line.substr(8);
  }
  std::string key = version + "-" + build;
  if (version.empty() || build.empty()) {
    const auto size = fs::file_size(program, ec);
    const auto changed = fs::last_write_time(program, ec).time_since_epoch().count();
    key = "binary-" + std::to_string(ec ? 0 : size) + "-" + std::to_string(ec ? 0 : changed);
  }
  // A folder name: nothing but letters, digits, dots and dashes.
  for (char& c : key)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') c = '_';
  return key;
}

fs::path firefox_profile_template(const fs::path& cache, const fs::path& binary,
                                  const json& prefs, Clock::time_point deadline) {
  const std::string name = TEMPLATE_PREFIX + firefox_build_key(binary);
  const fs::path ready = cache / name;
  std::error_code ec;
  // Every session starts from a copy of the template: a cache or template that another user
  // owns, may write into, or reaches through a link could hand us a profile of theirs (its
  // add-ons, its preferences). Such a start goes on from an empty profile instead.
  // Our own cache made open by a loose umask is narrowed first (what others could have put in
  // it is theirs, and refused below).
  fs::create_directories(cache, ec);
  using credentials::FolderFitness;
  if (const FolderFitness fitness = credentials::private_folder_fitness(cache);
      fitness != FolderFitness::fit && fitness != FolderFitness::open_to_others)
    return {};
  keep_private(cache);
  if (credentials::private_folder_fitness(cache) != FolderFitness::fit) return {};
  switch (credentials::private_folder_fitness(ready)) {
    case FolderFitness::fit:
      return ready;
    case FolderFitness::missing:
      break;
    default:
      return {};
  }
  static std::atomic<unsigned> counter{0};
  const fs::path partial = cache / (name + PARTIAL_MARK + std::to_string(current_process_id()) +
                                    "-" + std::to_string(counter++));
  try {
    sweep_templates(cache, name);
    make_template(binary, prefs, partial, deadline);
    keep_private(partial);
    fs::rename(partial, ready, ec);
    // Another start made it first (the name is taken): theirs serves as well as ours.
    if (ec && !fs::is_directory(ready)) throw fs::filesystem_error("rename", partial, ready, ec);
  } catch (const std::exception&) {
    fs::remove_all(partial, ec);
    return fs::is_directory(ready, ec) ? ready : fs::path();
  }
  fs::remove_all(partial, ec);
  return ready;
}

std::unique_ptr<WebDriver> start_firefox(const FirefoxOptions& options) {
  const fs::path binary = find_firefox(options);
  const std::string user_js = firefox_user_js(options.prefs);  // bad prefs fail before a launch
  const auto deadline = Clock::now() + options.start_timeout;
  const fs::path parent = temp_parent();
  // Profiles and browsers of sessions whose owner died without quitting (a crash leaves
  // Firefox running: closing the socket does not end it).
  sweep_abandoned_folders(parent, FIREFOX_ROOT_PREFIX);
  const fs::path profile_template =
      options.profile_template_cache.empty()
          ? fs::path()
          : firefox_profile_template(options.profile_template_cache, binary, options.prefs,
                                     deadline);

  auto launch = std::make_shared<FirefoxLaunch>();
  launch->root = make_root(parent);
  StartedFirefox started;
  try {
    if (!profile_template.empty()) {
      std::error_code copied;
      fs::copy(profile_template, launch->profile(),
               fs::copy_options::recursive | fs::copy_options::overwrite_existing, copied);
      if (copied) {
        // The template went while it was copied: an empty profile does as well, only slower.
        fs::remove_all(launch->profile(), copied);
        fs::create_directories(launch->profile());
      }
    }
    write_user_js(launch->profile(), user_js);
    started = start_on_profile(*launch, binary, options.headless, options.arguments, deadline,
                               options.on_control_port);
  } catch (...) {
    launch->stop();
    throw;
  }
  auto session = launched_session(std::move(started.transport), started.capabilities, launch,
                                  options.hand_over_when_thread_ends);
  return session;
}

}  // namespace velmora::webdriver
