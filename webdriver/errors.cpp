#include "webdriver/errors.h"

#include <string_view>

namespace velmora::webdriver {

namespace {

// Some messages already begin with the code ("no such element: Unable to …").
std::string describe(const std::string& code, const std::string& message) {
  if (message.empty()) return code;
  if (message.compare(0, code.size(), code) == 0 && message.size() > code.size() &&
      message[code.size()] == ':') {
    return message;
  }
  return code + ": " + message;
}

}  // namespace

WebDriverError::WebDriverError(std::string code, const std::string& message)
    : std::runtime_error(describe(code, message)), code_(std::move(code)) {}

void throw_protocol_error(const std::string& code, const std::string& message) {
  const std::string_view c = code;
  if (c == "no such element") throw NoSuchElementError(code, message);
  if (c == "stale element reference") throw StaleElementReferenceError(code, message);
  if (c == "element click intercepted") throw ElementClickInterceptedError(code, message);
  if (c == "element not interactable") throw ElementNotInteractableError(code, message);
  if (c == "timeout" || c == "script timeout") throw TimeoutError(code, message);
  if (c == "invalid argument") throw InvalidArgumentError(code, message);
  if (c == "invalid selector") throw InvalidSelectorError(code, message);
  if (c == "javascript error") throw JavascriptError(code, message);
  if (c == "session not created") throw SessionNotCreatedError(code, message);
  if (c == "invalid session id") throw InvalidSessionIdError(code, message);
  if (c == "no such window") throw NoSuchWindowError(code, message);
  if (c == "unexpected alert open") throw UnexpectedAlertOpenError(code, message);
  if (c == "unknown command" || c == "unknown method") throw UnknownCommandError(code, message);
  // The one exception to going by the code alone: chromedriver answers a command on an element
  // whose document is being replaced (a navigation under way) with "unknown error" and
  // DevTools' own words, where the protocol means a stale element reference.
  if (c == "unknown error" &&
      message.find("Node with given id does not belong to the document") != std::string::npos)
    throw StaleElementReferenceError("stale element reference", message);
  throw UnknownError(code, message);
}

}  // namespace velmora::webdriver
