// Prints, through our client against real headless Firefox (Marionette, no geckodriver) on
// loopback: the time from start to a ready session (from the profile template, from an empty
// profile, and the start that makes the template), the median round trip of the commands the
// page steps use most, the time quit() takes, and what a click on a download link costs: Element
// Click, the click the save step makes (no page wait), and a script click. The figures line up
// with bench/webdriver (Chromium).
// Usage: firefox_bench [rounds=200] [starts=3]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/firefox/firefox_for_tests.h"
#include "tests/support/chrome_for_tests.h"
#include "tests/support/test_server.h"
#include "webdriver/firefox.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using velmora::webdriver::By;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void report(const char* name, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double q) { return samples[static_cast<size_t>(q * (samples.size() - 1))]; };
  std::printf("%-34s median %8.2f ms   p10 %8.2f   p90 %8.2f   (n=%zu)\n", name, at(0.5), at(0.1),
              at(0.9), samples.size());
}

std::vector<double> measure(int rounds, const std::function<void()>& call) {
  for (int i = 0; i < 5; ++i) call();  // warm-up
  std::vector<double> samples;
  samples.reserve(static_cast<size_t>(rounds));
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    call();
    samples.push_back(ms_since(start));
  }
  return samples;
}

// Until the file exists and no ".part" is left beside it.
void wait_for_download(const fs::path& folder, const fs::path& file) {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    bool partial = false;
    for (const auto& e : fs::directory_iterator(folder))
      partial = partial || e.path().extension() == ".part";
    if (!partial && fs::exists(file)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  const int starts = argc > 2 ? std::atoi(argv[2]) : 3;

  velmora::test::TestServer server;
  server.serve_html("/", R"(<!doctype html><meta charset="utf-8"><ul id="list">
    <li class="it">α</li><li class="it">β</li><li class="it">γ</li></ul>
    <a id="dl" href="/doc.pdf">λήψη</a>)");
  server.serve("/doc.pdf", velmora::test::attachment(
                               "doc.pdf", "%PDF-1.4\n" + std::string(200000, 'x') + "\n%%EOF\n"));

  velmora::test::TempDir downloads("velmora-bench-dl-");
  const auto options = velmora::test::headless_firefox_options(
      velmora::test::product_firefox_prefs(downloads.path()));

  std::vector<double> start_times, quit_times, empty_profile_times, template_making_times;
  {
    // The first start with an empty template folder makes the template.
    velmora::test::TempDir templates("velmora-bench-templates-");
    auto first = options;
    first.profile_template_cache = templates.path();
    auto start = Clock::now();
    velmora::webdriver::start_firefox(first)->quit();
    template_making_times.push_back(ms_since(start));
    // The same start without a template.
    first.profile_template_cache.clear();
    for (int i = 0; i < starts; ++i) {
      start = Clock::now();
      auto driver = velmora::webdriver::start_firefox(first);
      empty_profile_times.push_back(ms_since(start));
      driver->quit();
    }
  }
  velmora::webdriver::start_firefox(options)->quit();  // the template of the test folder exists
  for (int i = 0; i < starts; ++i) {
    auto start = Clock::now();
    auto driver = velmora::webdriver::start_firefox(options);
    start_times.push_back(ms_since(start));
    if (i + 1 == starts) {
      start = Clock::now();
      driver->navigate(server.url("/"));
      std::printf("%-34s %8.2f ms\n", "first navigation", ms_since(start));
      const auto item = driver->find_element(By::css, "li.it");
      const auto list = driver->find_element(By::id, "list");
      report("get current url", measure(rounds, [&] { driver->current_url(); }));
      report("find elements (css, 3 hits)",
             measure(rounds, [&] { driver->find_elements(By::css, "li.it"); }));
      report("find elements from an element",
             measure(rounds, [&] { list.find_elements(By::xpath, ".//li"); }));
      report("is displayed", measure(rounds, [&] { item.is_displayed(); }));
      report("element text", measure(rounds, [&] { item.text(); }));
      report("execute script (return 1)",
             measure(rounds, [&] { driver->execute_script("return 1;"); }));

      std::vector<double> webdriver_click, script_click, no_wait_click;
      for (int k = 0; k < 3; ++k) {
        for (const auto& e : fs::directory_iterator(downloads.path())) fs::remove(e.path());
        start = Clock::now();
        driver->find_element(By::id, "dl").click();
        webdriver_click.push_back(ms_since(start));
        wait_for_download(downloads.path(), downloads.path() / "doc.pdf");
        for (const auto& e : fs::directory_iterator(downloads.path())) fs::remove(e.path());
        const auto link = driver->find_element(By::id, "dl");
        start = Clock::now();
        driver->element_click_without_page_wait(link.id());
        no_wait_click.push_back(ms_since(start));
        wait_for_download(downloads.path(), downloads.path() / "doc.pdf");
        for (const auto& e : fs::directory_iterator(downloads.path())) fs::remove(e.path());
        start = Clock::now();
        driver->execute_script("document.getElementById('dl').click();");
        wait_for_download(downloads.path(), downloads.path() / "doc.pdf");
        script_click.push_back(ms_since(start));
      }
      report("download link: WebDriver click", webdriver_click);
      report("download link: click, no page wait", no_wait_click);
      report("download link: script click+file", script_click);
    }
    start = Clock::now();
    driver->quit();
    quit_times.push_back(ms_since(start));
  }
  report("start to ready session", start_times);
  report("  from an empty profile", empty_profile_times);
  report("  making the template first", template_making_times);
  report("quit (Marionette:Quit, profile)", quit_times);
  return 0;
}
