#pragma once
// The WebDriver error family: one type per protocol error, all under WebDriverError, chosen
// from the protocol's "error" string (never from its message).

#include <stdexcept>
#include <string>

namespace velmora::webdriver {

class WebDriverError : public std::runtime_error {
 public:
  // `code` is the protocol's error string ("no such element"); `message` the server's text,
  // kept for diagnosis.
  WebDriverError(std::string code, const std::string& message);
  const std::string& code() const noexcept { return code_; }

 private:
  std::string code_;
};

#define VELMORA_WEBDRIVER_ERROR(Name)     \
  class Name : public WebDriverError {    \
   public:                                \
    using WebDriverError::WebDriverError; \
  };

VELMORA_WEBDRIVER_ERROR(NoSuchElementError)
VELMORA_WEBDRIVER_ERROR(StaleElementReferenceError)
VELMORA_WEBDRIVER_ERROR(ElementClickInterceptedError)
VELMORA_WEBDRIVER_ERROR(ElementNotInteractableError)
// The browser's page-load and script limits ("timeout", "script timeout") and our own waits.
VELMORA_WEBDRIVER_ERROR(TimeoutError)
VELMORA_WEBDRIVER_ERROR(InvalidArgumentError)
VELMORA_WEBDRIVER_ERROR(InvalidSelectorError)
VELMORA_WEBDRIVER_ERROR(JavascriptError)
VELMORA_WEBDRIVER_ERROR(SessionNotCreatedError)
VELMORA_WEBDRIVER_ERROR(InvalidSessionIdError)
VELMORA_WEBDRIVER_ERROR(NoSuchWindowError)
VELMORA_WEBDRIVER_ERROR(UnexpectedAlertOpenError)
VELMORA_WEBDRIVER_ERROR(UnknownCommandError)
// Everything else, including "unknown error" and failures of the transport itself
// (connection refused, a reply that is not JSON, a reply that never comes).
VELMORA_WEBDRIVER_ERROR(UnknownError)

#undef VELMORA_WEBDRIVER_ERROR

// The connection to the browser is gone: the browser or its driver exited, closed the pipe or
// the socket, or sent something the stream cannot be read past. Every waiting command fails at
// once with it, and so does every later one. An UnknownError, so that code which catches that
// for a lost browser holds.
class ConnectionLostError : public UnknownError {
 public:
  explicit ConnectionLostError(const std::string& message)
      : UnknownError("unknown error", message) {}
};

// A browser or its driver could not be found or started. Not a protocol error, so not a
// WebDriverError: its text is one finished Greek sentence (for example naming the Debian
// package to install), shown to the user unchanged.
class BrowserStartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws the error type that matches the protocol's `code`.
[[noreturn]] void throw_protocol_error(const std::string& code, const std::string& message);

}  // namespace velmora::webdriver
