#pragma once
// The pieces of start_firefox (firefox.h) that tests and benchmarks look at on their own.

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

// The name of the folder start_firefox makes for one session under the temp folder; it holds
// the profile ("profile") and everything else the browser writes.
inline constexpr const char* FIREFOX_ROOT_PREFIX = "velmora-firefox-";

}  // namespace velmora::webdriver
