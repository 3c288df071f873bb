#pragma once
// A WebDriver session over any Transport (the DevTools pipe to Chromium, or Marionette).
// Launchers attach what the session must end on quit (driver and browser processes, temporary
// folders) as the on_quit hook.


#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "webdriver/process_id.h"
#include "webdriver/thread_end.h"
#include "webdriver/transport.h"
#include "webdriver/webdriver.h"

namespace velmora::webdriver {

class RemoteSession : public WebDriver {
 public:
  // Run once by quit(), after Delete Session (whether or not that succeeded). Must not throw;
  // an exception from it is swallowed.
  using QuitHook = std::function<void()>;
  // Run by hand_over(): closes the launcher's door and keeps the browser, or ends it. Must not
  // throw.
  using HandOverHook = std::function<void()>;

  // A session that exists already: `capabilities` is the "capabilities" object of the new
  // session reply.
  RemoteSession(std::unique_ptr<Transport> transport, nlohmann::json capabilities,
                QuitHook on_quit = {}, HandOverHook on_hand_over = {});

  // Sends New Session with `new_session_body` ({"capabilities": {...}}). When that fails, the
  // hook runs (so the launcher's processes and folders go) and the error propagates.
  static std::unique_ptr<RemoteSession> create(std::unique_ptr<Transport> transport,
                                               const nlohmann::json& new_session_body,
                                               QuitHook on_quit = {});

  ~RemoteSession() override;
  RemoteSession(const RemoteSession&) = delete;
  RemoteSession& operator=(const RemoteSession&) = delete;

  const nlohmann::json& capabilities() const noexcept { return capabilities_; }
  // The browser's process id as the driver reports it ("goog:processID", "moz:processID").
  std::optional<pid_t> browser_process_id() const;
  bool is_quit() const noexcept { return quit_.load(); }
  Transport& transport() noexcept { return *transport_; }

  std::string browser_name() const override;
  void set_timeouts(const Timeouts& timeouts) override;
  Timeouts get_timeouts() override;
  void navigate(const std::string& url) override;
  std::string current_url() override;
  std::vector<Element> find_elements(By by, const std::string& selector) override;
  Element find_element(By by, const std::string& selector) override;
  nlohmann::json execute_script(const std::string& script,
                                const nlohmann::json& args = nlohmann::json::array()) override;
  nlohmann::json execute_async_script(
      const std::string& script, const nlohmann::json& args = nlohmann::json::array()) override;
  nlohmann::json execute_cdp(const std::string& command,
                             const nlohmann::json& params = nlohmann::json::object()) override;
  void quit() noexcept override;
  void hand_over() noexcept override;

  std::vector<Element> find_elements_from(const std::string& element_id, By by,
                                          const std::string& selector) override;
  Element find_element_from(const std::string& element_id, By by,
                            const std::string& selector) override;
  std::optional<std::string> element_attribute(const std::string& element_id,
                                               const std::string& name) override;
  nlohmann::json element_property(const std::string& element_id, const std::string& name) override;
  std::string element_text(const std::string& element_id) override;
  bool element_displayed(const std::string& element_id) override;
  bool element_enabled(const std::string& element_id) override;
  bool element_selected(const std::string& element_id) override;
  void element_click(const std::string& element_id) override;
  void element_click_without_page_wait(const std::string& element_id) override;
  void element_clear(const std::string& element_id) override;
  void element_send_keys(const std::string& element_id, const std::string& text) override;

  // The W3C locator body {"using", "value"} for a search from the page (element_id empty) or
  // from an element: id becomes an escaped [id="…"] CSS selector, a leading "//" in an XPath
  // from an element becomes ".//".
  static nlohmann::json locator(By by, const std::string& selector, bool from_element);

 private:
  nlohmann::json send(Request request);
  Element element_from(const nlohmann::json& reference);

  std::unique_ptr<Transport> transport_;
  nlohmann::json capabilities_;
  QuitHook on_quit_;
  HandOverHook on_hand_over_;
  std::atomic<bool> quit_{false};
};

// The session of a browser a launcher started (`Launch` has stop() and hand_over() -> bool):
// quitting ends the launch; a hand-over keeps the browser open for the user where the launch
// can, and ends it where it cannot; with `hand_over_when_thread_ends`, the end of the calling
// thread (the run's worker) hands it over by itself.
template <class Launch>
std::unique_ptr<RemoteSession> launched_session(std::unique_ptr<Transport> transport,
                                                nlohmann::json capabilities,
                                                std::shared_ptr<Launch> launch,
                                                bool hand_over_when_thread_ends) {
  auto session = std::make_unique<RemoteSession>(
      std::move(transport), std::move(capabilities), [launch] { launch->stop(); },
      [launch] {
        if (!launch->hand_over()) launch->stop();
      });
  if (hand_over_when_thread_ends) {
    at_thread_end([weak = std::weak_ptr<Launch>(launch)] {
      if (const auto l = weak.lock(); l && !l->hand_over()) l->stop();
    });
  }
  return session;
}

}  // namespace velmora::webdriver
