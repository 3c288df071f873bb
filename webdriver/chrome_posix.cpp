// The POSIX half of chrome_pipe.h.
#include "webdriver/chrome_pipe.h"
#include "webdriver/path_text.h"
#include "webdriver/program_files.h"

namespace velmora::webdriver {

namespace fs = std::filesystem;

// Debian's /usr/bin/chromium is a shell wrapper that adds flags of its own; the real binary is
// what the wrapper starts.
fs::path installed_browser(ChromiumBrowser browser) {
  if (browser == ChromiumBrowser::edge) {
    return first_program_file({"/opt/microsoft/msedge/msedge"});
  }
  return first_program_file({"/usr/lib/chromium/chromium"});
}

std::vector<std::string> browser_names(ChromiumBrowser browser) {
  if (browser == ChromiumBrowser::edge) return {"microsoft-edge", "microsoft-edge-stable"};
  return {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable"};
}

std::vector<std::pair<std::string, std::string>> temp_folder_environment(const fs::path& folder) {
  return {{"TMPDIR", path_text(folder)}};
}

ProcessOptions with_devtools_pipe(ProcessOptions options, const PipePair& pipes) {
  // They become the child's descriptors 3 (commands) and 4 (replies and events).
  options.inherited = {pipes.browser_reads, pipes.browser_writes};
  std::vector<std::string> arguments{std::string("--remote-debugging-pipe")};
  arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
  options.arguments = std::move(arguments);
  return options;
}

}  // namespace velmora::webdriver
