#pragma once
// Headless Firefox for tests: the product's preferences (private window, silent downloads
// into a folder) plus preferences that keep a test browser off every network but loopback.

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "webdriver/firefox.h"
#include "webdriver/webdriver.h"

namespace velmora::test {

// The preferences a run gives Firefox: a private window whose downloads land in `folder`
// without a dialog and without the built-in PDF viewer.
nlohmann::json product_firefox_prefs(const std::filesystem::path& folder);

// Background services a real session keeps (safe-browsing lists, certificate status, Remote
// Settings) switched off or pointed nowhere, since tests talk only to 127.0.0.1; and no
// animations in the browser's own interface, which nobody watches.
nlohmann::json loopback_only_firefox_prefs();

// The profile templates of test browsers: a folder under /tmp, shared by the test programs of
// this account, never the user's cache.
std::filesystem::path test_profile_template_cache();

// Headless, loopback only, `prefs` on top. Also sets MOZ_REMOTE_SETTINGS_DEVTOOLS=1 in this
// process (inherited by Firefox), without which Firefox ignores the Remote Settings server pref.
webdriver::FirefoxOptions headless_firefox_options(const nlohmann::json& prefs);

// The product's Firefox start (webdriver::start_firefox with the run's own options), with the
// loopback-only preferences on top: what a test's run uses in place of the real launch.
std::unique_ptr<webdriver::WebDriver> start_loopback_firefox(webdriver::FirefoxOptions options);

// Processes whose command line mentions `text` (for example a profile path).
std::vector<int> processes_mentioning(const std::string& text);

}  // namespace velmora::test
