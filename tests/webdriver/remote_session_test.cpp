// What the session sends for each operation, seen through a recording transport: the locator
// translation, the Chromium-only DevTools command, timeouts, and the quit hook.

#include "webdriver/remote_session.h"

#include <gtest/gtest.h>

#include <deque>

namespace velmora::webdriver {
namespace {

using nlohmann::json;

// Each request is logged before a reply or failure is chosen, so a command that throws still
// counts as sent. The log is borrowed from the test and must outlive the transport.
class RecordingTransport : public Transport {
 public:
  std::vector<Request>* sent;
  std::deque<json> replies;
  bool fail_delete = false;

  explicit RecordingTransport(std::vector<Request>* log) : sent(log) {}
  json send(const Request& request) override {
    sent->push_back(request);
    // Checked ahead of the queue, so a failing delete consumes no queued reply.
    if (request.command == Command::delete_session && fail_delete) {
      throw UnknownError("unknown error", "driver gone");
    }
    // With nothing queued the answer is JSON null, so a test queues replies only where the result
    // matters.
    if (replies.empty()) return nullptr;
    json next = replies.front();
    replies.pop_front();
    // A queued object with a "throw" key stands for an error answer: {"throw": "session not
    // created"} surfaces as SessionNotCreatedError.
    if (next.is_object() && next.contains("throw")) throw_protocol_error(next["throw"], "");
    return next;
  }
};

// Member order matters: sent and hook_runs are declared before session, so they are destroyed
// after it and stay valid for its transport and hook. The hook captures this, so a Fixture must
// stay where it was built.
struct Fixture {
  std::vector<Request> sent;
  int hook_runs = 0;
  std::unique_ptr<RemoteSession> session;
  RecordingTransport* transport;

