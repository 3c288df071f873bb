/*
 * Carries a run's events from the worker to the window under one mutex. The factories pair each
 * event name with its payload type; put appends, try_take removes from the front, and close ends
 * the flow, releasing the prompts still queued.
 */
#include "app/event_queue.h"

namespace velmora::app {

namespace {

void release_prompt(Event& event) {
  if (auto** prompt = std::get_if<automation::UiPrompt*>(&event.payload); prompt && *prompt) {
    (*prompt)->completed.set();
  }
}

}  // namespace

Event Event::status(std::string text) { return Event{"status", std::move(text)}; }

Event Event::run(automation::RunEvent event) { return Event{"run", std::move(event)}; }

// Only the address is stored, so the prompt must outlive the event.
Event Event::prompt(automation::UiPrompt& prompt) { return Event{"prompt", &prompt}; }

Event Event::complete(automation::AutomationResult result) {
  return Event{"complete", std::move(result)};
}

Event Event::queue_complete(automation::QueueResult result) {
  return Event{"queue_complete", std::move(result)};
}

Event Event::error(std::exception_ptr error, std::shared_ptr<webdriver::WebDriver> driver) {
  return Event{"error", RunFailure{std::move(error), std::move(driver)}};
}

bool EventQueue::put(Event event) {
  {
    std::lock_guard lock(mutex_);
    if (!closed_) {
      events_.push_back(std::move(event));
      return true;
    }
  }
  // The event was not moved from on this path, so its prompt is still there to release.
  release_prompt(event);
  return false;
}

std::optional<Event> EventQueue::try_take() {
  std::lock_guard lock(mutex_);
  if (events_.empty()) return std::nullopt;
  Event event = std::move(events_.front());
  events_.pop_front();
  return event;
}

void EventQueue::close() {
  // Swapped out under the lock but released and destroyed after it, so woken workers and payload
  // destructors never run into a held mutex.
  std::deque<Event> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(events_);
  }
  for (Event& event : dropped) release_prompt(event);
}

bool EventQueue::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::size_t EventQueue::size() const {
  std::lock_guard lock(mutex_);
  return events_.size();
}

}  // namespace velmora::app
