// The HTTP transport against a driver that answers with arbitrary bytes: the fuzz input is the
// whole stream a loopback peer sends back to a status request (status line, headers, body,
// chunking: cpp-httplib's reading, then the JSON decoding). The transport gives a value or one
// of the WebDriver errors, nothing else, and never waits past the end of the stream.
#include <chrono>
#include <cstdint>
#include <string>

#include "fuzz/replay_server.h"
#include "webdriver/errors.h"
#include "webdriver/http_transport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static velmora::fuzz::ReplayServer server;
  std::thread peer = server.serve(std::string(reinterpret_cast<const char*>(data), size));
  {
    velmora::webdriver::HttpTransport transport("127.0.0.1", server.port());
    try {
      (void)transport.status(std::chrono::seconds(20));
    } catch (const velmora::webdriver::WebDriverError&) {
    }
  }
  peer.join();
  return 0;
}
