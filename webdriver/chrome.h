#pragma once
// Starting a Chrome/Chromium session through a local chromedriver. Nothing is ever downloaded:
// the browser and the driver are found on this machine or the start fails with a Greek
// sentence naming what to install.

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "webdriver/webdriver.h"

namespace velmora::webdriver {

struct ChromeOptions {
  std::vector<std::string> arguments;              // e.g. "--incognito", headless flags
  nlohmann::json prefs = nlohmann::json::object(); // the "prefs" map of goog:chromeOptions
  std::filesystem::path browser_binary;            // empty: found locally
  std::filesystem::path driver_binary;             // empty: found locally
  std::chrono::milliseconds start_timeout{std::chrono::seconds(60)};
};

// Starts chromedriver on a free loopback port and opens a session. The returned session owns
// the driver process and its temporary folders; quit() (or destruction) ends them all.
std::unique_ptr<WebDriver> start_chrome(const ChromeOptions& options);

}  // namespace velmora::webdriver
