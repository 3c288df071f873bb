/*
 * Rewrites ids and XPaths into forms a driver accepts, working byte by byte without decoding
 * UTF-8.
 */
#include "webdriver/selectors.h"

#include <cstdio>

namespace velmora::webdriver {
namespace {

void append_hex_escape(std::string& out, unsigned char c) {
  char buf[8];
  // The trailing space ends the escape. For "1a" the result is "\31 a"; without the space, "\31a"
  // would read as one longer code point.
  std::snprintf(buf, sizeof buf, "\\%x ", static_cast<unsigned>(c));
  out += buf;
}

}  // namespace

std::string css_escape(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 8);
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    const bool digit = c >= '0' && c <= '9';
    if (c == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
    } else if ((c >= 0x01 && c <= 0x1F) || c == 0x7F) {
      append_hex_escape(out, c);
    } else if (i == 0 && digit) {
      // An identifier cannot start with a digit, nor with a hyphen followed by one, so "-5"
      // becomes "-\35 " in the next branch.
      append_hex_escape(out, c);
    } else if (i == 1 && digit && value[0] == '-') {
      append_hex_escape(out, c);
    } else if (i == 0 && c == '-' && value.size() == 1) {
      out += "\\-";
    } else if (c >= 0x80 || c == '-' || c == '_' || digit || (c >= 'A' && c <= 'Z') ||
               (c >= 'a' && c <= 'z')) {
      out += static_cast<char>(c);
    } else {
      out += '\\';
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string id_selector(std::string_view id) { return "[id=\"" + css_escape(id) + "\"]"; }

std::string xpath_from_element(std::string_view xpath) {
  // Only the first two characters count: "(//a)[1]" comes back unchanged.
  if (xpath.substr(0, 2) == "//") return "." + std::string(xpath);
  return std::string(xpath);
}

}  // namespace velmora::webdriver
