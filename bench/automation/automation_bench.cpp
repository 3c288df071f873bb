// Cost of the element primitives on a ready page in real headless Chromium: one evaluation of
// wait_unique and one click_action, in WebDriver round trips (counted by a decorator) and time.
//   build/default/bench/automation/automation_bench

#include <benchmark/benchmark.h>

#include <atomic>
#include <iostream>

#include "automation/kalvor_automation.h"
#include "test_peer.h"
#include "tests/support/chrome_for_tests.h"
#include "tests/support/test_server.h"

namespace velmora::automation {
namespace {

using webdriver::By;
using webdriver::Element;
using webdriver::WebDriver;

// Forwards every command to a real session and counts it: one count, one round trip.
class CountingWebDriver : public WebDriver {
 public:
  // Keeps only a reference, so the wrapped session has to outlive this object.
  explicit CountingWebDriver(WebDriver& inner) : inner_(inner) {}
  long long round_trips() const { return count_; }

  // Answered without a tick, like quit(), so neither adds to the count.
  std::string browser_name() const override { return inner_.browser_name(); }
  // The comma operator runs tick() before the forwarded call, here and in the overrides below, so
  // a command that throws has still been counted.
  void set_timeouts(const webdriver::Timeouts& t) override { tick(), inner_.set_timeouts(t); }
  webdriver::Timeouts get_timeouts() override { return tick(), inner_.get_timeouts(); }
  void navigate(const std::string& url) override { tick(), inner_.navigate(url); }
  std::string current_url() override { return tick(), inner_.current_url(); }
  std::vector<Element> find_elements(By by, const std::string& s) override {
    // Elements found by the inner session are bound to it. Handed out as they are, their later
    // clicks and reads would go straight to the inner session and miss the count, so they are
    // rebound to this object first.
    return tick(), rewrap(inner_.find_elements(by, s));
  }
  Element find_element(By by, const std::string& s) override {
    return tick(), Element(this, inner_.find_element(by, s).id());
  }
  nlohmann::json execute_script(const std::string& s, const nlohmann::json& a) override {
    return tick(), inner_.execute_script(s, a);
  }
  nlohmann::json execute_async_script(const std::string& s, const nlohmann::json& a) override {
    return tick(), inner_.execute_async_script(s, a);
  }
  nlohmann::json execute_cdp(const std::string& c, const nlohmann::json& p) override {
    return tick(), inner_.execute_cdp(c, p);
  }
  void quit() noexcept override { inner_.quit(); }
  std::vector<Element> find_elements_from(const std::string& id, By by,
                                          const std::string& s) override {
    return tick(), rewrap(inner_.find_elements_from(id, by, s));
  }
  Element find_element_from(const std::string& id, By by, const std::string& s) override {
    return tick(), Element(this, inner_.find_element_from(id, by, s).id());
  }
  std::optional<std::string> element_attribute(const std::string& id,
                                               const std::string& n) override {
    return tick(), inner_.element_attribute(id, n);
  }
  nlohmann::json element_property(const std::string& id, const std::string& n) override {
    return tick(), inner_.element_property(id, n);
  }
  std::string element_text(const std::string& id) override {
    return tick(), inner_.element_text(id);
  }
  bool element_displayed(const std::string& id) override {
    return tick(), inner_.element_displayed(id);
  }
  bool element_enabled(const std::string& id) override {
    return tick(), inner_.element_enabled(id);
  }
  bool element_selected(const std::string& id) override {
    return tick(), inner_.element_selected(id);
  }
  void element_click(const std::string& id) override { tick(), inner_.element_click(id); }
  void element_clear(const std::string& id) override { tick(), inner_.element_clear(id); }
  void element_send_keys(const std::string& id, const std::string& t) override {
    tick(), inner_.element_send_keys(id, t);
  }

