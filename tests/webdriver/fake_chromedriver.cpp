// A stand-in for chromedriver that starts no browser: it listens on 127.0.0.1:<--port>, says it
// is ready, and opens a session whose "goog:processID" is whatever VELMORA_FAKE_REPORTED_PID
// names, as a driver that lies (or was never ours) could. Every other command answers null.

#include <httplib.h>

#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

int main(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--port=", 7) == 0) port = std::atoi(argv[i] + 7);
  }
  if (port <= 0) return 2;
  const char* reported = std::getenv("VELMORA_FAKE_REPORTED_PID");

  httplib::Server server;
  const auto reply = [](httplib::Response& response, const nlohmann::json& value) {
    response.set_content(nlohmann::json{{"value", value}}.dump(), "application/json");
  };
  server.Get("/status", [&](const httplib::Request&, httplib::Response& response) {
    reply(response, {{"ready", true}, {"message", "fake ready"}});
  });
  server.Post("/session", [&](const httplib::Request&, httplib::Response& response) {
    nlohmann::json capabilities = {{"browserName", "chrome"}};
    if (reported != nullptr) capabilities["goog:processID"] = std::atoll(reported);
    reply(response, {{"sessionId", "fake-session"}, {"capabilities", capabilities}});
  });
  const auto answer_null = [&](const httplib::Request&, httplib::Response& response) {
    reply(response, nullptr);
  };
  server.Get("/session/.*", answer_null);
  server.Post("/session/.*", answer_null);
  server.Delete("/session/.*", answer_null);
  return server.listen("127.0.0.1", port) ? 0 : 1;
}
