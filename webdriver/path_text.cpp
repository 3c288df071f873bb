/*
 * Carries paths to and from UTF-8 strings by copying bytes through std::u8string, and scans such
 * text bytewise for control characters.
 */
#include "webdriver/path_text.h"

namespace velmora::webdriver {

std::string path_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::filesystem::path path_from_text(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

bool has_control_characters(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    // Where char is signed, an uncast 0xC3 would be negative and count as below 0x20.
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < utf8.size()) {
      // C2 85 (U+0085) is caught here; C2 A0 passes.
      const auto next = static_cast<unsigned char>(utf8[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace velmora::webdriver
