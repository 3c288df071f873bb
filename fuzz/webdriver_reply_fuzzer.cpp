// One WebDriver reply as the HTTP transport decodes it (HttpTransport::parse_reply): the first
// two bytes choose the HTTP status, the rest is the body. A reply gives its value or one of the
// WebDriver errors, nothing else.
#include <cstdint>
#include <string>

#include "webdriver/errors.h"
#include "webdriver/http_transport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int status = 100 + ((data[0] << 8) | data[1]) % 500;
  const std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);
  try {
    const nlohmann::json value = velmora::webdriver::HttpTransport::parse_reply(status, body);
    (void)value.dump();
  } catch (const velmora::webdriver::WebDriverError&) {
  }
  return 0;
}
