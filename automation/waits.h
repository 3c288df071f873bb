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
#include "text/fold.h"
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

// Run before every click, in one round trip: scrolls the element (arguments[0]) to the middle
// of the view and starts noting, in the page, whether the click that follows sets off a
// navigation (see CLICK_LEAVES_PAGE_SCRIPT).
inline constexpr const char* PREPARE_CLICK_SCRIPT = R"(
const element = arguments[0];
element.scrollIntoView({block: 'center', inline: 'center'});
const key = Symbol.for('velmora.click');
let seen = window[key];
if (!seen) {
  seen = window[key] = {};
  addEventListener('beforeunload', () => { seen.leaving = true; }, true);
  addEventListener('submit', event => { seen.submit = event; }, true);
  addEventListener('click', event => { seen.click = event; }, true);
}
Object.assign(seen, {armed: true, leaving: false, submit: null, click: null});)";

// After a click: whether it set off a navigation. The page is leaving or gone when the document
// noted by PREPARE_CLICK_SCRIPT is no longer there, when it has begun to unload, or when the
// click's own events, once dispatched and not cancelled, lead to a new page: a form sent, or a
// link followed to another document in this frame. The browser may start such a navigation
// only after the click command has returned; these events have happened by then.
inline constexpr const char* CLICK_LEAVES_PAGE_SCRIPT = R"(
const seen = window[Symbol.for('velmora.click')];
if (!seen || !seen.armed) return true;
seen.armed = false;
if (seen.leaving) return true;
if (seen.submit && !seen.submit.defaultPrevented) return true;
const click = seen.click;
if (!click || click.defaultPrevented) return false;
const link = click.composedPath().find(
    node => node instanceof Element && node.matches('a[href], area[href]'));
if (!link || link.hasAttribute('download')) return false;
const target = (link.getAttribute('target') || '').toLowerCase();
if (target && !['_self', '_top', '_parent'].includes(target)) return false;
const to = new URL(link.href, document.baseURI);
if (to.protocol === 'javascript:') return false;
return !(to.hash && to.href.split('#')[0] === location.href.split('#')[0]);)";

// Whether the click made after PREPARE_CLICK_SCRIPT sets off a navigation (one round trip).
// A document that went away while asked counts as left; so does an answer that is not a plain
// "no", since missing a navigation costs more than waiting for one.
bool click_leaves_page(webdriver::WebDriver& session);

// The displayed elements, in order. An element that went stale while asked is left out.
std::vector<webdriver::Element> visible(const std::vector<webdriver::Element>& elements);

// A text for comparison (see text/fold.h).
using text::fold_text;

// An XPath 1.0 string literal for any text: '…' or "…" when one quote kind is absent, else a
// concat() of pieces. Never breaks out of the expression.
std::string xpath_literal(const std::string& text);

}  // namespace velmora::automation
