#pragma once
// A WebDriver session that forwards every command to the real one and notes when each ended,
// how long it took, and whether the browser loaded a page in it (Navigate To, and the clicks,
// which wait for the page they load). The whole-run benchmark reads it to tell, step by step,
// the browser's page loads from our own round trips.

#include <chrono>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "tests/support/forwarding_session.h"
#include "webdriver/webdriver.h"

namespace velmora::bench {

struct CommandTime {
  std::chrono::steady_clock::time_point end;
  double seconds = 0;
  bool loads_page = false;   // a navigation or a click
  const char* command = "";  // the WebDriver command, for a trace of a step
};

class TimedSession : public test::ForwardingSession {
 public:
  using Log = std::vector<CommandTime>;
  TimedSession(std::unique_ptr<webdriver::WebDriver> inner, std::shared_ptr<Log> log)
      : ForwardingSession(std::move(inner)), log_(std::move(log)) {}

 protected:
  void command_started(const char*) override { start_ = std::chrono::steady_clock::now(); }
  // Noted whether the command succeeded or not: a failed one took its time too.
  void command_ended(const char* command, bool) override {
    const auto end = std::chrono::steady_clock::now();
    log_->push_back({end, std::chrono::duration<double>(end - start_).count(),
                     loads_page(command), command});
  }

 private:
  static bool loads_page(const char* command) {
    for (const char* loading : {"navigate", "element_click", "element_click_without_page_wait"})
      if (std::strcmp(command, loading) == 0) return true;
    return false;
  }

  std::shared_ptr<Log> log_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace velmora::bench
