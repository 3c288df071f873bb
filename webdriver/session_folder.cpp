#include "webdriver/session_folder.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "webdriver/errors.h"
#include "webdriver/process.h"

namespace velmora::webdriver {
namespace {

namespace fs = std::filesystem;

void remove_folder(const fs::path& root) noexcept {
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::error_code ec;
    fs::remove_all(root, ec);
    if (!fs::exists(root, ec)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

fs::path make_private_folder(const fs::path& parent, std::string_view prefix,
                             std::string_view failure) {
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).native();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw BrowserStartError(std::string(failure) + " (" + std::system_category().message(errno) +
                            ").");
  }
  return pattern;
}

void end_session_folder(const fs::path& root) noexcept {
  kill_processes_with_environment(marker_entry(root));
  remove_folder(root);
}

}  // namespace velmora::webdriver
