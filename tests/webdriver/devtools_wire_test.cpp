// The DevTools wire layer by layer against a scripted browser on a real pipe: the framing and
// the close of the pipe, the routing of replies and events by the connection, and the W3C
// adapter's answers to a browser that goes away in the middle of a command.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "credentials/secure_memory.h"
#include "webdriver/devtools_connection.h"
#include "webdriver/devtools_pipe.h"
#include "webdriver/devtools_transport.h"
#include "webdriver/errors.h"
#include "webdriver/remote_session.h"

namespace velmora::webdriver {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

credentials::SecretBytes bytes(const std::string& text) {
  return credentials::SecretBytes(text.begin(), text.end());
}

template <class Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = 20s) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// What a pipe reported, kept for the test thread.
struct Received {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> messages;
  std::vector<std::string> closes;

  DevToolsPipe::MessageHandler on_message() {
    return [this](std::string&& m) {
      std::lock_guard lock(mutex);
      messages.push_back(std::move(m));
      changed.notify_all();
    };
  }
  DevToolsPipe::CloseHandler on_close() {
    return [this](const std::string& reason) {
      std::lock_guard lock(mutex);
      closes.push_back(reason);
      changed.notify_all();
    };
  }
  bool wait(const std::function<bool()>& done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, done);
  }
  std::size_t close_count() {
    std::lock_guard lock(mutex);
    return closes.size();
  }
};

void write_raw(long long fd, const std::string& data) {
  ASSERT_EQ(::write(static_cast<int>(fd), data.data(), data.size()),
            static_cast<ssize_t>(data.size()));
}

// --- the pipe -------------------------------------------------------------------------------

TEST(DevToolsPipe, MessagesAreCutAtEachNulWhateverTheReadsBring) {
  PipePair pair = make_devtools_pipes();
  Received got;
  DevToolsPipe pipe(pair.ours, got.on_message(), got.on_close());
  // One message over three writes, two in one write, an empty one, Greek text.
  const std::string nul(1, '\0');
  write_raw(pair.browser_writes, "{\"a\":");
  write_raw(pair.browser_writes, "1");
  write_raw(pair.browser_writes, "}" + nul);
  write_raw(pair.browser_writes, "{\"b\":2}" + nul + "{\"c\":\"Παπαδόπουλος\"}" + nul);
  write_raw(pair.browser_writes, nul);
  // A message larger than any one read.
  const std::string large = "\"" + std::string(200000, 'x') + "\"";
  write_raw(pair.browser_writes, large.substr(0, 70000));
  write_raw(pair.browser_writes, large.substr(70000) + nul);
  ASSERT_TRUE(got.wait([&] { return got.messages.size() == 5; }));
  EXPECT_EQ(got.messages[0], "{\"a\":1}");
  EXPECT_EQ(got.messages[1], "{\"b\":2}");
  EXPECT_EQ(got.messages[2], "{\"c\":\"Παπαδόπουλος\"}");
  EXPECT_EQ(got.messages[3], "");
  EXPECT_EQ(got.messages[4], large);
  EXPECT_EQ(got.close_count(), 0U);
  pair.close_browser_ends();
}

TEST(DevToolsPipe, TheBrowsersCloseIsReportedOnceAndAHalfMessageDropped) {
  PipePair pair = make_devtools_pipes();
  Received got;
  DevToolsPipe pipe(pair.ours, got.on_message(), got.on_close());
  write_raw(pair.browser_writes, std::string("{\"last\":true}\0{\"cut", 19));
  pair.close_browser_ends();
  ASSERT_TRUE(got.wait([&] { return !got.closes.empty(); }));
  EXPECT_EQ(got.messages, std::vector<std::string>{"{\"last\":true}"});
  EXPECT_TRUE(pipe.closed());
  EXPECT_THROW(pipe.write(bytes("{}")), ConnectionLostError);
  pipe.close();
  EXPECT_EQ(got.closes.size(), 1U);
}

TEST(DevToolsPipe, AMessageBeyondTheLimitBreaksTheWire) {
  PipePair pair = make_devtools_pipes();
  Received got;
  DevToolsPipe pipe(pair.ours, got.on_message(), got.on_close(), /*max_message=*/1000);
  write_raw(pair.browser_writes, std::string(4000, 'x'));
  ASSERT_TRUE(got.wait([&] { return !got.closes.empty(); }));
  EXPECT_NE(got.closes[0].find("longer than 1000"), std::string::npos) << got.closes[0];
  EXPECT_TRUE(got.messages.empty());
  pair.close_browser_ends();
}

