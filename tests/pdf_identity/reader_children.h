// The reader programs a process has started, seen from /proc, and a wait for a condition that
// polls until a generous deadline instead of sleeping a fixed time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velmora::pdf_identity::testing {

// The kernel keeps the first 15 bytes of a program's name.
inline const std::string READER_COMM = "velmora-pdf-rea";

// "R", "S", "Z" …; empty when the process is gone.
inline std::string process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return {};
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return {};
  return line.substr(close + 2, 1);
}

inline pid_t parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 2));
  std::string state;
  long parent = 0;
  rest >> state >> parent;
  return static_cast<pid_t>(parent);
}

// The reader programs whose parent is `parent`, zombies included.
inline std::vector<pid_t> reader_children(pid_t parent) {
  std::vector<pid_t> found;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    std::ifstream comm(entry.path() / "comm");
    std::string program;
    if (std::getline(comm, program) && program == READER_COMM && parent_of(pid) == parent) {
      found.push_back(pid);
    }
  }
  return found;
}

// Whether `condition` holds before `limit` passes, asking every 10 ms.
template <typename Condition>
bool eventually(Condition condition, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace velmora::pdf_identity::testing
