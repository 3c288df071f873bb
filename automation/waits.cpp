#include "automation/waits.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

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

std::string fold_text(const std::string& text) {
  UErrorCode error = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(error);
  if (U_FAILURE(error)) throw std::runtime_error("ICU NFD is not available");
  icu::UnicodeString decomposed = nfd->normalize(icu::UnicodeString::fromUTF8(text), error);
  if (U_FAILURE(error)) throw std::runtime_error("ICU NFD failed");

  icu::UnicodeString bare;
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) bare.append(c);
    i += U16_LENGTH(c);
  }
  bare.toUpper(icu::Locale::getRoot());

  icu::UnicodeString joined;
  bool pending_blank = false;
  for (int32_t i = 0; i < bare.length();) {
    const UChar32 c = bare.char32At(i);
    i += U16_LENGTH(c);
    if (u_isUWhiteSpace(c)) {
      pending_blank = !joined.isEmpty();
      continue;
    }
    if (pending_blank) joined.append(static_cast<UChar>(u' '));
    pending_blank = false;
    joined.append(c);
  }
  std::string folded;
  joined.toUTF8String(folded);
  return folded;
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
