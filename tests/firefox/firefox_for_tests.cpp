/*
 * Prepares headless Firefox sessions that stay on loopback, and finds processes a session left
 * behind. The loopback preferences are merged with a caller's own in two ways: one function
 * returns options for the caller to start, with the caller's values winning, and the other starts
 * Firefox itself, with the loopback values winning. Both set the Remote Settings variable in this
 * process before any launch, because a child inherits its environment when it starts, and both use
 * the same template cache. The process search reads /proc, so it depends on Linux.
 */
#include "tests/firefox/firefox_for_tests.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace velmora::test {

namespace fs = std::filesystem;
using nlohmann::json;

// The folder must exist already: fs::canonical throws for a missing path. It also resolves
// symbolic links, so Firefox is given the real directory.
json product_firefox_prefs(const fs::path& folder) {
  return {
      {"browser.privatebrowsing.autostart", true},
      {"signon.rememberSignons", false},
      {"browser.download.folderList", 2},
      {"browser.download.dir", fs::canonical(folder).string()},
      {"browser.download.useDownloadDir", true},
      {"browser.helperApps.neverAsk.saveToDisk", "application/pdf,application/octet-stream"},
      {"pdfjs.disabled", true},
  };
}

// A preference added here reaches both ways of starting, but only start_loopback_firefox keeps a
// caller from changing it.
json loopback_only_firefox_prefs() {
  return {
      {"services.settings.server", "data:,#remote-settings-dummy/v1"},
      {"browser.safebrowsing.malware.enabled", false},
      {"browser.safebrowsing.phishing.enabled", false},
      {"browser.safebrowsing.blockedURIs.enabled", false},
      {"browser.safebrowsing.downloads.enabled", false},
      {"browser.safebrowsing.downloads.remote.enabled", false},
      {"browser.safebrowsing.passwords.enabled", false},
      {"browser.safebrowsing.provider.mozilla.updateURL", ""},
      {"browser.safebrowsing.provider.google.updateURL", ""},
      {"browser.safebrowsing.provider.google4.updateURL", ""},
      {"security.OCSP.enabled", 0},
      {"security.remote_settings.crlite_filters.enabled", false},
      {"security.remote_settings.intermediates.enabled", false},
      {"security.certerrors.mitm.priming.enabled", false},
      {"network.trr.mode", 5},
      {"network.dns.disablePrefetch", true},
      {"network.prefetch-next", false},
      {"network.predictor.enabled", false},
      {"network.http.speculative-parallel-limit", 0},
      {"network.sntp.pools", ""},
      {"browser.region.network.url", ""},
      {"browser.search.suggest.enabled", false},
      {"browser.urlbar.suggest.searches", false},
      {"dom.push.connection.enabled", false},
      {"geo.provider.network.url", ""},
      {"browser.ml.enable", false},
      {"browser.backup.enabled", false},
      // Nobody watches a test browser: without the tab throbber's and the interface's
      // animations, its parent process paints less (about a fifth less processor time a run).
      {"ui.prefersReducedMotion", 1},
      {"toolkit.cosmeticAnimations.enabled", false},
  };
}

// The user id in the name gives each account its own folder. The path is only composed here, not
// created.
fs::path test_profile_template_cache() {
  // Not under TMPDIR: tests that point TMPDIR at a folder of their own check that a run leaves
  // nothing there, and a cache is meant to stay.
  return fs::path("/tmp") / ("velmora-test-firefox-templates-" + std::to_string(::getuid()));
}

webdriver::FirefoxOptions headless_firefox_options(const json& prefs) {
  ::setenv("MOZ_REMOTE_SETTINGS_DEVTOOLS", "1", 1);
  webdriver::FirefoxOptions options;
  options.headless = true;
  options.prefs = loopback_only_firefox_prefs();
  // Assignment replaces an existing entry: a caller passing network.trr.mode as 0 gets 0, not the
  // 5 set above.
  for (const auto& [name, value] : prefs.items()) options.prefs[name] = value;
  options.profile_template_cache = test_profile_template_cache();
  return options;
}

std::unique_ptr<webdriver::WebDriver> start_loopback_firefox(webdriver::FirefoxOptions options) {
  const nlohmann::json loopback_only = loopback_only_firefox_prefs();
  // Here the loopback value is written last, so a network.trr.mode of 0 in the run's options ends
  // as 5. Preferences not named in the loopback set stay as the run gave them.
  for (const auto& [name, value] : loopback_only.items()) options.prefs[name] = value;
  ::setenv("MOZ_REMOTE_SETTINGS_DEVTOOLS", "1", 1);
  // Never the user's cache, whatever the run's settings name.
  options.profile_template_cache = test_profile_template_cache();
  return webdriver::start_firefox(options);
}

// The text must not be empty, since an empty string is found in every command line.
std::vector<int> processes_mentioning(const std::string& text) {
  std::vector<int> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Process folders have purely numeric names; this also keeps std::stoi from meeting text.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int pid = std::stoi(name);
    if (pid == ::getpid()) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    // The kernel separates arguments with NUL bytes, so the text must lie within one argument. A
    // process that has ended in the meantime reads as empty and does not match.
    const std::string cmdline((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    if (cmdline.find(text) != std::string::npos) found.push_back(pid);
  }
  return found;
}

}  // namespace velmora::test
