// Times whole runs (KalvorAutomation::run: the certification, then the upload to the candidate)
// in headless Chromium and Firefox against the simulator, whose user confirms the SMS and signs in
// by hand 0.2 s after each page shows. Two declarations: one with a text layer (theory lessons,
// typed credentials) and a scan read by OCR (practice lessons, signed in by hand twice).
//
// Each run is made twice: as in production (0.5 s polls, the steps' fixed pauses as written) and
// fast (10 ms polls, no fixed pauses). Every status line opens a step, which lasts until the next
// line. Per step, and for the whole run:
//   required  the fixed pauses the step makes and the polls it must wait out (the download
//             watch's two intervals between three looks), at production values
//   user      the simulated user's reactions
//   beyond    the fast run less its own required part and the user: the work itself (browser,
//             page loads, commands, OCR, the service's own delays)
//   polling   production less fast less the difference in required time: sleep between polls
//             that no step needs
// so that production = beyond + user + required + polling. Then, against the floor:
//   loads     the browser's own work in the production run: its start (the whole first step)
//             and the commands that load a page (Navigate To, clicks, which wait for the page)
//   floor     required + user + loads: what the step cannot do without
//   over      production less floor: our round trips, the sleep between polls, OCR
//   trips     WebDriver commands (round trips) of the step in the production run
// Steps are told apart only by their lines: the click on "Αποθήκευση" falls in the SMS step,
// whose line is the last before it.
//
//   whole_run_bench [repetitions] [Chrome|Firefox]     (default 3, both browsers)
//   WHOLE_RUN_TRACE=filter whole_run_bench 1 Chrome    (also lists the matching steps' commands)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "automation/kalvor_automation.h"
#include "simulator/simulator.h"
#include "tests/firefox/firefox_for_tests.h"
#include "timed_session.h"
#include "tests/firefox/loopback_run.h"
#include "tests/support/chrome_for_tests.h"
#include "webdriver/chrome.h"
#include "webdriver/firefox.h"

namespace {

namespace fs = std::filesystem;
using namespace velmora;
using automation::PromptResponse;
using automation::UiPrompt;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The quick user. With no delay at all the pages would leave while the run still reads them,
// which no person can do.
constexpr int SMS_USER_DELAY_MS = 200;      // on the confirmation page and on the code page
constexpr int SIGN_IN_USER_DELAY_MS = 200;  // on each Taxisnet form left to the user
constexpr double FAST_POLL_SECONDS = 0.01;

const std::string THEORY = "Βεβαίωση Παρακολούθησης Θεωρητικών Μαθημάτων Κ.Ο.Κ.";
const std::string CAR = "Βεβαίωση Παρακολούθησης Πρακτικών Μαθημάτων Επιβατικού Αυτοκινήτου";

using test::LoopbackRun;

// The run with every browser command timed (see timed_session.h).
class TimedRun : public LoopbackRun {
 public:
  template <class... Args>
  explicit TimedRun(std::shared_ptr<bench::TimedSession::Log> log, Args&&... args)
      : LoopbackRun(std::forward<Args>(args)...), log_(std::move(log)) {}

 private:
  std::unique_ptr<webdriver::WebDriver> launch_chrome(
      const webdriver::ChromeOptions& options) override {
    return std::make_unique<bench::TimedSession>(webdriver::start_chrome(options), log_);
  }
  std::unique_ptr<webdriver::WebDriver> launch_firefox(
      const webdriver::FirefoxOptions& options) override {
    return std::make_unique<bench::TimedSession>(test::start_loopback_firefox(options), log_);
  }

