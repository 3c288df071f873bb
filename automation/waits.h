#pragma once
// The one explicit wait of the system and the small helpers that stand by themselves.

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "automation/settings.h"
#include "webdriver/errors.h"
#include "webdriver/webdriver.h"

namespace velmora::automation {

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
concept has_empty = requires(const T& value) {
  { value.empty() } -> std::convertible_to<bool>;
};

// Whether a condition's value ends a wait: anything but false, nothing, an empty text, an
// empty list or an empty record.
template <class T>
bool yields(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value;
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    if (value.is_null()) return false;
    if (value.is_boolean()) return value.template get<bool>();
    if (value.is_string()) return !value.template get_ref<const std::string&>().empty();
    if (value.is_array() || value.is_object()) return !value.empty();
    return true;
  } else if constexpr (is_optional<T>::value) {
    return value.has_value() && yields(*value);
  } else if constexpr (std::is_pointer_v<T>) {
    return value != nullptr;
  } else if constexpr (has_empty<T>) {
    return !value.empty();
  } else {
    return true;
  }
}

template <class T>
decltype(auto) unwrap(T&& value) {
  if constexpr (is_optional<std::decay_t<T>>::value) {
    return std::move(*value);
  } else {
    return std::forward<T>(value);
  }
}

template <class T>
struct unwrapped {
  using type = T;
};
template <class T>
struct unwrapped<std::optional<T>> {
  using type = T;
};

}  // namespace detail

// Polls `condition(session)` until it yields a value and returns that value (an optional's
// content). Evaluated at once and at least once, also with a timeout of 0. "No such element"
// from the condition counts as not yet; every other error ends the wait unchanged. When the
// time is up raises webdriver::TimeoutError, the kind the browser uses for a slow page.
template <class Condition>
auto wait_until(webdriver::WebDriver& session, Condition&& condition, double timeout_seconds,
                double poll_interval_seconds = POLL_INTERVAL_SECONDS) ->
    typename detail::unwrapped<
        std::decay_t<std::invoke_result_t<Condition&, webdriver::WebDriver&>>>::type {
  using Clock = std::chrono::steady_clock;
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(std::max(0.0, timeout_seconds)));
  const auto interval = std::chrono::duration<double>(std::max(0.0, poll_interval_seconds));
  for (;;) {
    try {
      auto value = condition(session);
      if (detail::yields(value)) return detail::unwrap(std::move(value));
    } catch (const webdriver::NoSuchElementError&) {
      // not yet
    }
    if (Clock::now() >= deadline) {
      std::ostringstream text;
      text << "condition not met within " << timeout_seconds << " s";
      throw webdriver::TimeoutError("timeout", text.str());
    }
    std::this_thread::sleep_for(interval);
  }
}

// wait_until for a step that reports its own failure: the limit passing gives nullopt, while
// every error raised by the condition itself (the browser's own timeout included) passes through
// unchanged.
template <class Condition>
auto wait_until_or_none(webdriver::WebDriver& session, Condition&& condition,
                        double timeout_seconds,
                        double poll_interval_seconds = POLL_INTERVAL_SECONDS)
    -> std::optional<typename detail::unwrapped<
        std::decay_t<std::invoke_result_t<Condition&, webdriver::WebDriver&>>>::type> {
  bool raised_by_condition = false;
  try {
    return wait_until(
        session,
        [&](webdriver::WebDriver& page) {
          try {
            return condition(page);
          } catch (const webdriver::TimeoutError&) {
            raised_by_condition = true;
            throw;
          }
        },
        timeout_seconds, poll_interval_seconds);
  } catch (const webdriver::TimeoutError&) {
    if (raised_by_condition) throw;
    return std::nullopt;
  }
}

// The displayed elements, in order. An element that went stale while asked is left out.
std::vector<webdriver::Element> visible(const std::vector<webdriver::Element>& elements);

// A text for comparison: NFD, non-spacing marks dropped, full upper-case mapping, white-space
// runs (no-break space included) collapsed to one blank and trimmed.
std::string fold_text(const std::string& text);

// An XPath 1.0 string literal for any text: '…' or "…" when one quote kind is absent, else a
// concat() of pieces. Never breaks out of the expression.
std::string xpath_literal(const std::string& text);

}  // namespace velmora::automation
