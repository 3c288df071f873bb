#pragma once
// The pieces of start_firefox (firefox.h) that tests and benchmarks look at on their own.

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "webdriver/firefox.h"

namespace velmora::webdriver {

// The Firefox that start_firefox would run: the setting when given, then firefox-esr and
// firefox on PATH, then Debian's install path. Throws BrowserStartError with a Greek sentence
// naming the package to install.
std::filesystem::path find_firefox(const FirefoxOptions& options);

// The preferences every automated profile starts with, before the caller's own.
nlohmann::json firefox_base_prefs();

// The user.js text: firefox_base_prefs(), then `prefs` (which win), then marionette.port 0
// (which nobody overrides: the port is read back from the profile). Throws
// std::invalid_argument for a value Firefox preferences cannot hold (null, list, object).
std::string firefox_user_js(const nlohmann::json& prefs);

// What tells one Firefox build from another: the version and build id in application.ini
// beside the (resolved) binary; without that file, the binary's size and modification time.
std::string firefox_build_key(const std::filesystem::path& binary);

// The profile template for `binary` in `cache` ("profile-<build key>"), made first when missing
// (a headless Firefox started once with `prefs` and quit; the preferences it was given are not
// kept). Made under a private name and renamed into place,
// so two starts at once, or a start that dies while making it, never leave a half template;
// leftovers of such starts and templates of other builds are removed. Returns an empty path
// when no template can be had; the session then starts from an empty profile.
std::filesystem::path firefox_profile_template(const std::filesystem::path& cache,
                                               const std::filesystem::path& binary,
                                               const nlohmann::json& prefs,
                                               std::chrono::steady_clock::time_point deadline);

// The name of the folder start_firefox makes for one session under the temp folder; it holds
// the profile ("profile") and everything else the browser writes.
inline constexpr const char* FIREFOX_ROOT_PREFIX = "velmora-firefox-";

}  // namespace velmora::webdriver
