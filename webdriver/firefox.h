#pragma once
// Starting a Firefox session over Marionette, Firefox's built-in automation server, with a fresh
// temporary profile. No geckodriver is needed, and nothing is ever downloaded.

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "webdriver/webdriver.h"

namespace velmora::webdriver {

struct FirefoxOptions {
  nlohmann::json prefs = nlohmann::json::object();  // written into the profile's user.js
  bool headless = false;
  std::vector<std::string> arguments;               // extra command-line arguments
  std::filesystem::path browser_binary;             // empty: found locally
  std::chrono::milliseconds start_timeout{std::chrono::seconds(60)};
};

// The returned session owns the browser process and its profile; quit() ends and removes them.
std::unique_ptr<WebDriver> start_firefox(const FirefoxOptions& options);

}  // namespace velmora::webdriver
