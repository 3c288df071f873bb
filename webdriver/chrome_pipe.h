#pragma once
// What the Chrome launcher does differently on POSIX (chrome_posix.cpp) and Windows
// (chrome_windows.cpp): where the browsers are installed, and how the browser is given its end
// of the DevTools pipe. On POSIX the browser reads commands on descriptor 3 and writes on 4; on
// Windows it inherits two handles whose values --remote-debugging-io-pipes names. Either way
// only the browser and this process hold the pipe, and the browser ends itself when it closes.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "webdriver/chrome.h"
#include "webdriver/devtools_pipe.h"
#include "webdriver/process.h"

namespace velmora::webdriver {

// The browser found without a setting, at its usual install path; empty when none.
std::filesystem::path installed_browser(ChromiumBrowser browser);
// Browser program names to look for on PATH, in order, after the installed one.
std::vector<std::string> browser_names(ChromiumBrowser browser);

// The environment that keeps a process's temporary files in `folder`.
std::vector<std::pair<std::string, std::string>> temp_folder_environment(
    const std::filesystem::path& folder);

// `options` with the browser's ends of `pipes` passed to the child as its DevTools pipe, and the
// switch that tells the browser where to find them.
ProcessOptions with_devtools_pipe(ProcessOptions options, const PipePair& pipes);

}  // namespace velmora::webdriver
