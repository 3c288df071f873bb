// Command bodies written into wiping buffers are the very text the JSON library would send.

#include "webdriver/json_text.h"

#include <gtest/gtest.h>

#include <string>

#include "webdriver/errors.h"

namespace velmora::webdriver {
namespace {

using nlohmann::json;

// Copies the wiping buffer into an ordinary string so it can be compared with dump(); that copy is
// not wiped, so pass only made-up values.
std::string text_of(const json& value) {
  const credentials::SecretBytes bytes = json_text(value);
  return std::string(bytes.begin(), bytes.end());
}

TEST(JsonText, IsWhatTheLibraryWouldWrite) {
  // The length 17 covers seven Greek letters of two bytes each plus three control bytes.
  const json cases[] = {
      json::object(),
      json::array(),
      {{"text", "κωδικός με \"εισαγωγικά\", \\ και \t\n\r\b\f"}},
      {{"text", std::string("ελέγχου\x01\x1f\x7f", 17)}},
      {{"using", "xpath"}, {"value", "//*[@id='ά']"}},
      {{"script", "return 1;"}, {"args", json::array({1, -2.5, true, nullptr, "x"})}},
      {{"nested", {{"deeper", json::array({json::object(), json::array({"🚗"})})}}}},
      json::array({0, 7, "WebDriver:ElementSendKeys", {{"id", "a-b"}, {"text", "Δ"}}}),
  };
  for (const json& value : cases) EXPECT_EQ(text_of(value), value.dump()) << value.dump();
}

TEST(JsonText, RefusesTextThatIsNotUtf8) {
  // 0xff occurs nowhere in UTF-8, 0xce opens a two-byte character that is cut off, and ed a0 80
  // encodes the surrogate U+D800, which UTF-8 forbids.
  for (const std::string& bad :
       {std::string("\xff"), std::string("a\xce"), std::string("\xed\xa0\x80")}) {
    EXPECT_THROW(json_text({{"text", bad}}), InvalidArgumentError);
  }
}

}  // namespace
}  // namespace velmora::webdriver
