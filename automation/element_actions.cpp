// The waits and clicks every page step is built from.

#include <optional>

#include "automation/kalvor_automation.h"
#include "automation/waits.h"

namespace velmora::automation {

using webdriver::By;
using webdriver::Element;
using webdriver::WebDriver;

std::string KalvorAutomation::action_xpath(const std::string& text) {
  const std::string literal = xpath_literal(text);
  return "//*[self::button or self::a or (self::input and (@type='submit' or "
         "@type='button'))][normalize-space(.)=" +
         literal + " or normalize-space(@value)=" + literal + "]";
}

Element KalvorAutomation::wait_unique(WebDriver& driver, By by, const std::string& selector,
                                      const std::string& description,
                                      std::optional<double> timeout_seconds, bool visible_only) {
  std::size_t last_count = 0;
  // Tells our own timeout apart from a timeout that the lookup itself raised (the browser's
  // page-load limit). Only that error counts: any other one either ends the wait itself or,
  // like "no such element", is taken by the wait as "not yet" and must not change the message
  // a later timeout gives.
  bool lookup_timed_out = false;
  try {
    return wait_until(
        driver,
        [&](WebDriver& session) -> std::optional<Element> {
          try {
            std::vector<Element> found = session.find_elements(by, selector);
            if (visible_only) found = visible(found);
            last_count = found.size();
            if (found.size() == 1) return found.front();
            return std::nullopt;
          } catch (const webdriver::TimeoutError&) {
            lookup_timed_out = true;
            throw;
          }
        },
        timeout_seconds.value_or(settings.default_timeout_seconds), settings.poll_interval_seconds);
  } catch (const webdriver::TimeoutError&) {
    if (lookup_timed_out) throw;
    const std::string reason = last_count > 1
                                   ? "βρέθηκαν " + std::to_string(last_count) + " αντί για ένα"
                                   : std::string("δεν βρέθηκε");
    throw AutomationError("Το στοιχείο «" + description + "» " + reason + ".");
  }
}

void KalvorAutomation::click(WebDriver& driver, const Element& element, bool starts_download) {
  const nlohmann::json args = nlohmann::json::array({element.to_json()});
  driver.execute_script(PREPARE_CLICK_SCRIPT, args);
  try {
    if (starts_download)
      driver.element_click_without_page_wait(element.id());
    else
      driver.element_click(element.id());
    return;
  } catch (const webdriver::ElementClickInterceptedError&) {
  } catch (const webdriver::ElementNotInteractableError&) {
  }
  // An overlay or the element's own styling refused the pointer: click within the page.
  driver.execute_script("arguments[0].click();", args);
}

void KalvorAutomation::click_action(WebDriver& driver, const std::string& text,
                                    std::optional<double> timeout_seconds, bool starts_download) {
  constexpr int attempts = 3;
  for (int attempt = 1;; ++attempt) {
    const Element action = wait_unique(driver, By::xpath, action_xpath(text), text, timeout_seconds,
                                       /*visible_only=*/true);
    try {
      click(driver, action, starts_download);
      return;
    } catch (const webdriver::StaleElementReferenceError&) {
      if (attempt == attempts)
        throw AutomationError("Το κουμπί «" + text + "» ανανεωνόταν συνεχώς από τη σελίδα.");
    }
  }
}

void KalvorAutomation::dismiss_cookie_notice(WebDriver& driver) {
  const std::vector<Element> notices =
      visible(driver.find_elements(By::xpath, action_xpath("Ενημερώθηκα")));
  if (notices.size() == 1) click(driver, notices.front());
}

void KalvorAutomation::select_radio_by_label(WebDriver& driver, const std::string& label_text) {
  const Element label = wait_unique(
      driver, By::xpath, "//label[contains(normalize-space(.), " + xpath_literal(label_text) + ")]",
      label_text, settings.default_timeout_seconds, /*visible_only=*/true);

  const std::vector<Element> inside =
      driver.find_elements_from(label.id(), By::css, "input[type='radio']");
  std::optional<Element> radio;
  if (inside.size() == 1) {
    radio = inside.front();
  } else {
    const std::optional<std::string> target = driver.element_attribute(label.id(), "for");
    if (!target || target->empty())
      throw AutomationError("Δεν βρέθηκε το radio button «" + label_text + "».");
    radio = driver.find_element(By::id, *target);
  }

  if (driver.element_selected(radio->id())) return;
  // The label, not the radio: styled pages hide the native input behind it.
  click(driver, label);
  if (!driver.element_selected(radio->id()))
    throw AutomationError("Δεν επιλέχθηκε το «" + label_text + "».");
}

}  // namespace velmora::automation