TEST(DevToolsPipe, CloseWhileWaitingForTheBrowserReturnsAtOnceAndReportsNothing) {
  PipePair pair = make_devtools_pipes();
  Received got;
  DevToolsPipe pipe(pair.ours, got.on_message(), got.on_close());
  const auto start = Clock::now();
  pipe.close();
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_TRUE(got.closes.empty());
  // Our command end is closed: the browser would read the end of its input.
  char byte = 0;
  EXPECT_EQ(::read(static_cast<int>(pair.browser_reads), &byte, 1), 0);
  pair.close_browser_ends();
}

// A browser that stops reading and goes while a long message is being written, at a different
// moment each round: the write fails as a lost connection, and the program (here: the test,
// with SIGPIPE at its default action) lives on.
TEST(DevToolsPipe, ABrowserGoneMidWriteIsALostConnectionNotTheEndOfTheProgram) {
  struct sigaction previous {};
  struct sigaction by_default {};
  by_default.sa_handler = SIG_DFL;
  sigemptyset(&by_default.sa_mask);
  ASSERT_EQ(::sigaction(SIGPIPE, &by_default, &previous), 0);
  const std::string payload = "\"" + std::string(8 * 1024 * 1024, 'k') + "\"";
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    PipePair pair = make_devtools_pipes();
    Received got;
    DevToolsPipe pipe(pair.ours, got.on_message(), got.on_close());
    std::thread browser([&, round] {
      std::vector<char> buffer(65536);
      std::size_t read = 0;
      const std::size_t before_death = static_cast<std::size_t>(round) * 300 * 1024 + 1;
      while (read < before_death) {
        const ssize_t n =
            ::read(static_cast<int>(pair.browser_reads), buffer.data(), buffer.size());
        if (n <= 0) break;
        read += static_cast<std::size_t>(n);
      }
      pair.close_browser_ends();
    });
    EXPECT_THROW(pipe.write(bytes(payload)), ConnectionLostError);
    browser.join();
    EXPECT_THROW(pipe.write(bytes("{}")), ConnectionLostError);
  }
  ::sigaction(SIGPIPE, &previous, nullptr);
}

// A browser that stops reading (hung) while a long command is written: closing our end still
// returns at once, and the write fails as a lost connection instead of holding the close.
TEST(DevToolsPipe, CloseDoesNotWaitForAWriteTheBrowserNeverReads) {
  PipePair pair = make_devtools_pipes();
  Received got;
  DevToolsPipe pipe(pair.ours, got.on_message(), got.on_close());
  std::atomic<bool> lost{false};
  std::thread writer([&] {
    try {
      pipe.write(bytes("\"" + std::string(4 * 1024 * 1024, 'w') + "\""));
    } catch (const ConnectionLostError&) {
      lost = true;
    }
  });
  // The pipe is full: the writer waits for the browser.
  ASSERT_TRUE(eventually([&] {
    int queued = 0;
    return ::ioctl(static_cast<int>(pair.browser_reads), FIONREAD, &queued) == 0 && queued >= 4096;
  }));
  const auto start = Clock::now();
  pipe.close_to_browser();
  writer.join();
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_TRUE(lost.load());
  pair.close_browser_ends();
}

// --- a scripted browser ---------------------------------------------------------------------

// The browser's side of a pipe: reads each command and answers as the test's script says,
// with any messages (replies, events) or none.
class ScriptedBrowser {
 public:
  using Script = std::function<std::vector<json>(const json& command)>;

  explicit ScriptedBrowser(Script script) : script_(std::move(script)) {
    pair_ = make_devtools_pipes();
    reader_ = std::thread([this] { serve(); });
  }
  ~ScriptedBrowser() {
    close();
    if (reader_.joinable()) reader_.join();
  }

  // Our ends, for the connection under test (taken once).
  PipeEnds take_ends() {
    PipeEnds ends = pair_.ours;
    pair_.ours = {};
    return ends;
  }
  // The browser goes: both of its ends close.
  void close() {
    std::lock_guard lock(mutex_);
    if (pair_.browser_writes >= 0) ::close(static_cast<int>(pair_.browser_writes));
    pair_.browser_writes = -1;
  }
  void send(const json& message) {
    std::lock_guard lock(mutex_);
    if (pair_.browser_writes < 0) return;
    const std::string text = message.dump() + std::string(1, '\0');
    [[maybe_unused]] const auto n =
        ::write(static_cast<int>(pair_.browser_writes), text.data(), text.size());
  }
  std::vector<json> commands() {
    std::lock_guard lock(mutex_);
    return commands_;
  }

