// The Marionette transport against a scripted peer on loopback: framing as TCP really delivers
// it (split, coalesced, multi-byte text), the W3C-to-Marionette translation, the error kinds,
// and a peer that misbehaves (silence, garbage, a closed socket).

#include "webdriver/marionette_transport.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "tests/firefox/fake_marionette.h"
#include "webdriver/errors.h"
#include "webdriver/process.h"

namespace velmora::webdriver {
namespace {

using nlohmann::json;
using testing::FakeMarionette;
using testing::FakePeer;
using testing::framed;
using testing::GREETING;
using namespace std::chrono_literals;

// The tests that run into a limit wait it out in full, so these values set how long they take. The
// silent-peer test must also see its failure within 5 s, which bounds how far reply_margin can
// grow.
MarionetteLimits short_limits() {
  MarionetteLimits limits;
  limits.connect = 2s;
  // Generous: the fake peer runs on a thread that a loaded machine may not schedule for a while.
  limits.reply_margin = 3s;
  limits.new_session = 2s;
  limits.quit = 2s;
  return limits;
}

// A reply is a four-element array of type 1, the command's id, the error and the result, behind
// its length in bytes. For example, reply(1, {{"value", "both"}}) gives
// 27:[1,1,null,{"value":"both"}]. The transport pairs replies with commands by the id, so a wrong
// one is skipped.
std::string reply(long long id, const json& result, const json& error = nullptr) {
  return framed(json::array({1, id, error, result}).dump());
}

// Needs no element and no parameters, so tests about the wire itself can send it without any
// setup.
Request current_url() { return {Command::get_current_url, {}, {}, json::object()}; }

// Letters and quotation marks here take two bytes each in UTF-8, so a length counted in characters
// would come out too small.
const std::string GREEK = "Ψηφιακή Βεβαίωση Εγγράφου «Αποθήκευση»";

// The script plays Firefox's side of one connection; expected is what send() must return for the
// first command.
struct DeliveryCase {
  const char* name;
  std::function<void(FakePeer&)> script;
  json expected;
};

// However the bytes arrive, the first command (id 1) gets its value.
TEST(MarionetteTransportTest, ReadsFramesHoweverTheyArrive) {
  const DeliveryCase cases[] = {
      {"whole frames",
       [](FakePeer& p) {
         p.greet();
         p.answer({{"value", "http://127.0.0.1/"}});
       },
       "http://127.0.0.1/"},
      {"greeting and reply coalesced in one segment",
       [](FakePeer& p) {
         // The reply is sent before the command exists, so the transport must keep the bytes that
         // follow the greeting for its first send(). Reading the request afterwards keeps the peer
         // from leaving before that command arrives.
         p.write(framed(GREETING) + reply(1, {{"value", "both"}}));
         p.read_request();
       },
       "both"},
      {"split byte by byte",
       [](FakePeer& p) {
         p.greet();
         p.read_request();
         // The pause makes it likely that each byte arrives in a read of its own, so even the
         // length prefix comes in pieces.
         for (char c : reply(1, {{"value", "slow"}})) {
           p.write(std::string(1, c));
           std::this_thread::sleep_for(1ms);
         }
       },
       "slow"},
      {"Greek text: the prefix counts UTF-8 bytes",
       [](FakePeer& p) {
         p.greet();
         const auto request = p.read_request();
         // Split inside a two-byte character, too.
         const std::string bytes = reply((*request)[1], {{"value", GREEK}});
         p.write(bytes.substr(0, 9));
         std::this_thread::sleep_for(5ms);
         p.write(bytes.substr(9));
       },
       GREEK},
      {"a late reply to an abandoned command and an unknown message are skipped",
       [](FakePeer& p) {
         p.greet();
         p.read_request();
         // One write carries three whole frames. Id 77 was never sent and the event is an object,
         // not a reply array, so the transport must read past both to reach id 1.
         p.write(reply(77, {{"value", "stale"}}) + framed(R"({"event":"x"})") +
                 reply(1, {{"value", "fresh"}}));
       },
       "fresh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMarionette server(c.script);
    // The fake peer must exist first, because its port is needed here and the constructor already
    // reads the greeting.
    MarionetteTransport transport(server.port(), short_limits());
    EXPECT_EQ(transport.send(current_url()), c.expected);
    EXPECT_EQ(server.finish(), "");
  }
}

// Each row checks both directions: request must reach the peer as marionette_command with
// marionette_params, and marionette_result must come back from send() as w3c_value.
struct TranslationCase {
  const char* name;
  Request request;
  const char* marionette_command;
  json marionette_params;
  json marionette_result;
  json w3c_value;
};

TEST(MarionetteTransportTest, TranslatesCommandsAndResultShapes) {
  // The long key is the fixed name by which the WebDriver standard marks a JSON object as an
  // element reference; "e-1" is the element's id.
  const json ref = {{"element-6066-11e4-a52e-4f735466cecf", "e-1"}};
  // Results come in two shapes, bare or wrapped in "value", and the command decides which applies.
  // The shape alone cannot tell, as the script row shows: {"value":{"value":1}} must lose one
  // layer and keep the other.
  const TranslationCase cases[] = {
      {"new session: W3C capabilities become the flat object Marionette reads",
       {Command::new_session,
        {},
        {},
        {{"capabilities",
          {{"alwaysMatch", {{"browserName", "firefox"}, {"strictFileInteractability", false}}},
           {"firstMatch", json::array({{{"pageLoadStrategy", "normal"}}})}}}}},
       "WebDriver:NewSession",
       {{"browserName", "firefox"},
        {"strictFileInteractability", false},
        {"pageLoadStrategy", "normal"}},
       {{"sessionId", "s-1"}, {"capabilities", {{"browserName", "firefox"}}}},
       {{"sessionId", "s-1"}, {"capabilities", {{"browserName", "firefox"}}}}},
      {"find elements from an element: the id goes as \"element\"; the array comes back bare",
       {Command::find_elements, "e-0", {}, {{"using", "xpath"}, {"value", ".//p"}}},
       "WebDriver:FindElements",
       {{"using", "xpath"}, {"value", ".//p"}, {"element", "e-0"}},
       json::array({ref}),
       json::array({ref})},
      {"find element: the value is the reference",
       {Command::find_element, {}, {}, {{"using", "css selector"}, {"value", "#a"}}},
       "WebDriver:FindElement",
       {{"using", "css selector"}, {"value", "#a"}},
       {{"value", ref}},
       ref},
      {"attribute: element id and name; an absent attribute is null",
       {Command::get_element_attribute, "e-1", "for", json::object()},
       "WebDriver:GetElementAttribute",
       {{"id", "e-1"}, {"name", "for"}},
       {{"value", nullptr}},
       nullptr},
      {"send keys: Greek text as \"text\"",
       {Command::element_send_keys, "e-1", {}, {{"text", GREEK}}},
       "WebDriver:ElementSendKeys",
       {{"id", "e-1"}, {"text", GREEK}},
       {{"value", nullptr}},
       nullptr},
      {"get timeouts comes back bare",
       {Command::get_timeouts, {}, {}, json::object()},
       "WebDriver:GetTimeouts",
       json::object(),
       {{"implicit", 0}, {"pageLoad", 60000}, {"script", nullptr}},
       {{"implicit", 0}, {"pageLoad", 60000}, {"script", nullptr}}},
      {"a script result that is itself an object with \"value\" is unwrapped once",
       {Command::execute_script, {}, {}, {{"script", "return {value: 1}"}}},
       "WebDriver:ExecuteScript",
       {{"script", "return {value: 1}"}, {"args", json::array()}},
       {{"value", {{"value", 1}}}},
       {{"value", 1}}},
      {"delete session is Marionette:Quit",
       {Command::delete_session, {}, {}, json::object()},
       "Marionette:Quit",
       json::object(),
       {{"cause", "shutdown"}, {"forced", false}, {"in_app", true}},
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled by the peer's script and read only after finish(). It is declared before the server
    // so that it outlives the script that writes to it.
    json seen;
    FakeMarionette server([&](FakePeer& p) {
      p.greet();
      seen = p.answer(c.marionette_result);
    });
    MarionetteTransport transport(server.port(), short_limits());
    EXPECT_EQ(transport.send(c.request), c.w3c_value);
    EXPECT_EQ(server.finish(), "");
    ASSERT_TRUE(seen.is_array());
    // A command is an array too: type 0, id, name, parameters. Type 0 sets it apart from a reply,
    // which has type 1.
    EXPECT_EQ(seen[0], 0);
    EXPECT_EQ(seen[2], c.marionette_command);
    EXPECT_EQ(seen[3], c.marionette_params);
    // Only the delete session row may set this; an ordinary reply must not pass for an
    // acknowledged quit.
    EXPECT_EQ(transport.quit_acknowledged(), c.request.command == Command::delete_session);
  }
}

// Turns an exception type into a yes-or-no check that a table can hold. The handler also takes
// classes derived from Error, so true means that kind or a narrower one. Another exception, or
// none, gives false.
template <typename Error>
bool thrown_as(const std::function<void()>& action) {
  try {
    action();
  } catch (const Error&) {
    return true;
  } catch (...) {
    return false;
  }
  return false;
}

struct ErrorCase {
  const char* code;
  std::function<bool(const std::function<void()>&)> is_expected_kind;
};

// The kind follows the protocol's error name, never its message.
TEST(MarionetteTransportTest, ErrorRepliesRaiseTheirKind) {
  const ErrorCase cases[] = {
      {"no such element", thrown_as<NoSuchElementError>},
      {"stale element reference", thrown_as<StaleElementReferenceError>},
      {"element click intercepted", thrown_as<ElementClickInterceptedError>},
      {"element not interactable", thrown_as<ElementNotInteractableError>},
      {"timeout", thrown_as<TimeoutError>},
      {"script timeout", thrown_as<TimeoutError>},
      {"javascript error", thrown_as<JavascriptError>},
      {"invalid session id", thrown_as<InvalidSessionIdError>},
      {"unexpected alert open", thrown_as<UnexpectedAlertOpenError>},
      {"unknown command", thrown_as<UnknownCommandError>},
      {"something Firefox adds one day", thrown_as<UnknownError>},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    FakeMarionette server([&](FakePeer& p) {
      p.greet();
      // The message names two other kinds on purpose: a transport that searched it would raise a
      // timeout or a missing element for the stale element row. The last row has a code the
      // transport does not know, which must fall back to UnknownError.
      p.answer(nullptr,
               {{"error", c.code}, {"message", "timeout: no such element"}, {"stacktrace", ""}});
    });
    MarionetteTransport transport(server.port(), short_limits());
    EXPECT_TRUE(c.is_expected_kind([&] { transport.send(current_url()); }));
    server.finish();
  }
}

// A timeout costs one command, not the connection: the second send() must pass over the late
// answer to id 1 and return its own.
TEST(MarionetteTransportTest, ASilentPeerTimesOutAndALateReplyIsSkippedAfterwards) {
  FakeMarionette server([](FakePeer& p) {
    p.greet();
    p.read_request();  // id 1: never answered in time (Firefox drops unreadable messages)
    // Holding the answer to id 1 until the second command arrives ensures that the first send()
    // has already given up.
    const auto second = p.read_request();
    p.write(reply(1, {{"value", "late"}}) + reply((*second)[1], {{"value", "on time"}}));
  });
  MarionetteTransport transport(server.port(), short_limits());
  const auto started = std::chrono::steady_clock::now();
  try {
    transport.send(current_url());
    FAIL() << "a reply that never comes must fail";
  } catch (const UnknownError& e) {
    EXPECT_NE(std::string(e.what()).find("no reply"), std::string::npos) << e.what();
  }
  // Shows that the limits passed in are really used: the 3 s reply_margin has to run out before
  // this bound.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(transport.send(current_url()), "on time");
  EXPECT_EQ(server.finish(), "");
}

// There is no expected value, since every row must end in the same way, with UnknownError on the
// first command and on the next.
struct BrokenPeerCase {
  const char* name;
  std::function<void(FakePeer&)> script;
};

// A peer that sends garbage or goes away: the command fails as an unknown error at once, and
// so does every later one (a garbled stream cannot be resynchronised).
TEST(MarionetteTransportTest, GarbageOrAClosedPeerFailsEveryCommandAfterwards) {
  const BrokenPeerCase cases[] = {
      {"a length prefix that is no number",
       [](FakePeer& p) {
         p.greet();
         p.read_request();
         p.write("12x:[1,1,null,null]");
       }},
      {"a frame that is not JSON",
       [](FakePeer& p) {
         p.greet();
         p.read_request();
         // The prefix is right, 8 for the eight bytes of [1,1,nul, so the frame is read whole and
         // only the JSON parser can reject it.
         p.write(framed("[1,1,nul"));
       }},
      {"an absurd length",
       [](FakePeer& p) {
         p.greet();
         p.read_request();
         // This length is beyond 32 bits, which end at 4294967295, and no body follows it.
         p.write("99999999999:");
       }},
      {"the peer closes the connection",
       [](FakePeer& p) {
         p.greet();
         p.read_request();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMarionette server(c.script);
    MarionetteTransport transport(server.port(), short_limits());
    EXPECT_THROW(transport.send(current_url()), UnknownError);
    server.finish();
    // The peer has finished by now, so the transport must report the failure without any further
    // reply.
    EXPECT_THROW(transport.send(current_url()), UnknownError);
  }
}

// Firefox serves one connection while a session exists: as long as ours is open, nobody else
// can drive the browser. The launcher reads this flag when the run ends. A stream that can no
// longer be read, or that Firefox closed, is a lost connection, as on the other wires.
TEST(MarionetteTransportTest, OurConnectionHoldsUntilEitherSideClosesIt) {
  // The two results are separate questions: held_after asks whether our socket is still open,
  // connection_lost whether the stream failed. A garbled reply gives true and true, a closed peer
  // false and true, and an orderly quit false and false.
  const struct {
    const char* name;
    std::function<void(FakePeer&)> script;
    Request request;
    bool held_after;
    bool connection_lost;
  } cases[] = {
      {"garbled reply: our socket stays open, so Firefox keeps our session",
       [](FakePeer& p) {
         p.greet();
         p.read_request();
         p.write(framed("[1,1,nul"));
         // Keeps the peer's end open. If the script returned here, the connection would close and
         // the row would no longer show a socket that outlasts a garbled reply.
         p.wait_closed();
       },
       current_url(), true, true},
      {"Firefox closed the connection",
       [](FakePeer& p) {
         p.greet();
         p.read_request();
       },
       current_url(), false, true},
      {"quit acknowledged",
       [](FakePeer& p) {
         p.greet();
         p.answer(json{{"cause", "shutdown"}});
       },
       {Command::delete_session, {}, {}, json::object()},
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMarionette server(c.script);
    auto transport = std::make_unique<MarionetteTransport>(server.port(), short_limits());
    // The flag is held apart from the transport because it is read again after the transport is
    // destroyed.
    const auto held = transport->connection_flag();
    EXPECT_TRUE(held->load());
    bool connection_lost = false;
    try {
      transport->send(c.request);
    } catch (const ConnectionLostError&) {
      // ConnectionLostError is a kind of UnknownError, so its handler has to come first or the
      // wider one would take it.
      connection_lost = true;
    } catch (const UnknownError&) {
    }
    EXPECT_EQ(connection_lost, c.connection_lost);
    EXPECT_EQ(held->load(), c.held_after);
    // Destroying the transport closes our socket, which must clear the flag in every row. It also
    // has to come before finish(), because the garbled row's script waits for that close.
    transport.reset();
    EXPECT_FALSE(held->load());
    server.finish();
  }
}

// The constructor itself must throw in all three cases, so no transport object ever exists for a
// peer that has not proved to be Marionette.
TEST(MarionetteTransportTest, RefusesPeersThatAreNotMarionette) {
  {
    // The frame is well formed and only its applicationType is wrong, so the content of the
    // greeting has to be checked.
    FakeMarionette server([](FakePeer& p) { p.write(framed(R"({"applicationType":"other"})")); });
    EXPECT_THROW(MarionetteTransport(server.port(), short_limits()), UnknownError);
  }
  {
    FakeMarionette server([](FakePeer& p) { p.wait_closed(); });  // no greeting at all
    MarionetteLimits limits = short_limits();
    // This case has to wait the limit out, so it is cut from 2 s to 300 ms. The script ends once
    // the failed constructor has closed the socket.
    limits.connect = 300ms;
    EXPECT_THROW(MarionetteTransport(server.port(), limits), UnknownError);
  }
  {
    // A port nobody listens on: bound, never listened to, and released.
    const int port = free_loopback_port();
    MarionetteLimits limits = short_limits();
    limits.connect = 300ms;
    EXPECT_THROW(MarionetteTransport(static_cast<std::uint16_t>(port), limits), UnknownError);
  }
}

TEST(MarionetteTransportTest, DevToolsCommandsFailWithoutReachingFirefox) {
  json next;
  FakeMarionette server([&](FakePeer& p) {
    p.greet();
    // The peer answers a single request. Had the DevTools command been sent, it would have taken
    // this answer and its name would be in next.
    next = p.answer({{"value", "ok"}});
  });
  MarionetteTransport transport(server.port(), short_limits());
  EXPECT_THROW(transport.send({Command::execute_cdp, {}, {}, {{"cmd", "Page.enable"}}}),
               UnknownCommandError);
  // The refusal must leave the connection usable for the next command.
  EXPECT_EQ(transport.send(current_url()), "ok");
  server.finish();
  EXPECT_EQ(next[2], "WebDriver:GetCurrentURL");  // the first thing Firefox ever saw
}

TEST(MarionetteTransportTest, FrameLengthCountsBytes) {
  const std::string framed_text =
      MarionetteTransport::frame(json::array({0, 1, "x", {{"t", "Ά"}}}));
  EXPECT_EQ(framed_text, R"(20:[0,1,"x",{"t":"Ά"}])");
}

}  // namespace
}  // namespace velmora::webdriver
