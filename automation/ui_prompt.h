#pragma once
// A question from the worker to the window, and the two callbacks through which a run reaches
// the user. The worker makes a UiPrompt, hands it to the prompt callback and keeps it alive
// until the callback returns; the window writes `response` on its own thread and then sets
// `completed`, which also makes the write visible to the worker.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velmora::automation {

// One row of a "choice" prompt.
struct PromptOption {
  std::string label;  // shown in the list
  std::string value;  // the answer when this row is chosen
};

// The answer: nothing, a boolean ("yes_no") or a text ("choice", "text", "file").
using PromptResponse = std::variant<std::monostate, bool, std::string>;

// True only for the boolean true; every other answer counts as no.
inline bool is_yes(const PromptResponse& response) {
  const bool* answer = std::get_if<bool>(&response);
  return answer != nullptr && *answer;
}

// The text of the answer, or nullopt for nothing (or a boolean).
inline std::optional<std::string> text_of(const PromptResponse& response) {
  if (const std::string* text = std::get_if<std::string>(&response)) return *text;
  return std::nullopt;
}

// A one-shot signal: set once by one thread, waited for by another. Setting twice is harmless.
class OneShotSignal {
 public:
  void set() {
    // Notified under the lock: a waiter that sees the flag may destroy the signal (the prompt
    // lives on the worker's stack) as soon as it can take the lock, so no notification may
    // come after the lock is released.
    std::lock_guard lock(mutex_);
    set_ = true;
    changed_.notify_all();
  }
  bool is_set() const {
    std::lock_guard lock(mutex_);
    return set_;
  }
  // Blocks until set; returns at once when already set.
  void wait() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return set_; });
  }
  // Returns whether the signal was set within `limit`.
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return set_; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool set_ = false;
};

struct UiPrompt {
  UiPrompt(std::string kind_, std::string title_, std::string message_,
           std::vector<PromptOption> options_ = {}, std::string initial_ = {})
      : kind(std::move(kind_)),
        title(std::move(title_)),
        message(std::move(message_)),
        options(std::move(options_)),
        initial(std::move(initial_)) {}

  // The signal makes a prompt neither copyable nor movable: it is passed by reference.
  UiPrompt(const UiPrompt&) = delete;
  UiPrompt& operator=(const UiPrompt&) = delete;

  std::string kind;  // "yes_no", "choice", "text" or "file"
  std::string title;
  std::string message;
  std::vector<PromptOption> options;
  std::string initial;
  PromptResponse response;  // written by the window before it sets `completed`
  OneShotSignal completed;
};

// One status line for the window; returns at once.
using StatusCallback = std::function<void(const std::string&)>;
// Asks the user; blocks until the window has answered and returns the answer.
using PromptCallback = std::function<PromptResponse(UiPrompt&)>;

}  // namespace velmora::automation
