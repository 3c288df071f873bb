// The queue between the worker and the window: order, a take that never waits, and closing,
// which must release a worker waiting for an answer that no window will give.

#include "app/event_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace velmora::app {
namespace {

using automation::PromptResponse;
using automation::UiPrompt;

// The producer and the test thread run at once, so this covers order across threads as well as a
// take from a queue that is empty for the moment.
TEST(EventQueue, KeepsTheOrderOfAProducerThreadAndNeverWaits) {
  EventQueue queue;
  EXPECT_FALSE(queue.try_take().has_value());

  constexpr int LINES = 2000;
  std::thread producer([&] {
    for (int i = 0; i < LINES; ++i) queue.put(Event::status(std::to_string(i)));
    // Put last by the same thread, so in an ordered queue it marks the end: once it is taken, all
    // 2000 status events have been taken before it.
    queue.put(Event::complete({}));
  });
  int expected = 0;
  bool complete = false;
  while (!complete) {
    std::optional<Event> event = queue.try_take();
    if (!event) {
      std::this_thread::yield();
      continue;
    }
    if (event->name == "complete") {
      complete = true;
    } else {
      ASSERT_EQ(event->name, "status");
      // The counter rises with each match, so the texts must run "0", "1" up to "1999"; a lost,
      // repeated or swapped event fails at the first mismatch.
      ASSERT_EQ(std::get<std::string>(event->payload), std::to_string(expected++));
    }
  }
  producer.join();
  EXPECT_EQ(expected, LINES);
  EXPECT_FALSE(queue.try_take().has_value());
}

TEST(EventQueue, ClosingReleasesQueuedPromptsAndRefusesNewOnes) {
  EventQueue queue;
  UiPrompt queued("yes_no", "Ερώτηση", "Συνέχεια;");
  queue.put(Event::status("γραμμή"));
  queue.put(Event::prompt(queued));
  EXPECT_FALSE(queued.completed.is_set());

  queue.close();
  EXPECT_TRUE(queued.completed.is_set());
  EXPECT_EQ(queued.response, PromptResponse{});
  EXPECT_FALSE(queue.try_take().has_value());

  UiPrompt late("text", "Επώνυμο", "Επιβεβαιώστε:");
  // A refused prompt is completed too, so a worker that ignores the false result and goes on to
  // wait is still released.
  EXPECT_FALSE(queue.put(Event::prompt(late)));
  EXPECT_TRUE(late.completed.is_set());
  EXPECT_FALSE(queue.put(Event::status("μετά")));
  EXPECT_EQ(queue.size(), 0u);
}

TEST(EventQueue, AWorkerBlockedOnAPromptIsReleasedWhenTheQueueCloses) {
  auto queue = std::make_shared<EventQueue>();
  // With std::launch::async the body starts on its own thread; a deferred one would not run before
  // get(), and the loop below would wait forever for the prompt.
  auto answer = std::async(std::launch::async, [queue] {
    UiPrompt prompt("choice", "Υποψήφιος", "Ποιος;", {{"Α", "a"}});
    queue->put(Event::prompt(prompt));
    prompt.completed.wait();
    return prompt.response;
  });
  while (queue->size() == 0) std::this_thread::yield();
  queue->close();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(answer.get(), PromptResponse{});
}

}  // namespace
}  // namespace velmora::app
