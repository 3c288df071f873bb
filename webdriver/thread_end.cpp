/*
 * Keeps a per-thread list of callbacks that the list's own destructor runs, in order of
 * registration, as the thread exits.
 */
#include "webdriver/thread_end.h"

#ifdef _WIN32
#include <thread>
#else
#include <sys/syscall.h>
#include <unistd.h>
#endif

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
      // A destructor is noexcept by default, so an escaping exception would call std::terminate;
      // catching per action also lets later ones run.
      try {
        action();
      } catch (...) {
      }
    }
  }
};

thread_local ThreadEndActions thread_end_actions;

#ifdef _WIN32
// Static objects are made on the main thread, before main.
const std::thread::id main_thread = std::this_thread::get_id();
bool on_main_thread() { return std::this_thread::get_id() == main_thread; }
#else
// On Linux the main thread's id equals the process id.
bool on_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }
#endif

}  // namespace

bool at_thread_end(std::function<void()> action) {
  if (!action || on_main_thread()) return false;
  thread_end_actions.actions.push_back(std::move(action));
  return true;
}

}  // namespace velmora::webdriver
