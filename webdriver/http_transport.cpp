/*
 * Carries WebDriver commands to a driver over HTTP and turns each JSON reply into a value or an
 * exception. send() picks the verb and path through route(), perform() makes the exchange, and
 * parse_reply() judges the answer. The id from a new_session reply is kept in session_id_ and goes
 * into the paths of later commands until a delete_session succeeds, so new_session has to come
 * first. send() and status() hold mutex_ for the whole exchange, because they share one client.
 */
#include "webdriver/http_transport.h"

#include <httplib.h>

#include <cstdio>

#include "webdriver/errors.h"
#include "webdriver/json_text.h"
#include "webdriver/sigpipe_guard.h"

namespace velmora::webdriver {
namespace {

using nlohmann::json;

// Keeps an id or attribute name inside one path segment: "a/b" becomes "a%2Fb" instead of adding a
// level to the path. Text beyond ASCII is encoded byte by byte, so a UTF-8 "é" becomes "%C3%A9".
std::string encode_segment(const std::string& segment) {
  std::string out;
  // The byte has to be unsigned: a negative char would reach %02X as a large int and print more
  // than two digits.
  for (unsigned char c : segment) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      // Exactly enough for '%', two hex digits and the terminator, as c is at most 255.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// httplib takes whole seconds and the remaining microseconds apart: 2500 ms becomes 2 and 500000.
// The limit covers each wait on the socket, not the exchange as a whole.
void set_timeout(httplib::Client& client, std::chrono::milliseconds timeout) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
  client.set_read_timeout(static_cast<time_t>(us / 1000000), static_cast<time_t>(us % 1000000));
  client.set_write_timeout(static_cast<time_t>(us / 1000000), static_cast<time_t>(us % 1000000));
}

// Keeps error messages short: a body of 200 bytes passes whole, one of 201 is cut to 200 and
// marked with an ellipsis.
std::string snippet(const std::string& body) {
  return body.size() > 200 ? body.substr(0, 200) + "…" : body;
}

}  // namespace

HttpTransport::HttpTransport(std::string host, int port, HttpTransportOptions options)
    : host_(std::move(host)),
      port_(port),
      options_(options),
      client_(std::make_unique<httplib::Client>(host_, port_)) {
  // Lets successive commands reuse one connection instead of opening a new one each time.
  client_->set_keep_alive(true);
  // Headers and body go out in separate writes; without this, delayed ACKs add ~40 ms a POST.
  client_->set_tcp_nodelay(true);
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(options_.connect_timeout);
  client_->set_connection_timeout(static_cast<time_t>(us.count() / 1000000),
                                  static_cast<time_t>(us.count() % 1000000));
  // The driver checks the Host header; an Origin header would be refused, so none is sent.
  client_->set_default_headers({{"Accept", "application/json"}});
}

// Defined here, where httplib.h makes the client type complete, as the unique_ptr needs in order
// to delete it.
HttpTransport::~HttpTransport() = default;

std::string HttpTransport::base_url() const {
  return "http://" + host_ + ":" + std::to_string(port_);
}

HttpTransport::Route HttpTransport::route(const Request& r, const std::string& session_id) {
  const std::string session = "/session/" + encode_segment(session_id);
  const std::string element = session + "/element/" + encode_segment(r.element_id);
  // A find searches the whole session unless the request names an element, in which case it
  // searches below that element.
  const std::string scope = r.element_id.empty() ? session : element;
  switch (r.command) {
    case Command::new_session:
      return {"POST", "/session"};
    case Command::delete_session:
      return {"DELETE", session};
    case Command::get_timeouts:
      return {"GET", session + "/timeouts"};
    case Command::set_timeouts:
      return {"POST", session + "/timeouts"};
    case Command::navigate_to:
      return {"POST", session + "/url"};
    case Command::get_current_url:
      return {"GET", session + "/url"};
    case Command::find_element:
      return {"POST", scope + "/element"};
    case Command::find_elements:
      return {"POST", scope + "/elements"};
    case Command::get_element_attribute:
      return {"GET", element + "/attribute/" + encode_segment(r.name)};
    case Command::get_element_property:
      return {"GET", element + "/property/" + encode_segment(r.name)};
    case Command::get_element_text:
      return {"GET", element + "/text"};
    case Command::is_element_displayed:
      return {"GET", element + "/displayed"};
    case Command::is_element_enabled:
      return {"GET", element + "/enabled"};
    case Command::is_element_selected:
      return {"GET", element + "/selected"};
    case Command::element_click:
    case Command::element_click_without_page_wait:  // chromedriver never waits for a download
      return {"POST", element + "/click"};
    case Command::element_clear:
      return {"POST", element + "/clear"};
    case Command::element_send_keys:
      return {"POST", element + "/value"};
    case Command::execute_script:
      return {"POST", session + "/execute/sync"};
    case Command::execute_async_script:
      return {"POST", session + "/execute/async"};
    case Command::execute_cdp:
      return {"POST", session + "/goog/cdp/execute"};
  }
  // Reached only by a command without a case above. The switch has no default, so a compiler can
  // warn about an enumerator left out.
  throw UnknownCommandError("unknown command", "command not supported over HTTP");
}

json HttpTransport::parse_reply(int http_status, const std::string& body) {
  json reply;
  try {
    reply = json::parse(body);
  } catch (const json::exception&) {
    throw UnknownError("unknown error", "HTTP " + std::to_string(http_status) +
                                            " with a reply that is not JSON: " + snippet(body));
  }
  // Only the presence of "value" is required: {"value": null} is a valid reply and yields null.
  if (!reply.is_object() || !reply.contains("value")) {
    throw UnknownError("unknown error", "HTTP " + std::to_string(http_status) +
                                            " with a reply without \"value\": " + snippet(body));
  }
  const json& value = reply["value"];
  // Only a failed status carries an error: a script may well return {"error": …} as its value.
  const bool failed = http_status < 200 || http_status >= 300;
  if (failed && value.is_object() && value.contains("error") && value["error"].is_string()) {
    std::string message;
    if (value.contains("message") && value["message"].is_string()) {
      message = value["message"].get<std::string>();
    }
    throw_protocol_error(value["error"].get<std::string>(), message);
  }
  // Catches failures without a string "error", such as status 500 with {"value": null}, which
  // would otherwise pass as a result.
  if (failed) {
    throw UnknownError("unknown error", "HTTP " + std::to_string(http_status) +
                                            " without an error code: " + snippet(body));
  }
  return value;
}

// The caller must hold mutex_: the timeouts set here belong to the shared client.
json HttpTransport::perform(const Route& route, const json& body,
                            std::chrono::milliseconds timeout) {
  // A driver that dies while the request is written must not take this program with it.
  const SigpipeGuard no_sigpipe;
  // The check is optional and runs before every exchange, so a command is not sent to a server
  // that the callback disowns.
  if (options_.peer_is_ours && !options_.peer_is_ours()) {
    throw UnknownError("unknown error", "the WebDriver server started at " + base_url() +
                                            " has ended; nothing was sent to " + route.path);
  }
  // Set anew each time, since the client would otherwise keep the previous command's limit.
  set_timeout(*client_, timeout);
  const std::string method = route.method;
  // A POST's body goes to the socket straight from a wiping buffer: handed over as a string, it
  // would be copied into the library's request and freed there unwiped (a typed password).
  const auto post = [&] {
    // Lives until Post returns, which the content provider below relies on, as it holds only a
    // reference.
    const credentials::SecretBytes payload = json_text(body);
    return client_->Post(
        route.path, payload.size(),
        [&payload](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          return sink.write(reinterpret_cast<const char*>(payload.data()) + offset, length);
        },
        "application/json; charset=utf-8");
  };
  httplib::Result result = method == "GET"      ? client_->Get(route.path)
                           : method == "DELETE" ? client_->Delete(route.path)
                                                : post();
  // An empty result means no HTTP response arrived at all; a response with an error status still
  // goes on to parse_reply().
  if (!result) {
    throw UnknownError("unknown error", "no reply from the WebDriver server at " + base_url() +
                                            route.path + " (" + httplib::to_string(result.error()) +
                                            ")");
  }
  return parse_reply(result->status, result->body);
}

json HttpTransport::send(const Request& request) {
  std::lock_guard lock(mutex_);
  // Also refuses commands sent after a successful delete_session, which clears the id.
  if (request.command != Command::new_session && session_id_.empty()) {
    throw InvalidSessionIdError("invalid session id", "no session has been created");
  }
  const Route r = route(request, session_id_);
  // Every POST carries a JSON object; the driver refuses an empty body or null. The body is
  // not copied: it may hold a password being typed.
  static const json no_body = json::object();
  const json& body = request.body.is_object() ? request.body : no_body;
  const auto timeout = request.command == Command::delete_session ? options_.delete_timeout
                       : request.command == Command::new_session  ? options_.new_session_timeout
                                                                  : options_.command_timeout;
  // If this throws, session_id_ stays as it was, so a failed delete_session can be tried again.
  json value = perform(r, body, timeout);
  if (request.command == Command::new_session) {
    if (!value.is_object() || !value.contains("sessionId") || !value["sessionId"].is_string()) {
      throw SessionNotCreatedError("session not created",
                                   "reply without a session id: " + snippet(value.dump()));
    }
    session_id_ = value["sessionId"].get<std::string>();
  } else if (request.command == Command::delete_session) {
    session_id_.clear();
  }
  return value;
}

// Needs no session, so it works before new_session. It first waits for a command in progress to
// release the lock, and that wait does not count towards the timeout.
json HttpTransport::status(std::chrono::milliseconds timeout) {
  std::lock_guard lock(mutex_);
  return perform({"GET", "/status"}, json::object(), timeout);
}

}  // namespace velmora::webdriver
