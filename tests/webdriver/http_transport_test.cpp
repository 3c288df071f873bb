// The HTTP transport against canned driver replies on loopback: what goes on the wire and how
// every kind of reply is read.

#include "webdriver/http_transport.h"

#include <gtest/gtest.h>

#include <mutex>

#include "tests/support/test_server.h"
#include "webdriver/errors.h"
#include "webdriver/process.h"

namespace velmora::webdriver {
namespace {

using nlohmann::json;

// One instantiation per error class gives plain function pointers of one signature, so a table row
// can name the class it expects as `&is<TimeoutError>`. The cast is done on a pointer because a
// failed pointer cast yields null, where a reference cast would throw. A class derived from `E`
// matches too.
template <class E>
bool is(const WebDriverError& e) {
  return dynamic_cast<const E*>(&e) != nullptr;
}

// Each row goes straight into `parse_reply`, with no server involved. The status alone doesn't
// decide the outcome: 200 with a `value` member gives that value, while 200 with an empty body,
// with HTML or with JSON lacking `value` must throw.
TEST(HttpReply, MapsStatusAndBodyToValueOrErrorKind) {
  const struct {
    int status;
    std::string body;
    bool (*kind)(const WebDriverError&);  // null: a value is expected
    // Rows that expect an error carry null here only to fill the field, since the loop never reads
    // it for them. In the first row null is the real expected value.
    json value;
  } cases[] = {
      {200, R"({"value":null})", nullptr, nullptr},
      {200, R"({"value":{"a":[1,"β"]}})", nullptr, json::parse(R"({"a":[1,"β"]})")},
      // A script result may carry an "error" member of its own.
      {200, R"({"value":{"error":"mine","ok":false}})", nullptr,
       json::parse(R"({"error":"mine","ok":false})")},
      {404,
       R"({"value":{"error":"no such element","message":"no such element: x","stacktrace":""}})",
       &is<NoSuchElementError>, nullptr},
      {404, R"({"value":{"error":"stale element reference","message":"m"}})",
       &is<StaleElementReferenceError>, nullptr},
      {500, R"({"value":{"error":"script timeout","message":"m","data":{}}})", &is<TimeoutError>,
       nullptr},
      {500, R"({"value":{"error":"javascript error","message":"boom"}})", &is<JavascriptError>,
       nullptr},
      {400, R"({"value":{"error":"invalid argument","message":"m"}})", &is<InvalidArgumentError>,
       nullptr},
      {500, R"({"value":{"message":"no code"}})", &is<UnknownError>, nullptr},
      {403, "The request was rejected by the server", &is<UnknownError>, nullptr},
      {200, "<html>not json</html>", &is<UnknownError>, nullptr},
      {200, R"({"status":0})", &is<UnknownError>, nullptr},
      {200, "", &is<UnknownError>, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    if (c.kind == nullptr) {
      EXPECT_EQ(HttpTransport::parse_reply(c.status, c.body), c.value);
      continue;
    }
    // `EXPECT_THROW` needs its type at compile time, but here the class comes from the row, so the
    // error is caught by its base and handed to the row's check. An exception outside the
    // `WebDriverError` family isn't caught here and fails the test.
    try {
      HttpTransport::parse_reply(c.status, c.body);
      ADD_FAILURE() << "no error";
    } catch (const WebDriverError& e) {
      // `typeid` on a reference to a polymorphic object names the class actually thrown, so a
      // failure shows which kind arrived instead.
      EXPECT_TRUE(c.kind(e)) << typeid(e).name();
    }
  }
}

// Routes are computed without sending anything. The session id is an argument, so "s1" appears in
// each path but that of `new_session`, which has no session yet.
TEST(HttpRoute, AddressesEveryCommand) {
  const struct {
    // The second member is the element id and the third the attribute or property name. Both
    // become single path segments and must be percent-encoded: "e/1" turns into "e%2F1", as a bare
    // slash would split the id into two segments, and the space in "data-x y" turns into "%20".
    Request request;
    std::string method, path;
  } cases[] = {
      {{Command::new_session, "", "", {}}, "POST", "/session"},
      {{Command::delete_session, "", "", {}}, "DELETE", "/session/s1"},
      {{Command::set_timeouts, "", "", {}}, "POST", "/session/s1/timeouts"},
      {{Command::get_timeouts, "", "", {}}, "GET", "/session/s1/timeouts"},
      {{Command::navigate_to, "", "", {}}, "POST", "/session/s1/url"},
      {{Command::get_current_url, "", "", {}}, "GET", "/session/s1/url"},
      {{Command::find_element, "", "", {}}, "POST", "/session/s1/element"},
      {{Command::find_elements, "e.1", "", {}}, "POST", "/session/s1/element/e.1/elements"},
      {{Command::get_element_attribute, "e.1", "data-x y", {}},
       "GET",
       "/session/s1/element/e.1/attribute/data-x%20y"},
      {{Command::get_element_property, "e/1", "href", {}},
       "GET",
       "/session/s1/element/e%2F1/property/href"},
      {{Command::element_send_keys, "e", "", {}}, "POST", "/session/s1/element/e/value"},
      {{Command::execute_async_script, "", "", {}}, "POST", "/session/s1/execute/async"},
      {{Command::execute_cdp, "", "", {}}, "POST", "/session/s1/goog/cdp/execute"},
  };
  for (const auto& c : cases) {
    const auto route = HttpTransport::route(c.request, "s1");
    EXPECT_EQ(route.method, c.method);
    EXPECT_EQ(route.path, c.path);
  }
}

// A fake driver that records what reaches it.
class FakeDriver : public ::testing::Test {
 protected:
  struct Seen {
    std::string method, path, host, content_length, body;
  };
  // The later paths contain "abc", the id handed out by the reply to POST /session. A transport
  // that didn't take its id from that reply would ask for paths that have no handler here.
  void SetUp() override {
    server_.handle("POST", "/session", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_content(R"({"value":{"sessionId":"abc","capabilities":{"browserName":"chrome"}}})",
                      "application/json");
    });
    server_.handle(
        "POST", "/session/abc/element/e1/click",
        [this](const httplib::Request& req, httplib::Response& res) {
          // Recorded before the error reply is built, so the failed click still counts among the
          // requests the test inspects.
          record(req);
          res.status = 400;
          res.set_content(
              R"({"value":{"error":"element click intercepted","message":"element click intercepted: other element"}})",
              "application/json");
        });
    server_.handle("GET", "/session/abc/url",
                   [this](const httplib::Request& req, httplib::Response& res) {
                     record(req);
                     res.set_content(R"({"value":"http://127.0.0.1/α"})", "application/json");
                   });
    server_.handle("DELETE", "/session/abc",
                   [this](const httplib::Request& req, httplib::Response& res) {
                     record(req);
                     res.set_content(R"({"value":null})", "application/json");
                   });
    // This handler doesn't call `record`, so a status query leaves no entry in `seen_`.
    server_.handle("GET", "/status", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"value":{"ready":true}})", "application/json");
    });
  }
  void record(const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    seen_.push_back({req.method, req.path, req.get_header_value("Host"),
                     req.get_header_value("Content-Length"), req.body});
  }
  // Returns a copy made under the lock, so the test can walk through the entries without holding
  // the mutex.
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  test::TestServer server_;
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

TEST_F(FakeDriver, CarriesTheSessionAndSendsJsonBodies) {
  HttpTransport transport("127.0.0.1", server_.port());
  // No session exists yet, so there is no id to put into the path and the command has to fail with
  // the session error.
  EXPECT_THROW(transport.send({Command::get_current_url, "", "", {}}), InvalidSessionIdError);

  const json created =
      transport.send({Command::new_session, "", "", {{"capabilities", json::object()}}});
  // `send` returns the content of the reply's "value" member, so "capabilities" is found at the
  // top level.
  EXPECT_EQ(created["capabilities"]["browserName"], "chrome");
  EXPECT_EQ(transport.session_id(), "abc");
  EXPECT_EQ(transport.send({Command::get_current_url, "", "", {}}), "http://127.0.0.1/α");
  // `json()` is null rather than an empty object; the body check on the third recorded request
  // shows what it becomes on the wire.
  EXPECT_THROW(transport.send({Command::element_click, "e1", "", json()}),
               ElementClickInterceptedError);
  EXPECT_EQ(transport.status()["ready"], true);
  transport.send({Command::delete_session, "", "", {}});
  // Deleting the session must also clear the stored id.
  EXPECT_EQ(transport.session_id(), "");

  const auto all = seen();
  // Four entries in the order new session, current URL, click, delete; the status query isn't
  // among them. This is an assertion that stops the test, because the lines below index up to
  // `all[3]`.
  ASSERT_EQ(all.size(), 4u);
  const std::string host = "127.0.0.1:" + std::to_string(server_.port());
  for (const auto& s : all) EXPECT_EQ(s.host, host) << s.path;
  EXPECT_EQ(json::parse(all[0].body), json::parse(R"({"capabilities":{}})"));
  // The header is kept as text, hence the conversion of the body's byte count.
  EXPECT_EQ(all[0].content_length, std::to_string(all[0].body.size()));
  // A POST without parameters still carries an empty JSON object, never an empty body.
  EXPECT_EQ(all[2].path, "/session/abc/element/e1/click");
  EXPECT_EQ(all[2].body, "{}");
  EXPECT_EQ(all[2].content_length, "2");
  EXPECT_EQ(all[3].method, "DELETE");
}

TEST(HttpTransportFailure, NoDriverListeningIsAnUnknownErrorNamingTheAddress) {
  const int port = free_loopback_port();  // nothing listens there
  HttpTransport transport("127.0.0.1", port);
  try {
    transport.send({Command::new_session, "", "", {{"capabilities", json::object()}}});
    ADD_FAILURE() << "no error";
  } catch (const UnknownError& e) {
    // The message must hold host and port together, so that a reader of the error can tell which
    // driver address was tried.
    EXPECT_NE(std::string(e.what()).find("127.0.0.1:" + std::to_string(port)), std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace velmora::webdriver
