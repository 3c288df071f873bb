#include "webdriver/thread_end.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

namespace velmora::webdriver {
namespace {

struct ThreadEndActions {
  std::vector<std::function<void()>> actions;
  ThreadEndActions() = default;
  ThreadEndActions(const ThreadEndActions&) = delete;
  ThreadEndActions& operator=(const ThreadEndActions&) = delete;
  ~ThreadEndActions() {
    for (auto& action : actions) {
      try {
        action();
      } catch (...) {
      }
    }
  }
};

thread_local ThreadEndActions thread_end_actions;

bool on_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

}  // namespace

bool at_thread_end(std::function<void()> action) {
  if (!action || on_main_thread()) return false;
  thread_end_actions.actions.push_back(std::move(action));
  return true;
}

}  // namespace velmora::webdriver
