#pragma once
// The channel from the worker thread to the window: events of a run ("status", "run" for a
// typed event, "prompt", "complete", "queue_complete", "error") in first-in first-out order.
// Unbounded, safe for one thread to put while another takes, and taking never waits, so the
// window's pump never blocks on the worker.

#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "automation/declaration_queue.h"
#include "automation/kalvor_automation.h"
#include "automation/run_events.h"
#include "automation/ui_prompt.h"
#include "webdriver/webdriver.h"

namespace velmora::app {

// The payload of "error": what ended the run, and the run's browser (empty when the run failed
// before its browser opened).
struct RunFailure {
  std::exception_ptr error;
  std::shared_ptr<webdriver::WebDriver> driver;
};

struct Event {
  std::string name;
  std::variant<std::monostate, std::string, automation::UiPrompt*, automation::AutomationResult,
               RunFailure, automation::RunEvent, automation::QueueResult>
      payload;

  static Event status(std::string text);
  static Event run(automation::RunEvent event);
  static Event prompt(automation::UiPrompt& prompt);
  static Event complete(automation::AutomationResult result);
  // The end of a queue that ran: each declaration's outcome and the session's browser.
  static Event queue_complete(automation::QueueResult result);
  static Event error(std::exception_ptr error, std::shared_ptr<webdriver::WebDriver> driver);
};

class EventQueue {
 public:
  // False when the queue is closed (the window is gone); the event is then dropped, and a
  // prompt in it is completed with no answer so that its worker never waits for nobody.
  bool put(Event event);
  // The oldest event, or nothing when the queue is empty. Never waits.
  std::optional<Event> try_take();
  // Closes the queue for good: every queued event is dropped and every queued prompt completed
  // with no answer.
  void close();
  bool closed() const;
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::deque<Event> events_;
  bool closed_ = false;
};

}  // namespace velmora::app