  explicit Fixture(const std::string& browser = "chrome", bool fail_delete = false) {
    auto t = std::make_unique<RecordingTransport>(&sent);
    t->fail_delete = fail_delete;
    // Taken before the move empties t. The session owns the transport from then on, and this
    // pointer only lets a test queue replies.
    transport = t.get();
    session = std::make_unique<RemoteSession>(std::move(t), json{{"browserName", browser}},
                                              [this] { ++hook_runs; });
  }
};

TEST(RemoteSession, TranslatesLocators) {
  // Ids travel as CSS attribute selectors. For "1:x" the leading digit becomes \31 plus a space
  // that ends the hex escape, and the colon gets a backslash, giving [id="\31 \:x"]. XPath gains
  // its dot only when from_element is true.
  const struct {
    By by;
    std::string selector;
    bool from_element;
    json expected;
  } cases[] = {
      {By::css, "a.b", false, {{"using", "css selector"}, {"value", "a.b"}}},
      {By::xpath, "//a", false, {{"using", "xpath"}, {"value", "//a"}}},
      {By::xpath, "//a", true, {{"using", "xpath"}, {"value", ".//a"}}},
      {By::id, "1:x", false, {{"using", "css selector"}, {"value", "[id=\"\\31 \\:x\"]"}}},
      {By::id, "q\"", true, {{"using", "css selector"}, {"value", "[id=\"q\\\"\"]"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RemoteSession::locator(c.by, c.selector, c.from_element), c.expected);
  }
}

TEST(RemoteSession, FindsFromAnElementThroughItsId) {
  Fixture f;
  // The reply is a list with one element reference, an object whose ELEMENT_KEY entry holds the
  // id.
  f.transport->replies.push_back(json::array({{{ELEMENT_KEY, "child"}}}));
  const Element parent(f.session.get(), "parent");
  const auto found = parent.find_elements(By::xpath, "//li");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].id(), "child");
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_EQ(f.sent[0].command, Command::find_elements);
  EXPECT_EQ(f.sent[0].element_id, "parent");
  // Without the dot, //li would search the whole document even though the request names a parent
  // element.
  EXPECT_EQ(f.sent[0].body["value"], ".//li");
}

TEST(RemoteSession, DevToolsOnlyForChromiumAndNothingSentOtherwise) {
  Fixture firefox("firefox");
  EXPECT_THROW(firefox.session->execute_cdp("Page.enable"), UnknownCommandError);
  // The refusal comes before the transport is reached, so the log stays empty.
  EXPECT_TRUE(firefox.sent.empty());

  Fixture chrome("chrome");
  chrome.transport->replies.push_back(json::object({{"ok", 1}}));
  EXPECT_EQ(chrome.session->execute_cdp("Page.setDownloadBehavior", {{"behavior", "allow"}}),
            json({{"ok", 1}}));
  ASSERT_EQ(chrome.sent.size(), 1u);
  EXPECT_EQ(chrome.sent[0].body,
            json::parse(R"({"cmd":"Page.setDownloadBehavior","params":{"behavior":"allow"}})"));
}

TEST(RemoteSession, TimeoutsSendOnlyWhatIsSetAndNullForNoScriptLimit) {
  Fixture f;
  Timeouts none;
  f.session->set_timeouts(none);
  EXPECT_TRUE(f.sent.empty());  // an empty body would be refused

  Timeouts t;
  t.page_load_ms = 60000;
  t.script_unlimited = true;
  t.script_ms = 5;  // ignored: the limit is none
  f.session->set_timeouts(t);
  ASSERT_EQ(f.sent.size(), 1u);
  // implicit was never set, so its key is absent, while an unlimited script timeout is an explicit
  // null.
  EXPECT_EQ(f.sent[0].body, json::parse(R"({"pageLoad":60000,"script":null})"));

  // Zero must come back as a set value, distinct from unset; null for script becomes an empty
  // script_ms with script_unlimited true.
  f.transport->replies.push_back(json::parse(R"({"implicit":0,"pageLoad":300000,"script":null})"));
  const Timeouts read = f.session->get_timeouts();
  EXPECT_EQ(read.implicit_ms, 0);
  EXPECT_EQ(read.page_load_ms, 300000);
  EXPECT_EQ(read.script_ms, std::nullopt);
  EXPECT_TRUE(read.script_unlimited);
}

TEST(RemoteSession, QuitDeletesThenRunsTheHookOnceEvenWhenDeleteFails) {
  // In the true round the transport throws on delete, yet quit() must return normally and still
  // run the hook.
  for (const bool fail_delete : {false, true}) {
    Fixture f("chrome", fail_delete);
    f.session->quit();
    f.session->quit();
    EXPECT_EQ(f.hook_runs, 1);
    ASSERT_EQ(f.sent.size(), 1u);
    EXPECT_EQ(f.sent[0].command, Command::delete_session);
    // After quit the call fails locally: the log still holds just the delete request.
    EXPECT_THROW(f.session->current_url(), InvalidSessionIdError);
    EXPECT_EQ(f.sent.size(), 1u);
    f.session.reset();  // the destructor does not quit again
    EXPECT_EQ(f.hook_runs, 1);
  }
}

TEST(RemoteSession, RefusedNewSessionRunsTheHookAndPassesTheError) {
  std::vector<Request> sent;
  auto t = std::make_unique<RecordingTransport>(&sent);
  t->replies.push_back(json{{"throw", "session not created"}});
  int hook_runs = 0;
  // The caller never receives a session here, so create itself has to run the hook before the
  // error leaves it.
  EXPECT_THROW(
      RemoteSession::create(std::move(t), {{"capabilities", json::object()}}, [&] { ++hook_runs; }),
      SessionNotCreatedError);
  EXPECT_EQ(hook_runs, 1);
}

TEST(RemoteSession, ReadsCapabilities) {
  std::vector<Request> sent;
  auto t = std::make_unique<RecordingTransport>(&sent);
  t->replies.push_back(json::parse(
      R"({"sessionId":"s","capabilities":{"browserName":"chrome","goog:processID":4242}})"));
  auto session = RemoteSession::create(std::move(t), {{"capabilities", json::object()}});
  EXPECT_EQ(session->browser_name(), "chrome");
  EXPECT_EQ(session->browser_process_id(), 4242);
}

}  // namespace
}  // namespace velmora::webdriver
