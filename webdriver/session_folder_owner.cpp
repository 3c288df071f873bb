// The parts of session_folder.h that are the same on every platform: the marker, the owner's
// stamp, and the sweep of folders whose owner died.
#include <chrono>
#include <fstream>
#include <system_error>

#include "credentials/private_folder.h"
#include "webdriver/path_text.h"
#include "webdriver/process.h"
#include "webdriver/session_folder.h"

namespace velmora::webdriver {
namespace {

namespace fs = std::filesystem;

constexpr const char* OWNER_FILE = "owner";

// "<pid> <start ticks>" of the process that owns a session folder.
std::string owner_stamp() {
  const pid_t self = current_process_id();
  return std::to_string(self) + " " + std::to_string(process_start_ticks(self).value_or(0));
}

bool owner_alive(const fs::path& root) {
  std::ifstream in(root / OWNER_FILE);
  long long pid = 0;
  unsigned long long ticks = 0;
  if (!(in >> pid >> ticks)) {
    // The owner may be writing the file this very moment; leave young folders alone.
    std::error_code ec;
    const auto age = fs::file_time_type::clock::now() - fs::last_write_time(root, ec);
    return ec || age < std::chrono::minutes(1);
  }
  if (!process_alive(static_cast<pid_t>(pid))) return false;
  const auto now = process_start_ticks(static_cast<pid_t>(pid));
  return !now || *now == ticks;
}

// Only a real folder of this user is ours to sweep: the shared temporary folder also holds
// other users' entries, and a symbolic link named like ours could point anywhere.
bool own_real_folder(const fs::path& path) {
  const credentials::FolderFitness fitness = credentials::private_folder_fitness(path);
  return fitness == credentials::FolderFitness::fit ||
         fitness == credentials::FolderFitness::open_to_others;
}

}  // namespace

std::string marker_entry(const fs::path& root) {
  std::string entry = MARKER_VARIABLE;
  entry += '=';
  entry += path_text(root);
  return entry;
}

fs::path make_session_folder(const fs::path& parent, std::string_view prefix,
                             std::initializer_list<const char*> subfolders,
                             std::string_view failure) {
  const fs::path root = make_private_folder(parent, prefix, failure);
  std::ofstream(root / OWNER_FILE) << owner_stamp() << "\n";
  for (const char* sub : subfolders) fs::create_directories(root / sub);
  try {
    guard_session_folder(root);
  } catch (...) {
    // Without a watcher the session still runs; the next start's sweep is the fallback.
  }
  return root;
}

void sweep_abandoned_folders(const fs::path& parent, std::string_view prefix) noexcept {
  try {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(parent, ec)) {
      const std::string name = path_text(entry.path().filename());
      if (name.rfind(prefix, 0) != 0 || !own_real_folder(entry.path())) continue;
      if (owner_alive(entry.path())) continue;
      end_session_folder(entry.path());
    }
  } catch (...) {
  }
}

}  // namespace velmora::webdriver
