#include "automation/waits.h"

#include <stdexcept>

namespace velmora::automation {

std::vector<webdriver::Element> visible(const std::vector<webdriver::Element>& elements) {
  std::vector<webdriver::Element> shown;
  shown.reserve(elements.size());
  for (const webdriver::Element& element : elements) {
    try {
      if (element.session().element_displayed(element.id())) shown.push_back(element);
    } catch (const webdriver::StaleElementReferenceError&) {
      // Replaced by the page while we looked: not counted.
    }
  }
  return shown;
}

bool click_leaves_page(webdriver::WebDriver& session) {
  try {
    const nlohmann::json leaves = session.execute_script(CLICK_LEAVES_PAGE_SCRIPT);
    return !(leaves.is_boolean() && !leaves.get<bool>());
  } catch (const webdriver::TimeoutError&) {
    throw;
  } catch (const webdriver::StaleElementReferenceError&) {
    return true;
  } catch (const webdriver::WebDriverError&) {
    // Chromium, asked while the old document is being replaced, answers with an error of its
    // own ("unknown error", "javascript error", "no such window") rather than a value.
    return true;
  }
}

std::string xpath_literal(const std::string& text) {
  if (text.find('\'') == std::string::npos) return "'" + text + "'";
  if (text.find('"') == std::string::npos) return "\"" + text + "\"";
  // Both quote kinds: XPath 1.0 has no escape, so join apostrophe-free pieces with "'".
  std::string literal = "concat(";
  std::size_t start = 0;
  for (;;) {
    const std::size_t quote = text.find('\'', start);
    literal += "'" + text.substr(start, quote - start) + "'";
    if (quote == std::string::npos) break;
    literal += ", \"'\", ";
    start = quote + 1;
  }
  return literal + ")";
}

}  // namespace velmora::automation
