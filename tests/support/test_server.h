#pragma once
// A small HTTP server on 127.0.0.1 for browser tests: fixed pages by path, plus handlers of
// the test's own. It listens on a free port and serves from its own thread until destroyed.

#include <httplib.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::test {

struct Page {
  std::string content;
  std::string content_type = "text/html; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;  // extra response headers
  int status = 200;
};

// A download: `content` sent as an attachment named `filename`.
Page attachment(const std::string& filename, std::string content,
                std::string content_type = "application/pdf");

class TestServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  TestServer();   // starts listening; throws std::runtime_error when it cannot
  ~TestServer();  // stops and joins
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Serves `page` for GET (and HEAD) of `path` (exact, without the query). Replaces an
  // earlier route of the same path. Safe while the server runs.
  void serve(const std::string& path, Page page);
  void serve_html(const std::string& path, const std::string& html) {
    Page page;
    page.content = html;
    serve(path, std::move(page));
  }
  // Serves a fresh UTF-8 document holding `body` (and `script`, run at load) under a path of
  // its own, "/page/<n>", and returns its URL: every call is a new page, never a cached one.
  std::string add_page(const std::string& body, const std::string& script = {});
  // A handler for `method` ("GET", "POST", ...) and exact `path`; wins over serve().
  void handle(const std::string& method, const std::string& path, Handler handler);

  int port() const noexcept { return port_; }
  std::string origin() const;                      // "http://127.0.0.1:<port>"
  std::string url(const std::string& path) const;  // origin() + path

  // How many requests reached `path` (any method) so far.
  int hits(const std::string& path) const;

 private:
  void dispatch(const httplib::Request& request, httplib::Response& response);

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, Page> pages_;
  std::map<std::pair<std::string, std::string>, Handler> handlers_;
  std::map<std::string, int> hits_;
  int next_page_ = 1;
};

}  // namespace velmora::test