  static json reply(const json& command, json result) {
    json r = {{"id", command["id"]}, {"result", std::move(result)}};
    if (command.contains("sessionId")) r["sessionId"] = command["sessionId"];
    return r;
  }
  static json error(const json& command, int code, const std::string& message) {
    return {{"id", command["id"]}, {"error", {{"code", code}, {"message", message}}}};
  }

 private:
  void serve() {
    std::string pending;
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(static_cast<int>(pair_.browser_reads), buffer, sizeof buffer);
      if (n <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(n));
      for (auto nul = pending.find('\0'); nul != std::string::npos; nul = pending.find('\0')) {
        const json command = json::parse(pending.substr(0, nul));
        pending.erase(0, nul + 1);
        {
          std::lock_guard lock(mutex_);
          commands_.push_back(command);
        }
        for (const json& message : script_(command)) {
          if (message.is_string() && message == "close") {
            close();
          } else {
            send(message);
          }
        }
      }
    }
    ::close(static_cast<int>(pair_.browser_reads));
    close();
  }

  Script script_;
  PipePair pair_;
  std::mutex mutex_;
  std::vector<json> commands_;
  std::thread reader_;
};

TEST(DevToolsConnection, RepliesReachTheirCallersAndEventsComeFirstInOrder) {
  std::vector<std::string> seen;
  std::mutex seen_mutex;
  ScriptedBrowser browser([](const json& c) -> std::vector<json> {
    const std::string method = c["method"];
    if (method == "Slow.call") return {};  // answered later, by the next one
    if (method == "Fast.call") {
      return {{{"method", "Page.one"}, {"params", {{"n", 1}}}, {"sessionId", "S"}},
              ScriptedBrowser::reply(c, {{"fast", true}}),
              {{"method", "Page.two"}, {"params", json::object()}},
              ScriptedBrowser::reply({{"id", c["id"].get<int>() - 1}}, {{"slow", true}})};
    }
    return {ScriptedBrowser::error(c, -32601, "'" + method + "' wasn't found")};
  });
  DevToolsConnection connection(browser.take_ends());
  connection.set_event_handler(
      [&](const std::string& method, const json& params, const std::string& session) {
        std::lock_guard lock(seen_mutex);
        seen.push_back(method + "/" + session + "/" + params.dump());
      });
  json slow;
  std::thread waiting([&] { slow = connection.call("Slow.call", json::object(), {}, 20s); });
  ASSERT_TRUE(eventually([&] { return browser.commands().size() == 1; }));
  const json fast = connection.call("Fast.call", {{"x", 1}}, "S", 20s);
  waiting.join();
  EXPECT_EQ(fast, (json{{"fast", true}}));
  EXPECT_EQ(slow, (json{{"slow", true}}));
  {
    std::lock_guard lock(seen_mutex);
    ASSERT_GE(seen.size(), 1U);
    EXPECT_EQ(seen[0], "Page.one/S/{\"n\":1}");
  }
  const auto commands = browser.commands();
  EXPECT_EQ(commands[1]["sessionId"], "S");
  EXPECT_FALSE(commands[0].contains("sessionId"));
  EXPECT_EQ(commands[1]["params"], (json{{"x", 1}}));
  try {
    connection.call("No.such", json::object(), {}, 20s);
    ADD_FAILURE() << "no error";
  } catch (const ProtocolError& e) {
    EXPECT_EQ(e.code(), METHOD_NOT_FOUND);
    EXPECT_EQ(e.method(), "No.such");
    EXPECT_NE(e.message().find("wasn't found"), std::string::npos);
  }
}

TEST(DevToolsConnection, AReplyThatNeverComesTimesOutAndTheNextCallStillWorks) {
  ScriptedBrowser browser([](const json& c) -> std::vector<json> {
    if (c["method"] == "Hang.call") return {};
    return {ScriptedBrowser::reply(c, {{"ok", true}})};
  });
  DevToolsConnection connection(browser.take_ends());
  EXPECT_THROW(connection.call("Hang.call", json::object(), {}, 200ms), TimeoutError);
  // The late reply to the first call would carry its id; it is not taken for this one.
  browser.send({{"id", 1}, {"result", {{"late", true}}}});
  EXPECT_EQ(connection.call("Ok.call", json::object(), {}, 20s), (json{{"ok", true}}));
}