 private:
  void tick() { ++count_; }
  // Builds new elements with the same ids and this object as their session. It sends no command
  // itself, so a find costs one count however many elements it returns.
  std::vector<Element> rewrap(std::vector<Element> found) {
    std::vector<Element> mine;
    for (const Element& e : found) mine.emplace_back(this, e.id());
    return mine;
  }
  WebDriver& inner_;
  std::atomic<long long> count_{0};
};

// Members are destroyed in reverse order, so `counting` goes before the `browser` it refers to.
// Keep that order when adding members.
struct World {
  test::TestServer server;
  std::unique_ptr<WebDriver> browser;
  std::unique_ptr<CountingWebDriver> counting;
  // Default Settings leave pause_scale at 1, so a fixed pause taken by a measured step lasts as
  // long as in production and shows in its time.
  KalvorAutomation automation{"/x.pdf", "", "", false, "Chrome", {}, {}, Settings{}};
};
// Points at the World in main() while the benchmarks run and is null otherwise. The benchmark
// functions use it without a check.
World* world = nullptr;

// `before` is the count read just before the timed loop. kAvgIterations divides the difference by
// the iterations: 300 round trips over 100 iterations are reported as 3.
void report(benchmark::State& state, long long before) {
  state.counters["round_trips"] =
      benchmark::Counter(static_cast<double>(world->counting->round_trips() - before),
                         benchmark::Counter::kAvgIterations);
}

// The page holds one displayed match, `hidden` matches with display:none, and 20 pairs of elements
// that the selector a.t does not match. With the argument 2, three elements match and one of them
// is shown.
void BM_WaitUniqueEvaluation(benchmark::State& state) {
  const int hidden = static_cast<int>(state.range(0));
  std::string body = "<a class='t' id='shown'>x</a>";
  for (int i = 0; i < hidden; ++i) body += "<a class='t' style='display:none'>x</a>";
  for (int i = 0; i < 20; ++i) body += "<p>filler</p><a class='other'>y</a>";
  // Loaded through the plain browser and before the loop, so the navigation enters neither the
  // count nor the time.
  world->browser->navigate(world->server.add_page(body));
  KalvorAutomationTestPeer peer(world->automation);
  const long long before = world->counting->round_trips();
  for (auto _ : state) {
    // DoNotOptimize keeps the compiler from dropping a result that nothing else reads.
    benchmark::DoNotOptimize(peer.wait_unique(*world->counting, By::css, "a.t", "x", 0));
  }
  report(state, before);
}
BENCHMARK(BM_WaitUniqueEvaluation)
    ->Arg(0)
    ->Arg(2)
    ->ArgName("hidden_matches")
    ->Unit(benchmark::kMillisecond);

void BM_ClickAction(benchmark::State& state) {
  // The handler only raises a number in the page, so nothing navigates and each iteration finds
  // the same two buttons. The second button gives the search a candidate with another text.
  world->browser->navigate(world->server.add_page(
      "<button onclick='window.n=(window.n||0)+1'>Συνέχεια</button><button>Άκυρο</button>"));
  KalvorAutomationTestPeer peer(world->automation);
  const long long before = world->counting->round_trips();
  for (auto _ : state) peer.click_action(*world->counting, "Συνέχεια", 0);
  report(state, before);
}
BENCHMARK(BM_ClickAction)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora::automation

int main(int argc, char** argv) {
  using namespace velmora::automation;
  // Takes the library's own flags out of argv before the browser is started.
  benchmark::Initialize(&argc, argv);
  World here;
  here.browser =
      velmora::test::start_headless_chrome(velmora::test::headless_chrome_options({"--incognito"}));
  here.counting = std::make_unique<CountingWebDriver>(*here.browser);
  world = &here;
  // Runs while `world` points at a live World with an open browser. The quit below must stay after
  // it.
  benchmark::RunSpecifiedBenchmarks();
  here.browser->quit();
  world = nullptr;
  benchmark::Shutdown();
  return 0;
}
