#pragma once
// Starting a Firefox session over Marionette, Firefox's built-in automation server, with a fresh
// temporary profile. No geckodriver is needed, and nothing is ever downloaded.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "webdriver/webdriver.h"

namespace velmora::webdriver {

struct FirefoxOptions {
  nlohmann::json prefs = nlohmann::json::object();  // written into the profile's user.js
  bool headless = false;
  std::vector<std::string> arguments;    // extra command-line arguments
  std::filesystem::path browser_binary;  // empty: found locally
  std::chrono::milliseconds start_timeout{std::chrono::seconds(60)};
  // Where profile templates are kept, one per Firefox build (the user's cache folder in
  // production). Each session's fresh profile starts as a copy of the template, so Firefox skips
  // the work of a first start. A template is made once, by a headless Firefox on a blank page
  // with no preferences but the automation ones: it holds no user data, and is never run
  // itself. Empty: every session starts from an empty profile.
  std::filesystem::path profile_template_cache;
  // Hand the browser over to the user (WebDriver::hand_over) when the thread that started the
  // session ends: that thread is the run. Never on the program's main thread.
  bool hand_over_when_thread_ends = true;
  // Called with Marionette's port once Firefox listens there, before our connection is made:
  // where a test plays another local program that reaches the port first.
  std::function<void(int port)> on_control_port;
};

// The returned session owns the browser process and its profile; quit() ends and removes them.
// Nothing is sent to Marionette's port before its listening socket is shown to be the started
// Firefox's. Once the session exists, Firefox serves our one connection and closes every
// later one at once; one made before ours stays, so the start checks right after New Session
// (and hand_over() again) that the port has no client but us, and ends the browser with a
// Greek message when it has. hand_over() keeps our connection (and so the browser's door
// closed) and ends the browser when it no longer holds. A browser that could not start throws
// BrowserStartError with a Greek sentence giving the reason Firefox or Marionette gave.
std::unique_ptr<WebDriver> start_firefox(const FirefoxOptions& options);

}  // namespace velmora::webdriver