// The browser goes while calls wait: every one of them fails at once, and so does every later
// one, each as a lost connection.
TEST(DevToolsConnection, ABrowserThatGoesFailsEveryWaitingCallAtOnce) {
  ScriptedBrowser browser([](const json&) -> std::vector<json> { return {}; });
  DevToolsConnection connection(browser.take_ends());
  std::atomic<int> lost{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 3; ++i) {
    callers.emplace_back([&] {
      try {
        connection.call("Never.answered", json::object(), {}, std::chrono::hours(1));
      } catch (const ConnectionLostError&) {
        ++lost;
      }
    });
  }
  ASSERT_TRUE(eventually([&] { return browser.commands().size() == 3; }));
  const auto start = Clock::now();
  browser.close();
  for (auto& t : callers) t.join();
  EXPECT_EQ(lost.load(), 3);
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_TRUE(connection.lost());
  EXPECT_THROW(connection.call("After.call", json::object(), {}, 20s), ConnectionLostError);
}

TEST(DevToolsConnection, AMessageThatIsNotJsonLosesTheConnection) {
  ScriptedBrowser browser([](const json&) -> std::vector<json> { return {}; });
  DevToolsConnection connection(browser.take_ends());
  std::thread waiting([&] {
    EXPECT_THROW(connection.call("Any.call", json::object(), {}, std::chrono::hours(1)),
                 ConnectionLostError);
  });
  ASSERT_TRUE(eventually([&] { return browser.commands().size() == 1; }));
  browser.send(json("not an object"));
  waiting.join();
  EXPECT_NE(connection.lost_reason().find("not JSON"), std::string::npos)
      << connection.lost_reason();
}

// --- the W3C adapter ------------------------------------------------------------------------

// A browser with one page that answers what a session start asks, and hands every other
// command to `rest`.
ScriptedBrowser::Script page_browser(std::function<std::vector<json>(const json&)> rest) {
  return [rest](const json& c) -> std::vector<json> {
    const std::string method = c["method"];
    if (method == "Target.getTargets") {
      return {ScriptedBrowser::reply(
          c, {{"targetInfos", json::array({{{"targetId", "T"}, {"type", "page"}}})}})};
    }
    if (method == "Target.attachToTarget") return {ScriptedBrowser::reply(c, {{"sessionId", "S"}})};
    if (method == "Page.getFrameTree") {
      return {ScriptedBrowser::reply(
          c, {{"frameTree", {{"frame", {{"id", "F"}, {"url", "about:blank"}}}}}})};
    }
    if (method == "Runtime.enable") {
      return {{{"method", "Runtime.executionContextCreated"},
               {"sessionId", "S"},
               {"params",
                {{"context", {{"id", 7}, {"auxData", {{"isDefault", true}, {"frameId", "F"}}}}}}}},
              ScriptedBrowser::reply(c, json::object())};
    }
    if (method == "Browser.getVersion") {
      return {ScriptedBrowser::reply(c, {{"product", "Chrome/156.0.1"}})};
    }
    if (method == "Page.enable") return {ScriptedBrowser::reply(c, json::object())};
    if (method == "Browser.close")
      return {ScriptedBrowser::reply(c, json::object()), json("close")};
    return rest(c);
  };
}

std::unique_ptr<RemoteSession> session_over(ScriptedBrowser& browser) {
  auto connection = std::make_shared<DevToolsConnection>(browser.take_ends());
  auto transport = std::make_unique<DevToolsTransport>(connection, "chrome", 4242);
  return RemoteSession::create(std::move(transport), {{"capabilities", json::object()}});
}

TEST(DevToolsTransport, ASessionSaysWhatTheDriversSay) {
  ScriptedBrowser browser(page_browser([](const json&) -> std::vector<json> { return {}; }));
  const auto session = session_over(browser);
  EXPECT_EQ(session->browser_name(), "chrome");
  EXPECT_EQ(session->capabilities()["browserVersion"], "156.0.1");
  EXPECT_EQ(session->browser_process_id(), 4242);
  EXPECT_EQ(session->capabilities()["pageLoadStrategy"], "normal");
  const Timeouts t = session->get_timeouts();
  EXPECT_EQ(t.implicit_ms, 0);
  EXPECT_EQ(t.page_load_ms, 300000);
  EXPECT_EQ(t.script_ms, 30000);
  // The page target was attached as a flat session, and the page's commands go to it.
  const auto commands = browser.commands();
  bool flat = false;
  for (const json& c : commands) {
    if (c["method"] == "Target.attachToTarget") flat = c["params"]["flatten"] == true;
  }
  EXPECT_TRUE(flat);
}

