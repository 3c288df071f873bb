/*
 * Checks how a driver's error code and message become a typed exception. The first two tests pass
 * them to throw_protocol_error and look at the dynamic type and code of what they catch. The last
 * one builds an exception directly and compares its what() text. The tests share no state and can
 * run in any order.
 */
#include "webdriver/errors.h"

#include <gtest/gtest.h>

#include <functional>

namespace velmora::webdriver {
namespace {

// The pointer form of dynamic_cast gives null on a mismatch instead of throwing. A class derived
// from E matches too, so this does not prove the exact type.
template <class E>
bool is(const WebDriverError& e) {
  return dynamic_cast<const E*>(&e) != nullptr;
}

TEST(ProtocolErrors, EachCodeHasItsOwnKind) {
  // Each instantiation of is has the same signature, so a plain function pointer lets a row name
  // its expected type.
  const struct {
    const char* code;
    bool (*kind)(const WebDriverError&);
  } cases[] = {
      {"no such element", &is<NoSuchElementError>},
      {"stale element reference", &is<StaleElementReferenceError>},
      {"element click intercepted", &is<ElementClickInterceptedError>},
      {"element not interactable", &is<ElementNotInteractableError>},
      {"timeout", &is<TimeoutError>},
      {"script timeout", &is<TimeoutError>},
      {"invalid argument", &is<InvalidArgumentError>},
      {"invalid selector", &is<InvalidSelectorError>},
      {"javascript error", &is<JavascriptError>},
      {"session not created", &is<SessionNotCreatedError>},
      {"invalid session id", &is<InvalidSessionIdError>},
      {"no such window", &is<NoSuchWindowError>},
      {"unexpected alert open", &is<UnexpectedAlertOpenError>},
      {"unknown command", &is<UnknownCommandError>},
      {"unknown error", &is<UnknownError>},
      {"no such shadow root", &is<UnknownError>},  // any other code: the general kind
      {"", &is<UnknownError>},
  };
  for (const auto& c : cases) {
    try {
      throw_protocol_error(c.code, "detail");
    } catch (const WebDriverError& e) {
      EXPECT_TRUE(c.kind(e)) << c.code << " gave " << typeid(e).name();
      // The code must survive even where kinds are shared: "script timeout" arrives as a
      // TimeoutError but still reports "script timeout".
      EXPECT_EQ(e.code(), c.code);
    }
  }
}

// chromedriver's answer for an element whose page is being replaced, as it came during a
// sign-in by hand: stale in all but name. Another unknown error stays unknown.
TEST(ProtocolErrors, ANodeThatLeftItsDocumentIsStale) {
  const std::string left =
      "unknown error: unhandled inspector error: {\"code\":-32000,\"message\":\"Node with given id "
      "does not belong to the document\"}\n  (Session info: chrome=156.0.8078.149)";
  try {
    throw_protocol_error("unknown error", left);
  } catch (const WebDriverError& e) {
    EXPECT_TRUE(is<StaleElementReferenceError>(e)) << typeid(e).name();
    // Here the code changes along with the type, so callers that compare codes see a stale element
    // too.
    EXPECT_EQ(e.code(), "stale element reference");
  }
  try {
    throw_protocol_error("unknown error", "unknown error: cannot determine loading status");
  } catch (const WebDriverError& e) {
    EXPECT_TRUE(is<UnknownError>(e)) << typeid(e).name();
  }
}

TEST(ProtocolErrors, KeepTheServersMessageOnce) {
  // A bare prefix match is not enough to drop the code: "timeouts are odd" starts with "timeout"
  // yet still gets "timeout: " in front. An empty message leaves the code alone, with no colon.
  const struct {
    std::string code, message, what;
  } cases[] = {
      {"no such element", "no such element: Unable to locate element",
       "no such element: Unable to locate element"},
      {"javascript error", "boom", "javascript error: boom"},
      {"timeout", "", "timeout"},
      {"timeout", "timeouts are odd", "timeout: timeouts are odd"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(TimeoutError(c.code, c.message).what(), c.what.c_str());
  }
}

}  // namespace
}  // namespace velmora::webdriver
