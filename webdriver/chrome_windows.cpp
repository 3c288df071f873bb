// The Windows half of chrome_pipe.h.
//
// Chromium on Windows takes its DevTools pipe as two inherited handles whose values
// --remote-debugging-io-pipes names: first the one it reads commands from, then the one it
// writes replies and events to. Process passes exactly those two to the browser (and its
// standard handles), nothing else of this program.
#include <cstdint>

#include "webdriver/chrome_pipe.h"
#include "webdriver/path_text.h"
#include "webdriver/program_files.h"

namespace velmora::webdriver {

namespace fs = std::filesystem;

fs::path installed_browser(ChromiumBrowser browser) {
  if (browser == ChromiumBrowser::edge) {
    return first_program_file(under_program_folders("Microsoft/Edge/Application/msedge.exe"));
  }
  // Google Chrome; a Chromium build installs per user under the same layout.
  std::vector<fs::path> candidates = under_program_folders("Google/Chrome/Application/chrome.exe");
  for (fs::path& p : under_program_folders("Chromium/Application/chrome.exe")) {
    candidates.push_back(std::move(p));
  }
  return first_program_file(candidates);
}

std::vector<std::string> browser_names(ChromiumBrowser browser) {
  if (browser == ChromiumBrowser::edge) return {"msedge"};
  return {"chrome", "chromium"};
}

std::vector<std::pair<std::string, std::string>> temp_folder_environment(const fs::path& folder) {
  return {{"TMP", path_text(folder)}, {"TEMP", path_text(folder)}};
}

ProcessOptions with_devtools_pipe(ProcessOptions options, const PipePair& pipes) {
  // Handle values are the same in the child that inherits them; the switch takes them as
  // unsigned decimal numbers.
  auto number = [](long long value) {
    return std::to_string(static_cast<std::uintptr_t>(static_cast<std::intptr_t>(value)));
  };
  options.inherited = {pipes.browser_reads, pipes.browser_writes};
  options.arguments.insert(
      options.arguments.begin(),
      {"--remote-debugging-pipe", "--remote-debugging-io-pipes=" + number(pipes.browser_reads) +
                                      "," + number(pipes.browser_writes)});
  return options;
}

}  // namespace velmora::webdriver