TEST(DevToolsTransport, TimeLimitsAreCheckedWholeBeforeAnyChanges) {
  ScriptedBrowser browser(page_browser([](const json&) -> std::vector<json> { return {}; }));
  const auto session = session_over(browser);
  auto& transport = session->transport();
  const struct {
    const char* name;
    json body;
  } refused[] = {
      {"negative", {{"implicit", -1}}},
      {"not a number", {{"pageLoad", "soon"}}},
      {"beyond 2^53 - 1", {{"script", 9007199254740992LL}}},
      {"unknown key after a good one", {{"implicit", 5}, {"later", 1}}},
      {"null page load", {{"pageLoad", nullptr}}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(transport.send({Command::set_timeouts, {}, {}, c.body}), InvalidArgumentError);
  }
  EXPECT_EQ(session->get_timeouts().implicit_ms, 0);
  transport.send({Command::set_timeouts, {}, {}, {{"script", nullptr}, {"implicit", 10}}});
  const Timeouts t = session->get_timeouts();
  EXPECT_TRUE(t.script_unlimited);
  EXPECT_EQ(t.implicit_ms, 10);
}

// The browser dies in the middle of a command: the command fails at once as a lost connection
// (an UnknownError, which the run turns into its "the browser closed" message), never waits for
// the reply margin, and so does the probe the run makes afterwards.
TEST(DevToolsTransport, ABrowserThatDiesMidCommandFailsItAtOnce) {
  ScriptedBrowser browser(page_browser([](const json& c) -> std::vector<json> {
    if (c["method"] == "Runtime.callFunctionOn") return {json("close")};
    return {ScriptedBrowser::reply(c, json::object())};
  }));
  const auto session = session_over(browser);
  const auto start = Clock::now();
  EXPECT_THROW(session->find_elements(By::css, "p"), ConnectionLostError);
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_THROW(session->current_url(), UnknownError);
}

// The window closed by the user, and a page that crashed, are said as the drivers say them.
TEST(DevToolsTransport, AClosedWindowIsNoSuchWindowAndACrashAnUnknownError) {
  const struct {
    const char* name;
    json event;
    bool no_such_window;
  } cases[] = {
      {"detached",
       {{"method", "Target.detachedFromTarget"}, {"params", {{"sessionId", "S"}}}},
       true},
      {"destroyed", {{"method", "Target.targetDestroyed"}, {"params", {{"targetId", "T"}}}}, true},
      {"crashed",
       {{"method", "Inspector.targetCrashed"}, {"params", json::object()}, {"sessionId", "S"}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedBrowser browser(page_browser([](const json& command) -> std::vector<json> {
      return {ScriptedBrowser::error(command, -32000, "Session with given id not found.")};
    }));
    const auto session = session_over(browser);
    browser.send(c.event);
    ASSERT_TRUE(eventually([&] {
      try {
        session->current_url();
        return false;
      } catch (const NoSuchWindowError&) {
        return c.no_such_window;
      } catch (const UnknownError& e) {
        return !c.no_such_window && std::string(e.what()).find("crash") != std::string::npos;
      }
    }));
  }
}

// A command that arrives while the page's document is being replaced waits for the new one, and
// runs there.
TEST(DevToolsTransport, ACommandDuringANavigationWaitsForTheNewDocument) {
  std::atomic<int> context_seen{0};
  auto event = [](const std::string& method, json params) {
    return json{{"method", method}, {"sessionId", "S"}, {"params", std::move(params)}};
  };
  ScriptedBrowser browser(page_browser([&](const json& c) -> std::vector<json> {
    if (c["method"] == "Runtime.callFunctionOn") {
      context_seen = c["params"]["executionContextId"].get<int>();
      return {ScriptedBrowser::reply(c, {{"result", {{"value", {{"ok", json::array()}}}}}})};
    }
    // A navigation begins; the event comes before the reply, so it has been seen once the
    // reply is in.
    if (c["method"] == "Test.beginNavigation") {
      return {event("Page.frameStartedLoading", {{"frameId", "F"}}),
              ScriptedBrowser::reply(c, json::object())};
    }
    return {ScriptedBrowser::reply(c, json::object())};
  }));
  const auto session = session_over(browser);
  // The old document's context is still there while the new one loads: a command that did not
  // wait would run in it.
  session->execute_cdp("Test.beginNavigation");
  std::thread finder([&] { session->find_elements(By::css, "p"); });
  browser.send(event("Runtime.executionContextDestroyed", {{"executionContextId", 7}}));
  browser.send(
      event("Runtime.executionContextCreated",
            {{"context", {{"id", 9}, {"auxData", {{"isDefault", true}, {"frameId", "F"}}}}}}));
  browser.send(event("Page.frameStoppedLoading", {{"frameId", "F"}}));
  finder.join();
  EXPECT_EQ(context_seen.load(), 9);
}

}  // namespace
}  // namespace velmora::webdriver
