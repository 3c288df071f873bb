#pragma once
// What the driving-school service's page tells of the service itself, beside what a step waits
// for: the sign-in gone (the page sent back to the sign-in, or the API answering 401), an error
// answer (5xx), a request left unanswered. The page's requests are watched from within the page
// (its fetch and XMLHttpRequest), since WebDriver shows no network traffic. Internal to the
// candidate-upload steps.

#include <optional>
#include <string>

#include "automation/waits.h"
#include "webdriver/webdriver.h"

namespace velmora::automation {

struct SchoolPage {
  std::string url;
  bool signed_out = false;        // at a sign-in page, or the API answered 401
  int error_status = 0;           // the first 5xx answer the page has had, else 0
  double unanswered_seconds = 0;  // the oldest request still waiting for its answer
};

// Installs the watch in the page when it is not there yet and reads it. Nothing, when the page
// gives no usable answer (a document being replaced, a scripted session).
std::optional<SchoolPage> read_school_page(webdriver::WebDriver& session);

// A Material select's inner trigger, else the select itself (attachment_type.cpp).
webdriver::Element select_trigger(webdriver::WebDriver& session, const webdriver::Element& select);
// The option is disabled (Material marks it aria-disabled).
bool option_disabled(webdriver::WebDriver& session, const webdriver::Element& option);

// The cause added to a step's message when the service answered with an error.
std::string service_error_cause(int http_status);

// The address is the driving-school service itself, not its sign-in.
bool inside_school_service(const std::string& url);

// wait_until_or_none whose every unsuccessful look also runs `check(false)`, and whose limit
// passing runs `check(true)` before it gives nothing: `check` raises what the service's state
// calls for.
template <class Condition, class Check>
auto wait_watching(webdriver::WebDriver& session, Condition&& condition, double timeout_seconds,
                   double poll_interval_seconds, Check&& check)
    -> decltype(wait_until_or_none(session, condition, timeout_seconds, poll_interval_seconds)) {
  auto result = wait_until_or_none(
      session,
      [&](webdriver::WebDriver& page) {
        auto value = condition(page);
        if (!detail::yields(value)) check(false);
        return value;
      },
      timeout_seconds, poll_interval_seconds);
  if (!result) check(true);
  return result;
}

}  // namespace velmora::automation
