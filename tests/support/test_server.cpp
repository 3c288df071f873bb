/*
 * Answers browser requests from tables that tests can fill while it runs. The constructor routes
 * four methods to dispatch(), which looks in the handlers first, then the pages, and otherwise
 * answers 404. Tests and server threads share the tables, the hit counts and the page counter, so
 * one mutex guards them. The port is set before the serving thread starts and needs no lock.
 */
#include "tests/support/test_server.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

namespace velmora::test {

Page attachment(const std::string& filename, std::string content, std::string content_type) {
  Page page;
  page.content = std::move(content);
  page.content_type = std::move(content_type);
  page.headers = {{"Content-Disposition", "attachment; filename=\"" + filename + "\""}};
  return page;
}

TestServer::TestServer() {
  auto route = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); };
  server_.Get(".*", route);
  server_.Post(".*", route);
  server_.Put(".*", route);
  server_.Delete(".*", route);
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test server: cannot bind 127.0.0.1");
  // httplib's stop() does nothing to a server that has not begun listening yet, which would
  // then listen for ever: the constructor returns once it listens (or has already stopped).
  auto ended = std::make_shared<std::atomic<bool>>(false);
  thread_ = std::thread([this, ended] {
    server_.listen_after_bind();
    *ended = true;
  });
  while (!server_.is_running() && !*ended)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestServer::~TestServer() {
  // Stopping makes the listening call return; the join must come before the members are destroyed,
  // because dispatch() uses them from the server's threads.
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

std::string TestServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string TestServer::url(const std::string& path) const { return origin() + path; }

void TestServer::serve(const std::string& path, Page page) {
  std::lock_guard lock(mutex_);
  pages_[path] = std::move(page);
}

std::string TestServer::add_page(const std::string& body, const std::string& script) {
  Page page;
  // The script follows the body, so it can find the body's elements when it runs.
  page.content =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>t</title></head><body>" + body +
      "<script>" + script + "</script></body></html>";
  std::string path;
  {
    std::lock_guard lock(mutex_);
    // Taking the number and storing the page under one lock gives concurrent callers different
    // paths: /page/1, then /page/2.
    path = "/page/" + std::to_string(next_page_++);
    pages_[path] = std::move(page);
  }
  return url(path);
}

void TestServer::handle(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[{method, path}] = std::move(handler);
}

int TestServer::hits(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

void TestServer::dispatch(const httplib::Request& request, httplib::Response& response) {
  Handler handler;
  Page page;
  bool found = false;
  {
    std::lock_guard lock(mutex_);
    // Counted before the lookup, so requests that end in 404 count too.
    ++hits_[request.path];
    // HEAD is looked up as GET, so it finds the same handler or page.
    const std::string method = request.method == "HEAD" ? "GET" : request.method;
    if (auto h = handlers_.find({method, request.path}); h != handlers_.end()) {
      handler = h->second;
    } else if (auto p = pages_.find(request.path); p != pages_.end() && method == "GET") {
      page = p->second;
      found = true;
    }
  }
  if (handler) {
    // The copied handler runs after the lock is released, so it may sleep, or call serve() or
    // hits(), which would otherwise deadlock on the mutex.
    handler(request, response);
    return;
  }
  if (!found) {
    response.status = 404;
    response.set_content("not found", "text/plain; charset=utf-8");
    return;
  }
  response.status = page.status;
  for (const auto& [name, value] : page.headers) response.set_header(name, value);
  response.set_content(page.content, page.content_type);
}

}  // namespace velmora::test
