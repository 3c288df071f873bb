#pragma once
// Starting a Chromium-family browser (Chromium or Chrome; Edge on Windows) and driving it over
// the DevTools pipe it opens for its parent (--remote-debugging-pipe). No driver program, no
// port: nobody else on the machine can reach the browser, and nothing has to be kept in step
// with a browser that updates itself. Nothing is ever downloaded: the browser is found on this
// machine or the start fails with a Greek sentence naming what to install.

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "webdriver/webdriver.h"

namespace velmora::webdriver {

enum class ChromiumBrowser {
  chrome,  // Chromium or Google Chrome; the session's "browserName" is "chrome"
  edge,    // Microsoft Edge; "msedge"
};

struct ChromeOptions {
  ChromiumBrowser browser = ChromiumBrowser::chrome;
  std::vector<std::string> arguments;               // e.g. "--incognito", headless flags
  nlohmann::json prefs = nlohmann::json::object();  // profile preferences, dotted names allowed
  std::filesystem::path browser_binary;             // empty: found locally
  std::chrono::milliseconds start_timeout{std::chrono::seconds(60)};
  // The downloads switch. When set, downloads land in this folder without a dialog: the
  // download preferences are filled in (unless "prefs" sets them already) and, once the
  // session is open, Page.setDownloadBehavior is sent, without which an incognito window
  // saves nothing. A refused command is not an error here.
  std::filesystem::path download_directory;
  // Where the session's private temporary folder is made; empty: the system's temp folder.
  std::filesystem::path temp_parent;
  // Hand the browser over to the user (WebDriver::hand_over) when the thread that started the
  // session ends: that thread is the run. Never on the program's main thread.
  bool hand_over_when_thread_ends = true;
};

// The browser start_chrome would use: the setting when given, then the usual install paths and
// PATH. Throws BrowserStartError with a Greek sentence that names what to install.
std::filesystem::path find_chromium(const ChromeOptions& options);

// Starts the browser in a private folder of its own with its DevTools pipe on descriptors 3 and 4
// (Windows: two inherited handles named by --remote-debugging-io-pipes) and opens a session
// over it. The returned session owns the browser and the folder: quit() (or destruction) closes
// the browser and removes the folder; hand_over() keeps the browser open for the user (there is
// no port to close: the pipe was never anyone else's). If this program ends however it ends,
// the pipe closes and the browser ends itself. Every failure to start throws BrowserStartError
// with a Greek sentence: a missing browser (naming the package), and a browser that could not
// start (with the reason it gave). Before starting, folders and processes left by an earlier
// owner that died are removed.
std::unique_ptr<WebDriver> start_chrome(const ChromeOptions& options);

}  // namespace velmora::webdriver
