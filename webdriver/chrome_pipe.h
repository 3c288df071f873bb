#pragma once
// What the Chrome launcher does differently on POSIX (chrome_posix.cpp) and Windows
// (chrome_windows.cpp): where the programs are installed, and how the browser is kept once
// chromedriver is gone.
//
// Chromium talks to chromedriver over --remote-debugging-pipe: two anonymous pipes, opened on
// the browser's descriptors 3 and 4 (POSIX) or passed as inherited handles named by
// --remote-debugging-io-pipes (Windows). The browser ends itself when its command pipe closes.
// At hand-over we take copies of chromedriver's ends of both pipes and stop chromedriver: its
// port closes, the browser stays, and closing our copy later ends the browser.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "webdriver/process.h"

namespace velmora::webdriver {

// How long chromedriver is given to exit when it is stopped, at hand-over or at the end.
inline constexpr std::chrono::milliseconds DRIVER_STOP_GRACE{std::chrono::seconds(3)};

// The chromedriver and the browser found without a setting and not on PATH; empty when none.
std::filesystem::path installed_chromedriver();
std::filesystem::path installed_chromium();
// Browser program names to look for on PATH, in order, after the installed one.
std::vector<std::string> chromium_names();

// The processes chromedriver started: the browser (Windows also starts a console host beside a
// console program; it is left out). With `with_exited`, also those that have exited and wait
// to be reaped.
std::vector<pid_t> driver_children(pid_t driver, bool with_exited = false);

// The environment that keeps a process's temporary files in `folder`.
std::vector<std::pair<std::string, std::string>> temp_folder_environment(
    const std::filesystem::path& folder);

// Our copies of chromedriver's ends of its browser's DevTools pipe. Events the browser keeps
// writing for chromedriver's page sessions are read and dropped, so a full pipe never blocks
// it.
class BrowserPipe {
 public:
  BrowserPipe();
  ~BrowserPipe();
  BrowserPipe(const BrowserPipe&) = delete;
  BrowserPipe& operator=(const BrowserPipe&) = delete;

  // Takes copies of `driver`'s ends of the pipe to the browser it started, then stops the
  // driver alone (the browser shares its process group or job and must stay). False when the
  // pipe cannot be told for certain; the driver may then be running or not, and the caller
  // ends everything.
  bool take_over(Process& driver);
  bool taken() const noexcept;
  // The browser whose pipe was taken.
  std::optional<pid_t> browser() const noexcept;
  // Closes the command pipe: the browser closes itself.
  void close_to_browser() noexcept;
  // Once the browser has gone: stops reading and closes what is left.
  void close() noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// True while a process of the session other than the driver runs: the browser and its helpers.
bool session_browser_running(const std::filesystem::path& root, Process& driver,
                             const BrowserPipe& pipe);

}  // namespace velmora::webdriver
