// Process::stop, the same on every platform: ask, wait, then force, and end what the child
// left running in its group (POSIX process group, Windows job).
#include "webdriver/process.h"

namespace velmora::webdriver {

bool Process::stop(std::chrono::milliseconds grace) noexcept {
  if (!started()) return true;
  bool graceful = true;
  if (is_running()) {
    terminate();
    graceful = wait_for(grace).has_value();
    if (!graceful) {
      kill();
      wait_for(std::chrono::seconds(10));
    }
  }
  kill_group();
  return graceful;
}

}  // namespace velmora::webdriver
