// The DevTools pipe's Windows half over real anonymous pipes, the test playing the browser:
// framing whatever way the bytes arrive, the close reported once, writes that go out whole,
// and a close() that does not wait for a browser that never writes.
// clang-format off
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "webdriver/devtools_pipe.h"
#include "webdriver/errors.h"

namespace velmora::webdriver {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// Upper bound only: each wait ends as soon as what it waits for has happened.
constexpr auto PATIENCE = 60s;

HANDLE as_handle(long long value) {
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(value));
}
long long as_value(HANDLE h) { return static_cast<long long>(reinterpret_cast<std::intptr_t>(h)); }

bool valid(HANDLE h) {
  DWORD flags = 0;
  return GetHandleInformation(h, &flags) != 0;
}
bool inheritable(HANDLE h) {
  DWORD flags = 0;
  return GetHandleInformation(h, &flags) && (flags & HANDLE_FLAG_INHERIT) != 0;
}

credentials::SecretBytes bytes(const std::string& text) {
  return credentials::SecretBytes(text.begin(), text.end());
}

// What the pipe reported, for the test thread to wait on.
struct Heard {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> messages;
  std::vector<std::string> closes;

  bool wait_for(const std::function<bool()>& condition) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, PATIENCE, condition);
  }
};

class WindowsDevToolsPipe : public ::testing::Test {
 protected:
  void SetUp() override {
    HANDLE to_browser = nullptr;
    HANDLE from_browser = nullptr;
    ASSERT_TRUE(CreatePipe(&browser_reads, &to_browser, nullptr, 0));
    ASSERT_TRUE(CreatePipe(&from_browser, &browser_writes, nullptr, 0));
    ends.to_browser = as_value(to_browser);
    ends.from_browser = as_value(from_browser);
  }
  void TearDown() override {
    pipe.reset();
    if (browser_reads != nullptr) CloseHandle(browser_reads);
    if (browser_writes != nullptr) CloseHandle(browser_writes);
  }

  void start(std::size_t max_message = std::size_t{1} << 30) {
    pipe = std::make_unique<DevToolsPipe>(
        ends,
        [this](std::string&& message) {
          std::lock_guard lock(heard.mutex);
          heard.messages.push_back(std::move(message));
          heard.changed.notify_all();
        },
        [this](const std::string& reason) {
          std::lock_guard lock(heard.mutex);
          heard.closes.push_back(reason);
          heard.changed.notify_all();
        },
        max_message);
  }

  // As the browser: bytes onto the replies pipe.
  void browser_sends(const std::string& text) {
    DWORD written = 0;
    ASSERT_TRUE(
        WriteFile(browser_writes, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
    ASSERT_EQ(written, text.size());
  }
  // As the browser: everything on the commands pipe until it closes.
  std::string browser_reads_all() {
    std::string text;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(browser_reads, buffer, sizeof buffer, &n, nullptr)) text.append(buffer, n);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    return text;
  }
  bool messages_are(const std::vector<std::string>& expected) {
    return heard.wait_for([&] { return heard.messages.size() >= expected.size(); }) &&
           heard.messages == expected;
  }

  PipeEnds ends;
  HANDLE browser_reads = nullptr;
  HANDLE browser_writes = nullptr;
  Heard heard;
  std::unique_ptr<DevToolsPipe> pipe;
};

TEST_F(WindowsDevToolsPipe, MessagesAreFramedHoweverTheBytesArrive) {
  start();
  // One whole message and the start of the next in one write; the rest, and a third whole
  // message, only once the first has been read: the second is split across two reads.
  browser_sends("{\"a\":1}\0{\"b\""s);
  ASSERT_TRUE(heard.wait_for([&] { return !heard.messages.empty(); }));
  browser_sends(":2}\0{\"c\":\"Καλημέρα\"}\0"s);
  EXPECT_TRUE(messages_are({"{\"a\":1}", "{\"b\":2}", "{\"c\":\"Καλημέρα\"}"}));

  // Many in one write, more than one read takes.
  std::string many;
  std::vector<std::string> expected = heard.messages;
  for (int i = 0; i < 5000; ++i) {
    expected.push_back("{\"id\":" + std::to_string(i) + "}");
    many += expected.back() + std::string(1, '\0');
  }
  browser_sends(many);
  EXPECT_TRUE(messages_are(expected));
  std::lock_guard lock(heard.mutex);
  EXPECT_TRUE(heard.closes.empty());
}

TEST_F(WindowsDevToolsPipe, TheBrowsersCloseIsReportedOnceAndEndsWriting) {
  start();
  browser_sends("{\"last\":true}\0{\"unfinished\""s);
  CloseHandle(browser_writes);
  browser_writes = nullptr;
  ASSERT_TRUE(heard.wait_for([&] { return !heard.closes.empty(); }));
  EXPECT_TRUE(pipe->closed());
  EXPECT_THROW(pipe->write(bytes("{\"id\":1}")), ConnectionLostError);
  pipe->close();
  std::lock_guard lock(heard.mutex);
  EXPECT_EQ(heard.messages, std::vector<std::string>{"{\"last\":true}"});
  ASSERT_EQ(heard.closes.size(), 1u);
  EXPECT_NE(heard.closes[0].find("closed"), std::string::npos) << heard.closes[0];
}

TEST_F(WindowsDevToolsPipe, AMessageLongerThanTheLimitBreaksTheWire) {
  start(16);
  browser_sends(std::string(40, 'x'));
  ASSERT_TRUE(heard.wait_for([&] { return !heard.closes.empty(); }));
  std::lock_guard lock(heard.mutex);
  EXPECT_NE(heard.closes[0].find("longer than 16"), std::string::npos) << heard.closes[0];
  EXPECT_TRUE(heard.messages.empty());
}

// Each message goes out whole and NUL-ended, whichever thread writes it; closing our command
// end is what the browser sees as the end, while its replies are still read.
TEST_F(WindowsDevToolsPipe, WritesFromSeveralThreadsArriveWholeAndTheCloseReachesTheBrowser) {
  start();
  std::string received;
  std::thread browser([&] { received = browser_reads_all(); });
  std::vector<std::thread> writers;
  constexpr int THREADS = 4;
  constexpr int EACH = 300;
  for (int t = 0; t < THREADS; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < EACH; ++i) {
        pipe->write(bytes("{\"thread\":" + std::to_string(t) + ",\"n\":" + std::to_string(i) +
                          ",\"pad\":\"" + std::string(200, 'p') + "\"}"));
      }
    });
  }
  for (auto& w : writers) w.join();
  pipe->close_to_browser();
  browser.join();
  EXPECT_THROW(pipe->write(bytes("{}")), ConnectionLostError);

  std::vector<int> next(THREADS, 0);
  std::size_t start_at = 0;
  int count = 0;
  for (std::size_t nul = received.find('\0'); nul != std::string::npos;
       nul = received.find('\0', start_at)) {
    const std::string message = received.substr(start_at, nul - start_at);
    start_at = nul + 1;
    const int t = message[10] - '0';
    ASSERT_GE(t, 0);
    ASSERT_LT(t, THREADS);
    EXPECT_EQ(message, "{\"thread\":" + std::to_string(t) + ",\"n\":" + std::to_string(next[t]) +
                           ",\"pad\":\"" + std::string(200, 'p') + "\"}");
    ++next[t];
    ++count;
  }
  EXPECT_EQ(start_at, received.size()) << "a message without its NUL";
  EXPECT_EQ(count, THREADS * EACH);

  browser_sends("{\"after\":1}\0"s);
  EXPECT_TRUE(messages_are({"{\"after\":1}"}));
}

