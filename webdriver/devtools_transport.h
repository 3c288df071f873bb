#pragma once
// W3C WebDriver over the DevTools protocol, behind the same Transport seam as the HTTP and
// Marionette wires: Chromium (and Edge) driven through the pipe they open with
// --remote-debugging-pipe, with no driver program and no port. One page target, attached with
// a flat session; what W3C defines in terms of the DOM runs in the page (devtools_scripts.h),
// pointer and keyboard input are the browser's trusted events, and the page's state (its
// document, whether a navigation is under way, a dialog) is kept from the browser's events.

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "webdriver/devtools_connection.h"
#include "webdriver/process_id.h"
#include "webdriver/transport.h"

namespace velmora::webdriver {

struct DevToolsLimits {
  // The time the browser gets to answer beyond a command's own limit (page load, script). A
  // reply that never comes fails after this.
  std::chrono::milliseconds reply_margin{std::chrono::seconds(30)};
  // Finding the page target and attaching to it when the session starts.
  std::chrono::milliseconds attach{std::chrono::seconds(60)};
};

class DevToolsTransport : public Transport {
 public:
  // `browser_name` is what the session's capabilities say ("chrome", or "msedge" for Edge);
  // `process_id` the browser's, reported as "goog:processID".
  DevToolsTransport(std::shared_ptr<DevToolsConnection> connection, std::string browser_name,
                    std::optional<pid_t> process_id, DevToolsLimits limits = {});
  ~DevToolsTransport() override;
  DevToolsTransport(const DevToolsTransport&) = delete;
  DevToolsTransport& operator=(const DevToolsTransport&) = delete;

  // One command at a time (callers from several threads are serialised). New Session attaches
  // to the browser's page; Delete Session asks the browser to close.
  nlohmann::json send(const Request& request) override;

  DevToolsConnection& connection() noexcept { return *connection_; }

 private:
  struct Page;
  std::shared_ptr<DevToolsConnection> connection_;
  std::unique_ptr<Page> page_;
};

}  // namespace velmora::webdriver
