#pragma once
// W3C WebDriver over HTTP, for chromedriver and geckodriver on loopback: one keep-alive
// connection, a JSON object body on every POST, replies mapped to the error family.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "webdriver/transport.h"

namespace httplib {
class Client;
}

namespace velmora::webdriver {

struct HttpTransportOptions {
  // The longest a command may take before the transport gives up. Above every limit the
  // browser enforces itself (page load, scripts), so those come back as the driver's timeout.
  std::chrono::milliseconds command_timeout{std::chrono::minutes(10)};
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(5)};
  // New Session waits for the browser to start.
  std::chrono::milliseconds new_session_timeout{std::chrono::minutes(2)};
  // Delete Session must not hold up a shutdown for long.
  std::chrono::milliseconds delete_timeout{std::chrono::seconds(30)};
  // Asked before every request: false means the server on the port may no longer be the one
  // we started (it exited, and another program could have taken the port since), and the
  // request fails without a byte being sent. Unset: every request goes out.
  std::function<bool()> peer_is_ours;
};

class HttpTransport : public Transport {
 public:
  HttpTransport(std::string host, int port, HttpTransportOptions options = {});
  ~HttpTransport() override;

  nlohmann::json send(const Request& request) override;

  // GET /status: the value object, for readiness polling. Throws UnknownError when the
  // driver does not answer.
  nlohmann::json status(std::chrono::milliseconds timeout = std::chrono::seconds(2));

  const std::string& session_id() const noexcept { return session_id_; }
  std::string base_url() const;

  // Maps one HTTP reply to its value or the matching WebDriverError (exposed for tests).
  static nlohmann::json parse_reply(int http_status, const std::string& body);
  // The method and path of one command for the current session (exposed for tests).
  struct Route {
    const char* method;
    std::string path;
  };
  static Route route(const Request& request, const std::string& session_id);

 private:
  nlohmann::json perform(const Route& route, const nlohmann::json& body,
                         std::chrono::milliseconds timeout);

  std::string host_;
  int port_;
  HttpTransportOptions options_;
  std::unique_ptr<httplib::Client> client_;
  std::string session_id_;
  std::mutex mutex_;  // one request at a time on the one connection
};

}  // namespace velmora::webdriver
