/*
 * Pins the exact strings used to look up elements: css_escape makes text usable as a CSS
 * identifier, id_selector places that escaped text in a quoted attribute match, and
 * xpath_from_element adjusts a path for a search below an element.
 */
#include "webdriver/selectors.h"

#include <gtest/gtest.h>

namespace velmora::webdriver {
namespace {

TEST(CssEscape, FollowsCssEscapeOfTheObjectModel) {
  // The space after a hex escape ends it, so following characters are not read as more digits. The
  // NUL case passes length 3 because a plain C string would stop at "a".
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"1st", "\\31 st"},  // a leading digit
      {"-2x", "-\\32 x"},  // a digit after a leading hyphen
      {"-", "\\-"},        // a lone hyphen
      {"--x", "--x"},
      {"_a-b_9", "_a-b_9"},
      {"x:y", "x\\:y"},
      {"a.b", "a\\.b"},
      {"with space", "with\\ space"},
      {"q\"uote", "q\\\"uote"},
      {"s'ingle", "s\\'ingle"},
      {"back\\slash", "back\\\\slash"},
      {"[br]#h", "\\[br\\]\\#h"},
      {"Ελληνικό", "Ελληνικό"},  // non-ASCII passes through
      {std::string("a\0b", 3),
       "a\xEF\xBF\xBD"
       "b"},                               // NUL becomes U+FFFD
      {"\x01\x1f\x7f", "\\1 \\1f \\7f "},  // controls as hex escapes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(css_escape(c.in), c.out) << c.in;
  }
}

TEST(IdSelector, QuotesTheEscapedId) {
  EXPECT_EQ(id_selector("x"), "[id=\"x\"]");
  EXPECT_EQ(id_selector("a\"b"), "[id=\"a\\\"b\"]");
  EXPECT_EQ(id_selector("9:z"), "[id=\"\\39 \\:z\"]");
}

// In XPath a leading // starts at the document root whatever the context element, hence the added
// dot. A single-slash path is left absolute.
TEST(XpathFromElement, MakesOnlyDocumentSearchesRelative) {
  EXPECT_EQ(xpath_from_element("//a"), ".//a");
  EXPECT_EQ(xpath_from_element(".//a"), ".//a");
  EXPECT_EQ(xpath_from_element("./li"), "./li");
  EXPECT_EQ(xpath_from_element("li[2]"), "li[2]");
  EXPECT_EQ(xpath_from_element("/html/body"), "/html/body");
}

}  // namespace
}  // namespace velmora::webdriver
