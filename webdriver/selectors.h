#pragma once
// Locator translation shared by every transport.

#include <string>
#include <string_view>

namespace velmora::webdriver {

// CSS.escape() of the CSS Object Model: `value` made safe as a CSS identifier (and as the
// content of a double-quoted CSS string). UTF-8 passes through unchanged.
std::string css_escape(std::string_view value);

// The CSS selector `[id="…"]` that matches elements whose id is exactly `id`.
std::string id_selector(std::string_view id);

// An XPath used from an element: a leading "//" searches the whole document, so it is made
// relative (".//") to stay inside the element. Anything else is left as written.
std::string xpath_from_element(std::string_view xpath);

}  // namespace velmora::webdriver
