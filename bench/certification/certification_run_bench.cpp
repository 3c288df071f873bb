// Times whole certification runs (KalvorAutomation::run) in headless Chromium and Firefox against
// the simulator, whose user confirms the SMS at once. Firefox never fetches within the page: its
// runs take the click and the download watch. Each route to the file is timed twice: with
// the production poll interval (0.5 s) and with a 10 ms one. The difference is the time spent
// sleeping between polls; the 10 ms run is the work itself (browser start, page loads,
// commands), of which only the download watch's required observations (two intervals between
// three looks) are a fixed pause, and the simulated user's two reactions are the user's time.
//
//   certification_run_bench [repetitions]     (default 3)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "automation/kalvor_automation.h"
#include "simulator/simulator.h"
#include "tests/firefox/loopback_run.h"
#include "tests/support/chrome_for_tests.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using namespace velmora;
using Clock = std::chrono::steady_clock;

constexpr int USER_DELAY_MS = 200;
// The user acts twice: on the confirmation page and on the code page.
constexpr double USER_SECONDS = 2 * USER_DELAY_MS / 1000.0;

std::string declaration_pdf() { return test::one_page_pdf("Declaration"); }

struct Timing {
  double total = 0;          // run(), browser start included
  double browser_start = 0;  // from the browser line to the service line
  double after_sms = 0;      // from the SMS line to the saved file
  bool ok = false;
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

Timing time_one_run(simulator::Simulator& sim, const std::string& browser,
                    const std::string& save_link, double poll) {
  sim.reset();
  sim.set_scenario(nlohmann::json{{"save_link", save_link}});
  test::TempDir work("velmora-bench-");
  const fs::path pdf = work.path() / "declaration.pdf";
  std::ofstream(pdf, std::ios::binary) << declaration_pdf();

  automation::Settings settings;
  settings.certification_origin = sim.certification_origin();
  settings.driving_school_origin = sim.school_origin();
  settings.local_test_origins = {sim.taxisnet_origin()};
  settings.download_directory = work.path() / "Downloads" / "Velmora";
  settings.chrome_arguments = test::headless_chrome_arguments();
  settings.firefox_headless = true;
  settings.poll_interval_seconds = poll;

  std::vector<std::pair<Clock::time_point, std::string>> lines;
  test::LoopbackRun automation(
      pdf, sim.options().username, sim.options().password, true, browser,
      [&](const std::string& line) { lines.emplace_back(Clock::now(), line); },
      [](automation::UiPrompt& question) -> automation::PromptResponse {
        if (question.kind == "yes_no") return false;
        return {};
      },
      settings);

  Timing timing;
  const auto start = Clock::now();
  try {
    automation.run();
    timing.ok = true;
  } catch (const std::exception& error) {
    std::cerr << "run failed: " << error.what() << "\n";
  }
  timing.total = seconds(Clock::now() - start);
  const auto at = [&](const std::string& prefix) {
    for (const auto& [when, line] : lines)
      if (line.starts_with(prefix)) return when;
    return start;
  };
  timing.browser_start = seconds(at("Άνοιγμα της υπηρεσίας") - at("Άνοιγμα ιδιωτικού"));
  timing.after_sms = seconds(at("Αποθηκεύτηκε") - at("Αναμονή ολοκλήρωσης του SMS"));
  if (automation.driver) automation.driver->quit();
  return timing;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  simulator::SimulatorOptions options;
  // The quick user: presses "Συνέχεια" and types the code 0.2 s after each page shows. With no
  // delay at all the form leaves while the run still reads the radio it has just chosen, which
  // no person can do.
  options.scenario.sms_user = true;
  options.scenario.timings.sms_user_delay_ms = USER_DELAY_MS;
  simulator::Simulator sim(options);
  sim.start();

  struct Route {
    const char* name;
    const char* browser;
    const char* save_link;
    double required_pause;  // fixed waiting the route must make
  };
  const Route routes[] = {
      {"in-page fetch", "Chrome", "normal", 0.0},
      {"click and watch", "Chrome", "no_href", 2 * automation::POLL_INTERVAL_SECONDS},
      {"Firefox: click", "Firefox", "normal", 2 * automation::POLL_INTERVAL_SECONDS}};

  std::printf(
      "certification run, headless Chromium and Firefox + simulator, %d repetitions, medians "
      "[s]\n",
      repetitions);
  std::printf("%-16s %-6s %8s %10s %10s\n", "route", "poll", "total", "browser", "after SMS");
  for (const Route& route : routes) {
    double total_production = 0;
    double total_fast = 0;
    for (double poll : {automation::POLL_INTERVAL_SECONDS, 0.01}) {
      std::vector<double> total, browser, after_sms;
      for (int i = 0; i < repetitions; ++i) {
        const Timing timing = time_one_run(sim, route.browser, route.save_link, poll);
        if (!timing.ok) return 1;
        total.push_back(timing.total);
        browser.push_back(timing.browser_start);
        after_sms.push_back(timing.after_sms);
      }
      std::printf("%-16s %-6.2f %8.2f %10.2f %10.2f\n", route.name, poll, median(total),
                  median(browser), median(after_sms));
      (poll > 0.1 ? total_production : total_fast) = median(total);
    }
    std::printf(
        "%-16s polls and pauses: %.2f s (required: %.2f s), the user: %.2f s, beyond them: "
        "%.2f s (the browser start among them)\n",
        route.name, total_production - total_fast + route.required_pause, route.required_pause,
        USER_SECONDS, total_fast - route.required_pause - USER_SECONDS);
  }
  sim.stop();
  return 0;
}