TEST_F(WindowsDevToolsPipe, AWriteToABrowserThatStoppedReadingFails) {
  start();
  CloseHandle(browser_reads);
  browser_reads = nullptr;
  EXPECT_THROW(pipe->write(bytes("{\"id\":1}")), ConnectionLostError);
  EXPECT_THROW(pipe->write(bytes("{\"id\":2}")), ConnectionLostError);
}

// The browser keeps its end open and writes nothing: the reader waits in a read that only
// close() can end, and close() must not wait for the browser.
TEST_F(WindowsDevToolsPipe, CloseReturnsPromptlyWhileAReadIsPending) {
  start();
  browser_sends("{\"first\":1}\0"s);
  ASSERT_TRUE(messages_are({"{\"first\":1}"}));
  // On a thread of its own, so that a close() that waits for the browser fails the test
  // instead of hanging it (the pipe is then left to the stuck thread).
  auto returned = std::make_shared<std::promise<void>>();
  std::thread closing([p = pipe.get(), returned] {
    p->close();
    returned->set_value();
  });
  if (returned->get_future().wait_for(20s) != std::future_status::ready) {
    closing.detach();
    pipe.release();
    FAIL() << "close() waited for a browser that writes nothing";
  }
  closing.join();
  EXPECT_TRUE(pipe->closed());
  EXPECT_THROW(pipe->write(bytes("{}")), ConnectionLostError);
  // Our command end is closed too, and close() itself reports nothing.
  EXPECT_EQ(browser_reads_all(), "");
  std::lock_guard lock(heard.mutex);
  EXPECT_TRUE(heard.closes.empty());
}

TEST(WindowsDevToolsPipes, TheyAreMadeUninheritableAndConnectedBothWays) {
  PipePair pair = make_devtools_pipes();
  const HANDLE all[] = {as_handle(pair.ours.to_browser), as_handle(pair.ours.from_browser),
                        as_handle(pair.browser_reads), as_handle(pair.browser_writes)};
  for (const HANDLE h : all) {
    EXPECT_TRUE(valid(h));
    EXPECT_FALSE(inheritable(h)) << "only a start may make a browser end inheritable";
  }
  DWORD n = 0;
  char buffer[8] = {};
  ASSERT_TRUE(WriteFile(as_handle(pair.ours.to_browser), "cmd", 3, &n, nullptr));
  ASSERT_TRUE(ReadFile(as_handle(pair.browser_reads), buffer, 3, &n, nullptr));
  EXPECT_EQ(std::string(buffer, n), "cmd");
  ASSERT_TRUE(WriteFile(as_handle(pair.browser_writes), "evt", 3, &n, nullptr));
  ASSERT_TRUE(ReadFile(as_handle(pair.ours.from_browser), buffer, 3, &n, nullptr));
  EXPECT_EQ(std::string(buffer, n), "evt");

  pair.close_browser_ends();
  EXPECT_EQ(pair.browser_reads, -1);
  EXPECT_EQ(pair.browser_writes, -1);
  EXPECT_TRUE(valid(as_handle(pair.ours.to_browser)));
  // With the browser's ends gone, ours see the end of the pipe.
  EXPECT_FALSE(ReadFile(as_handle(pair.ours.from_browser), buffer, 3, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  pair.close_all();
  EXPECT_EQ(pair.ours.to_browser, -1);
  EXPECT_EQ(pair.ours.from_browser, -1);
  EXPECT_FALSE(valid(all[0]));
  EXPECT_FALSE(valid(all[1]));
}

}  // namespace
}  // namespace velmora::webdriver
