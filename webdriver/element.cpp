/*
 * Turns each Element operation into a call on its session, passing the element's id along, and
 * builds an Element from a JSON reply that carries such an id.
 */
#include "webdriver/webdriver.h"

namespace velmora::webdriver {

std::vector<Element> Element::find_elements(By by, const std::string& selector) const {
  return session_->find_elements_from(id_, by, selector);
}
Element Element::find_element(By by, const std::string& selector) const {
  return session_->find_element_from(id_, by, selector);
}
std::optional<std::string> Element::attribute(const std::string& name) const {
  return session_->element_attribute(id_, name);
}
nlohmann::json Element::property(const std::string& name) const {
  return session_->element_property(id_, name);
}
std::string Element::text() const { return session_->element_text(id_); }
bool Element::is_displayed() const { return session_->element_displayed(id_); }
bool Element::is_enabled() const { return session_->element_enabled(id_); }
bool Element::is_selected() const { return session_->element_selected(id_); }
void Element::click() const { session_->element_click(id_); }
void Element::clear() const { session_->element_clear(id_); }
void Element::send_keys(const std::string& text) const { session_->element_send_keys(id_, text); }

std::optional<Element> WebDriver::as_element(const nlohmann::json& value) {
  // The order matters: operator[] on a const json is undefined for an absent key, so contains()
  // must pass first. A number, null, or an object whose ELEMENT_KEY holds 7 gives nullopt instead
  // of a throw from get below.
  if (!value.is_object() || !value.contains(ELEMENT_KEY) || !value[ELEMENT_KEY].is_string()) {
    return std::nullopt;
  }
  // Passes a plain this pointer, which hands over no ownership of the session.
  return Element(this, value[ELEMENT_KEY].get<std::string>());
}

}  // namespace velmora::webdriver
