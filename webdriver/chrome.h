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
  // The port chromedriver is told to listen on; 0: a free loopback port found at start.
  int driver_port = 0;
  // Hand the browser over to the user (WebDriver::hand_over) when the thread that started the
  // session ends: that thread is the run. Never on the program's main thread.
  bool hand_over_when_thread_ends = true;
};

// The Chromium and chromedriver that start_chrome would use: the settings when given, then
// PATH and the usual Debian paths. Throw BrowserStartError with a Greek sentence that names
// the package to install.
std::filesystem::path find_chromedriver(const ChromeOptions& options);
std::filesystem::path find_chromium(const ChromeOptions& options);

// Starts chromedriver on a loopback port and opens a session. Nothing is sent to the port
// before its listening socket is shown to be one the started chromedriver holds. The browser
// talks to chromedriver over a pipe (--remote-debugging-pipe), so it opens no DevTools port
// of its own. The returned session (a RemoteSession) owns the driver process, the browser and
// the temporary folders; quit() (or destruction) ends them all, and only processes that carry
// the session's marker are ever ended. hand_over() stops chromedriver and keeps the browser
// open on our copy of its pipe; quit() then closes the pipe and the browser ends itself.
// Every failure to start throws BrowserStartError with a Greek sentence: a missing browser or
// driver (naming the package), a driver that does not start, a port held by another program,
// and a browser that could not start (with the reason the browser or the driver gave). Before
// starting, folders and processes left by an earlier owner that died are removed.
std::unique_ptr<WebDriver> start_chrome(const ChromeOptions& options);

}  // namespace velmora::webdriver
