/*
 * Runs an HTTP server on its own thread for the lifetime of one object and answers from two
 * in-memory maps, one for pages and one for files. The constructor returns only once the server is
 * running, so the addresses that page() and file() hand out can be opened at once. Registration
 * and request handlers run on different threads and share the maps under one mutex. A separate
 * function supplies browser flags that fit such pages.
 */
#pragma once
// A loopback HTTP server for small test pages: each page is registered under its own path and
// served as UTF-8 HTML; files can be offered as attachments. Only 127.0.0.1.

#include <httplib.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace velmora::testing {

class PageServer {
 public:
  PageServer() {
    server_.Get(R"(/p/(\d+))", [this](const httplib::Request& request, httplib::Response& reply) {
      std::lock_guard lock(mutex_);
      // The captured digits are the key: "/p/7" looks up page 7, and an unknown number gives 404.
      const auto page = pages_.find(std::stoi(request.matches[1]));
      if (page == pages_.end()) {
        reply.status = 404;
        return;
      }
      reply.set_content(page->second, "text/html; charset=utf-8");
    });
    server_.Get(
        R"(/files/(.+))", [this](const httplib::Request& request, httplib::Response& reply) {
          std::lock_guard lock(mutex_);
          const auto file = files_.find(request.matches[1]);
          if (file == files_.end()) {
            reply.status = 404;
            return;
          }
          reply.set_header("Content-Disposition",
                           "attachment; filename=\"" + std::string(request.matches[1]) + "\"");
          reply.set_content(file->second, "application/pdf");
        });
    // Binding happens before the thread starts, so port_ is settled before anyone calls origin().
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("no loopback port for the test server");
    // listen_after_bind blocks until stop(), hence the thread; the wait after it keeps a first
    // request or an early destructor from overtaking the listener.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~PageServer() {
    // stop() ends the listening call so that join() can return. Joining here matters because the
    // handlers use the mutex and maps, which are destroyed before server_.
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Registers a page with `body` (and an optional script run at load) and returns its address.
  std::string page(const std::string& body, const std::string& script = {}) {
    std::lock_guard lock(mutex_);
    const int id = next_id_++;
    // Body and script go in verbatim; the script stands after the body, so it can find the body's
    // elements.
    pages_[id] =
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>t</title></head><body>" + body +
        "<script>" + script + "</script></body></html>";
    return origin() + "/p/" + std::to_string(id);
  }

  std::string file(const std::string& name, const std::string& content) {
    std::lock_guard lock(mutex_);
    // A second file under the same name replaces the first.
    files_[name] = content;
    return origin() + "/files/" + name;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  int next_id_ = 1;
  std::map<int, std::string> pages_;
  std::map<std::string, std::string> files_;
};

// Chromium flags for tests: headless, as root, no traffic beyond loopback.
inline std::vector<std::string> headless_chrome_arguments() {
  return {"--headless=new",
          "--no-sandbox",
          "--disable-gpu",
          "--disable-dev-shm-usage",
          "--no-first-run",
          "--disable-background-networking",
          "--disable-component-update",
          "--disable-sync",
          "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
          "--disable-features=AutofillServerCommunication,NetworkTimeServiceQuerying"};
}

}  // namespace velmora::testing
