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
  std::vector<std::string> arguments;               // e.g. "--incognito", headless flags
  nlohmann::json prefs = nlohmann::json::object();  // the "prefs" map of goog:chromeOptions
  std::filesystem::path browser_binary;             // empty: found locally
  std::filesystem::path driver_binary;              // empty: found locally
  std::chrono::milliseconds start_timeout{std::chrono::seconds(60)};
  // The downloads switch. When set, downloads land in this folder without a dialog: the
  // download preferences are filled in (unless "prefs" sets them already) and, once the
  // session is open, Page.setDownloadBehavior is sent, without which an incognito window
  // saves nothing. A refused command is not an error here.
  std::filesystem::path download_directory;
  // Where the session's private temporary folder is made; empty: the system's temp folder.
  std::filesystem::path temp_parent;
};

// The Chromium and chromedriver that start_chrome would use: the settings when given, then
// PATH and the usual Debian paths. Throw BrowserStartError with a Greek sentence that names
// the package to install.
std::filesystem::path find_chromedriver(const ChromeOptions& options);
std::filesystem::path find_chromium(const ChromeOptions& options);

// Starts chromedriver on a free loopback port and opens a session. The returned session (a
// RemoteSession) owns the driver process and its temporary folders; quit() (or destruction)
// ends them all. A missing browser or driver, or a driver that does not start, throws
// BrowserStartError; a browser that refuses the session throws SessionNotCreatedError. Before
// starting, folders and processes left by an earlier owner that died are removed.
std::unique_ptr<WebDriver> start_chrome(const ChromeOptions& options);

}  // namespace velmora::webdriver