  std::shared_ptr<bench::TimedSession::Log> log_;
};

struct Declaration {
  const char* name;
  const char* file;     // a fixture naming one of the simulator's candidates
  const char* lessons;  // "theory" or "practice"
  bool fill_credentials;
  const char* candidate_id;  // whose record gets the attachment
  std::string type_label;
};

struct Mode {
  const char* name;
  double poll;
  double pause_scale;
};
const Mode PRODUCTION{"production", automation::POLL_INTERVAL_SECONDS, 1.0};
const Mode FAST{"fast", FAST_POLL_SECONDS, 0.0};

// The fixed pauses of the steps, in production seconds, by the start of the line opening the
// step. They mirror the pause() calls of the upload's steps; the certification has none.
struct Pause {
  const char* line_start;
  double seconds;
};
const Pause PAUSES[] = {
    {"Αναζήτηση μαθητή", 0.9 + 0.4},  // before and after the list's busy indicator
    {"Δοκιμή αναζήτησης με το", 0.9 + 0.4},
    {"Άνοιγμα μεταφόρτωσης αρχείου", 0.8},          // after the type is clicked
    {"Εισαγωγή του ψηφιακά βεβαιωμένου PDF", 1.2},  // before the file is handed over
    {"Το PDF εμφανίστηκε στη μεταφόρτωση", 1.0},    // a failed save shows after the dialog
    {"Επαναβεβαίωση είδους", 1.0},
};

double required_seconds(const std::string& line, const Mode& mode) {
  // The browser's download is taken only after three looks at an unchanged size.
  if (line == "Λήψη του νέου ψηφιακά βεβαιωμένου PDF…" ||
      line.starts_with("Η απευθείας λήψη δεν ολοκληρώθηκε"))
    return (automation::STABLE_OBSERVATION_COUNT - 1) * mode.poll;
  for (const Pause& pause : PAUSES)
    if (line.starts_with(pause.line_start)) return pause.seconds * mode.pause_scale;
  return 0;
}

// The simulated user acts within these steps: the SMS pages follow the SMS choice, and a form
// left to the user lies between the lines that hand it over and the authorisation.
double user_seconds(const std::string& line, const Declaration& declaration) {
  if (line.starts_with("Αναμονή ολοκλήρωσης του SMS")) return 2 * SMS_USER_DELAY_MS / 1000.0;
  if (declaration.fill_credentials) return 0;
  if (line.starts_with("Αναμονή για την εξουσιοδότηση Taxisnet") ||
      line.starts_with("Συνδεθείτε χειροκίνητα στο Taxisnet για τη σχολή"))
    return SIGN_IN_USER_DELAY_MS / 1000.0;
  return 0;
}

// A short name for the step a status line opens; lines not listed speak for themselves.
std::string step_name(const std::string& line) {
  static const std::pair<const char*, const char*> names[] = {
      {"Άνοιγμα ιδιωτικού παραθύρου", "browser start"},
      {"Άνοιγμα της υπηρεσίας σχολών οδηγών", "school: login page, Taxisnet entry"},
      {"Άνοιγμα της υπηρεσίας", "cert: start page, document choice"},
      {"Μετάβαση στην επιλογή φορέα σύνδεσης", "cert: information, Taxisnet provider"},
      {"Συμπλήρωση κωδικών μόνο στην επίσημη", "cert: credentials typed"},
      {"Συνδεθείτε χειροκίνητα στο Taxisnet για τη σχολή", "school: sign-in by hand"},
      {"Συνδεθείτε χειροκίνητα στο Taxisnet", "cert: sign-in by hand (handed over)"},
      {"Αναμονή για την εξουσιοδότηση Taxisnet", "cert: authorisation"},
      {"Μετάβαση στη φόρμα μεταφόρτωσης", "cert: to the upload form"},
      {"Επιβεβαίωση προσωπικών στοιχείων", "cert: personal details page"},
      {"Επιλογή PDF:", "cert: PDF into the file input"},
      {"Το PDF επιλέχθηκε επιτυχώς", "cert: Greek, continue"},
      {"Επιλογή επιβεβαίωσης με SMS", "cert: SMS choice"},
      {"Επιλέχθηκε SMS", "cert: (SMS chosen)"},
      {"Αναμονή ολοκλήρωσης του SMS", "cert: SMS by the user, Save (FF: click)"},
      {"Λήψη του νέου ψηφιακά βεβαιωμένου PDF χωρίς", "cert: fetch within the page"},
      {"Λήψη του νέου ψηφιακά βεβαιωμένου PDF", "cert: Save clicked, download watch"},
      {"Η απευθείας λήψη δεν ολοκληρώθηκε", "cert: fetch failed, download watch"},
      {"Αποθηκεύτηκε το ψηφιακά βεβαιωμένο PDF", "cert: saved"},
      {"Η ψηφιακή βεβαίωση ολοκληρώθηκε", "upload question, lessons"},
      {"Ανάγνωση στοιχείων μαθητή", "identity read from the PDF"},
      {"Το PDF δεν έχει αναγνώσιμο κείμενο", "identity: OCR start"},
      {"Τοπική αναγνώριση κειμένου PDF", "identity: OCR page"},
      {"Συμπλήρωση κωδικών στην επίσημη σελίδα", "school: credentials typed"},
      {"Αποστολή εξουσιοδότησης Taxisnet", "school: authorisation, signed in"},
      {"Άνοιγμα «Διαχείριση Υποψήφιων Οδηγών»", "school: candidate list"},
      {"Η αρχική επιλογή δεν ανταποκρίθηκε", "school: candidate list by address"},
      {"Αναζήτηση μαθητή", "school: filter, record opened"},
      {"Δοκιμή αναζήτησης με το", "school: filter by tax number"},
      {"Άνοιγμα μεταφόρτωσης αρχείου", "school: attachment dialog, type"},
      {"Εισαγωγή του ψηφιακά βεβαιωμένου PDF", "school: file into the drop zone"},
      {"Το PDF εμφανίστηκε στη μεταφόρτωση", "school: add, dialog closes"},
      {"Επαναβεβαίωση είδους", "school: type chosen again"},
      {"Η μεταφόρτωση στον μαθητή ολοκληρώθηκε", "done"},
  };
  for (const auto& [start, name] : names)
    if (line.starts_with(start)) return name;
  return line;
}

// printf pads by bytes; Greek letters take two, so text is padded by code points here.
std::size_t shown_width(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::string cell(const std::string& text, std::size_t width) {
  std::string shown = text;
  if (shown_width(shown) > width) {
    std::size_t kept = 0;
    std::size_t end = 0;
    while (end < shown.size() && kept < width - 1) {
      ++end;
      while (end < shown.size() && (static_cast<unsigned char>(shown[end]) & 0xC0) == 0x80) ++end;
      ++kept;
    }
    shown = shown.substr(0, end) + "…";
  }
  return shown + std::string(width - shown_width(shown), ' ');
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Step {
  std::string line;
  double seconds = 0;
  double loads = 0;  // browser start, page loads
  int trips = 0;
};

struct Timing {
  double total = 0;  // run(), browser start included, quit excluded
  std::vector<Step> steps;
};

std::optional<Timing> time_one_run(simulator::Simulator& sim, const std::string& browser,
                                   const Declaration& declaration, const Mode& mode) {
  sim.reset();
  if (!declaration.fill_credentials)
    // Taxisnet forgets the certification's sign-in, so the user signs in by hand twice.
    sim.set_scenario(json{{"manual_sign_in", true}, {"taxisnet_remembers", false}});

  test::TempDir work("velmora-bench-");
  automation::Settings settings;
  settings.certification_origin = sim.certification_origin();
  settings.driving_school_origin = sim.school_origin();
  settings.local_test_origins = {sim.taxisnet_origin()};
  settings.download_directory = work.path() / "Downloads" / "Velmora";
  settings.chrome_arguments = test::headless_chrome_arguments();
  settings.firefox_headless = true;
  settings.poll_interval_seconds = mode.poll;
  settings.pause_scale = mode.pause_scale;

  std::vector<std::pair<Clock::time_point, std::string>> lines;
  auto log = std::make_shared<bench::TimedSession::Log>();
  TimedRun automation(
      log, fs::path(PDF_IDENTITY_FIXTURES_DIR) / declaration.file, sim.options().username,
      sim.options().password, declaration.fill_credentials, browser,
      [&](const std::string& line) { lines.emplace_back(Clock::now(), line); },
      [&](UiPrompt& question) -> PromptResponse {
        if (question.kind == "yes_no") return true;
        if (question.title == "Είδος δήλωσης") return std::string(declaration.lessons);
        if (question.kind == "text") return question.initial;
        if (question.title == "Επιλογή μαθητή") {
          for (const automation::PromptOption& option : question.options)
            if (option.value.find(std::string("/") + declaration.candidate_id + "/") !=
                std::string::npos)
              return option.value;
          return {};
        }
        for (const automation::PromptOption& option : question.options)
          if (option.label == declaration.type_label) return option.value;
        return {};
      },
      settings);

  std::optional<automation::AutomationResult> result;
  std::string failure;
  const auto start = Clock::now();
  try {
    result = automation.run();
  } catch (const std::exception& error) {
    failure = error.what();
  }
  const auto finish = Clock::now();
  if (automation.driver) {
    try {
      automation.driver->quit();
    } catch (const std::exception&) {
      // A browser already gone has nothing left to time.
    }
  }

  // Only a run that put the certified PDF on the right record, with the right type, is timed.
  if (failure.empty() && !(result && result->uploaded_to_student))
    failure = result ? result->message : "no result";
  if (failure.empty()) {
    bool attached = false;
    const json state = sim.state();
    for (const json& candidate : state["candidates"])
      if (candidate["id"] == declaration.candidate_id) {
        const json& attachments = candidate["attachments"];
        attached =
            attachments.size() == 1 && attachments[0]["type_label"] == declaration.type_label;
      }
    if (!attached)
      failure = "the attachment is not on candidate " + std::string(declaration.candidate_id);
  }
  if (!failure.empty()) {
    std::cerr << browser << ", " << declaration.name << ", " << mode.name
              << ": run failed: " << failure << "\nstatus lines:\n";
    for (const auto& [when, line] : lines)
      std::cerr << "  " << seconds(when - start) << " s  " << line << "\n";
    return std::nullopt;
  }

  // WHOLE_RUN_TRACE=<part of a step's name> lists that step's commands: where its time goes.
  const char* trace = std::getenv("WHOLE_RUN_TRACE");
  Timing timing;
  timing.total = seconds(finish - start);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto begin = i == 0 ? start : lines[i].first;
    const auto end = i + 1 < lines.size() ? lines[i + 1].first : finish;
    Step step{lines[i].second, seconds(end - begin)};
    const bool traced = trace && step_name(step.line).find(trace) != std::string::npos;
    if (traced)
      std::printf("trace: %s, %s, %s: %.3f s\n", browser.c_str(), mode.name,
                  step_name(step.line).c_str(), step.seconds);
    for (const bench::CommandTime& command : *log) {
      if (command.end <= begin || command.end > end) continue;
      ++step.trips;
      if (command.loads_page) step.loads += command.seconds;
      if (traced)
        std::printf("trace:   at %6.3f  %6.3f s  %s\n",
                    seconds(command.end - begin) - command.seconds, command.seconds,
                    command.command);
    }
    // The browser's start is the browser's work from end to end.
    if (step.line.starts_with("Άνοιγμα ιδιωτικού παραθύρου")) step.loads = step.seconds;
    timing.steps.push_back(step);
  }
  return timing;
}

// One browser, one declaration, one mode, over the repetitions.
struct Series {
  std::vector<double> totals;
  std::vector<std::string> order;  // step keys as first seen
  std::map<std::string, std::vector<double>> steps;
  std::map<std::string, std::vector<double>> loads;
  std::map<std::string, std::vector<double>> trips;
  std::vector<double> total_loads;
  std::vector<double> total_trips;

  void add(const Timing& timing) {
    totals.push_back(timing.total);
    double run_loads = 0;
    double run_trips = 0;
    std::map<std::string, int> seen;
    for (const Step& step : timing.steps) {
      // A line said twice opens two steps.
      const int count = ++seen[step.line];
      const std::string key =
          count == 1 ? step.line : step.line + " (" + std::to_string(count) + ")";
      if (!steps.count(key)) order.push_back(key);
      steps[key].push_back(step.seconds);
      loads[key].push_back(step.loads);
      trips[key].push_back(step.trips);
      run_loads += step.loads;
      run_trips += step.trips;
    }
    total_loads.push_back(run_loads);
    total_trips.push_back(run_trips);
  }
};

struct Figures {
  double production = 0;
  double fast = 0;
  double required = 0;  // at production values
  double user = 0;
  double beyond = 0;
  double polling = 0;
  double loads = 0;
  double trips = 0;
  double floor() const { return required + user + loads; }
};

Figures figures(double production, double fast, double required_production, double required_fast,
                double user, double loads, double trips) {
  return {production,
          fast,
          required_production,
          user,
          fast - required_fast - user,
          production - fast - (required_production - required_fast),
          loads,
          trips};
}

void print_header(const char* first, std::size_t width) {
  std::printf("%s %10s %8s %9s %6s %8s %8s %7s %7s %7s %6s\n", cell(first, width).c_str(),
              "production", "fast", "required", "user", "beyond", "polling", "loads", "floor",
              "over", "trips");
}

void print_row(const std::string& name, std::size_t width, const Figures& f) {
  std::printf("%s %10.2f %8.2f %9.2f %6.2f %8.2f %8.2f %7.2f %7.2f %7.2f %6.0f\n",
              cell(name, width).c_str(), f.production, f.fast, f.required, f.user, f.beyond,
              f.polling, f.loads, f.floor(), f.production - f.floor(), f.trips);
}

// The per-step table of one browser and declaration; returns the whole run's figures.
Figures report(const std::string& browser, const Declaration& declaration, const Series& production,
               const Series& fast, int repetitions) {
  constexpr std::size_t width = 40;
  std::printf("\n%s, %s: medians of %d run(s) [s]\n", browser.c_str(), declaration.name,
              repetitions);
  print_header("step", width);
  std::vector<std::string> keys = production.order;
  for (const std::string& key : fast.order)
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);

  double required_production = 0;
  double required_fast = 0;
  double user = 0;
  for (const std::string& key : keys) {
    const auto in = [&](const Series& series,
                        const std::map<std::string, std::vector<double>> Series::*figure =
                            &Series::steps) {
      const auto found = (series.*figure).find(key);
      return found == (series.*figure).end() ? 0.0 : median(found->second);
    };
    const double step_required_production = required_seconds(key, PRODUCTION);
    const double step_required_fast = required_seconds(key, FAST);
    const double step_user = user_seconds(key, declaration);
    required_production += step_required_production;
    required_fast += step_required_fast;
    user += step_user;
    std::string name = step_name(key);
    if (!production.steps.count(key)) name += " [fast only]";
    if (!fast.steps.count(key)) name += " [production only]";
    print_row(
        name, width,
        figures(in(production), in(fast), step_required_production, step_required_fast, step_user,
                in(production, &Series::loads), in(production, &Series::trips)));
  }
  const Figures whole =
      figures(median(production.totals), median(fast.totals), required_production, required_fast,
              user, median(production.total_loads), median(production.total_trips));
  print_row("whole run", width, whole);
  std::printf("whole run: production / floor = %.2f\n", whole.production / whole.floor());
  return whole;
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::string only_browser = argc > 2 ? argv[2] : "";  // "Chrome" or "Firefox"

  simulator::SimulatorOptions options;
  options.scenario.sms_user = true;
  options.scenario.timings.sms_user_delay_ms = SMS_USER_DELAY_MS;
  options.scenario.timings.manual_sign_in_delay_ms = SIGN_IN_USER_DELAY_MS;
  simulator::Simulator sim(options);
  sim.start();

  const Declaration declarations[] = {
      {"text declaration, theory, typed credentials", "candidate-papadopoulos-text.pdf", "theory",
       true, "10421", THEORY},
      {"scanned declaration, practice, signed in by hand", "candidate-oikonomou-scan.pdf",
       "practice", false, "10429", CAR},
  };
  const std::pair<const char*, const char*> browsers[] = {{"Chrome", "Chromium"},
                                                          {"Firefox", "Firefox"}};

  std::printf(
      "whole run (certification and upload), headless browsers + simulator, %d repetition(s)\n"
      "production: %.2f s polls, pauses x1; fast: %.2f s polls, no pauses; the user: SMS pages "
      "%.1f s each, sign-in forms %.1f s each\n"
      "production = beyond + user + required + polling; polling also carries the spread "
      "between two runs,\nof which the browser start, which makes no polls, shows the size. In "
      "Firefox the Save click\n(a WebDriver click on a download) ends within the SMS step, "
      "before the download line.\n",
      repetitions, PRODUCTION.poll, FAST.poll, SMS_USER_DELAY_MS / 1000.0,
      SIGN_IN_USER_DELAY_MS / 1000.0);

  struct Line {
    std::string browser;
    const char* declaration;
    Figures whole;
  };
  std::vector<Line> summary;
  for (const auto& [browser, browser_label] : browsers) {
    if (!only_browser.empty() && only_browser != browser) continue;
    for (const Declaration& declaration : declarations) {
      Series production;
      Series fast;
      for (int i = 0; i < repetitions; ++i) {
        for (const Mode* mode : {&PRODUCTION, &FAST}) {
          // A run the loaded machine made miss the quick user's form (signed in 0.2 s after it
          // shows) is told on stderr and made once more.
          std::optional<Timing> timing = time_one_run(sim, browser, declaration, *mode);
          if (!timing) timing = time_one_run(sim, browser, declaration, *mode);
          if (!timing) {
            sim.stop();
            return 1;
          }
          std::fprintf(stderr, "%s, %s, %s: %.2f s\n", browser_label, declaration.name, mode->name,
                       timing->total);
          (mode == &PRODUCTION ? production : fast).add(*timing);
        }
      }
      summary.push_back({browser_label, declaration.name,
                         report(browser_label, declaration, production, fast, repetitions)});
    }
  }
  sim.stop();

  std::printf("\nsummary: whole runs, medians of %d run(s) [s]\n", repetitions);
  constexpr std::size_t width = 60;
  print_header("browser, declaration", width);
  for (const Line& line : summary)
    print_row(line.browser + ", " + line.declaration, width, line.whole);
  // The second ratio also grants the sleeps of the 0.5 s polls: a look that comes before the
  // page is ready must wait out the interval, which the production polls keep.
  for (const Line& line : summary)
    std::printf("%s, %s: production / floor = %.2f, / (floor + poll sleeps) = %.2f\n",
                line.browser.c_str(), line.declaration, line.whole.production / line.whole.floor(),
                line.whole.production / (line.whole.floor() + std::max(0.0, line.whole.polling)));
  return 0;
}
