// Prints, through our client against real headless Chromium on loopback: the time from start to
// a ready session, the median round trip of find elements, is displayed, execute script and
// element click, and the time quit() takes. Usage: webdriver_bench [rounds=200] [starts=5]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/chrome_for_tests.h"
#include "tests/support/test_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using velmora::webdriver::By;

// Uses the steady clock, so a change of the system time during a run cannot distort a figure.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
  double median, p10, p90;
};

// Takes its own copy to sort, so the caller's samples keep their order. Needs at least one sample:
// with none, size() - 1 wraps around and the index means nothing.
Figures summarise(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  // The cast rounds the rank down, with no interpolation. With 200 samples the ranks are 99, 19
  // and 179; with 5 they are 2, 0 and 3, so p10 is then the fastest run and p90 the second
  // slowest.
  const auto at = [&](double q) { return samples[static_cast<size_t>(q * (samples.size() - 1))]; };
  return {at(0.5), at(0.1), at(0.9)};
}

void report(const char* name, const std::vector<double>& samples) {
  const Figures f = summarise(samples);
  std::printf("%-32s median %8.2f ms   p10 %8.2f   p90 %8.2f   (n=%zu)\n", name, f.median, f.p10,
              f.p90, samples.size());
}

std::vector<double> measure(int rounds, const std::function<void()>& call) {
  // These calls are made but not timed, so 200 rounds click the button 205 times.
  for (int i = 0; i < 5; ++i) call();  // warm-up
  std::vector<double> samples;
  samples.reserve(rounds);
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    call();
    samples.push_back(ms_since(start));
  }
  return samples;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  const int starts = argc > 2 ? std::atoi(argv[2]) : 5;

  velmora::test::TestServer server;
  server.serve_html("/", R"(<!doctype html><meta charset="utf-8"><ul>
    <li class="it">α</li><li class="it">β</li><li class="it">γ</li></ul>
    <button id="count" onclick="this.dataset.n = Number(this.dataset.n || 0) + 1">+</button>)");

  std::vector<double> start_times, quit_times;
  for (int i = 0; i < starts; ++i) {
    auto start = Clock::now();
    auto driver = velmora::test::start_headless_chrome(
        velmora::test::headless_chrome_options({"--incognito"}));
    start_times.push_back(ms_since(start));
    // Only the last session is used for the round trips; the earlier ones just start and quit.
    // This has to come before quit(), while the session still exists.
    if (i + 1 == starts) {
      driver->navigate(server.url("/"));
      // Found once, outside the timed call, so the is displayed figure holds no search time.
      const auto item = driver->find_element(By::css, "li.it");
      report("find elements (css, 3 hits)",
             measure(rounds, [&] { driver->find_elements(By::css, "li.it"); }));
      report("is displayed", measure(rounds, [&] { item.is_displayed(); }));
      report("execute script (return 1)",
             measure(rounds, [&] { driver->execute_script("return 1;"); }));
      const auto button = driver->find_element(By::css, "#count");
      report("element click", measure(rounds, [&] { button.click(); }));
    }
    // Restarted here so that the last session's round trips do not count towards its quit time.
    start = Clock::now();
    driver->quit();
    quit_times.push_back(ms_since(start));
  }
  // Here n is the number of starts, not of rounds.
  report("start to ready session", start_times);
  report("quit (session, driver, folders)", quit_times);
  return 0;
}
