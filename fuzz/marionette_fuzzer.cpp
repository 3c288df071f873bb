// The Marionette transport against a Firefox that answers with arbitrary bytes: the fuzz input
// is the whole stream a loopback peer sends (the greeting, then the frames that answer a short
// session: new session, address, find, script, quit). Exercises the frame reader (length
// prefixes, partial and corrupt frames, JSON), the greeting check and the reply matching. Every
// step gives a value or one of the WebDriver errors, nothing else, and never waits past the end
// of the stream.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "fuzz/replay_server.h"
#include "webdriver/errors.h"
#include "webdriver/marionette_transport.h"

namespace {

using namespace velmora::webdriver;

Request request(Command command, nlohmann::json body = nlohmann::json::object()) {
  Request r{command, "", "", std::move(body)};
  return r;
}

std::optional<nlohmann::json> attempt(Transport& transport, const Request& request) {
  try {
    nlohmann::json value = transport.send(request);
    (void)value.dump();
    return value;
  } catch (const WebDriverError&) {
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static velmora::fuzz::ReplayServer server;
  std::thread peer = server.serve(std::string(reinterpret_cast<const char*>(data), size));
  {
    std::unique_ptr<MarionetteTransport> transport;
    try {
      transport = std::make_unique<MarionetteTransport>(server.port());
    } catch (const WebDriverError&) {
    }
    if (transport) {
      attempt(*transport,
              request(Command::new_session,
                      {{"capabilities", {{"alwaysMatch", {{"acceptInsecureCerts", true}}}}}}));
      attempt(*transport, request(Command::get_current_url));
      attempt(*transport,
              request(Command::find_element, {{"using", "css selector"}, {"value", "#x"}}));
      attempt(*transport, request(Command::execute_script,
                                  {{"script", "return 1"}, {"args", nlohmann::json::array()}}));
      attempt(*transport, request(Command::delete_session));
    }
  }
  peer.join();
  return 0;
}
