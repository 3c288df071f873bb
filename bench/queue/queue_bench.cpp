// Seven declarations through the program twice, against the simulator in headless Chromium with
// production polls and pauses: as seven single runs (a new private browser, both sign-ins and
// every question each time) and as one queue (read before Start, one browser session, the
// answers the queue holds). The simulated clerk types each SMS code SMS_USER_DELAY_MS after
// each of its two pages shows, and answers every question at once.
//
// Per declaration:
//   beyond     wall time less the clerk's SMS typing: what the program itself takes
//   questions  the questions the clerk had to answer after Start
// and where it goes, by the status lines that open each part:
//   start      a declaration's beginning up to the certification service's start page (the
//              browser's start, for a single run)
//   certify    from there to the saved certified PDF, less the SMS typing
//   upload     from the saved PDF to the attachment confirmed on the record (questions
//              answered at once)
// The parts leave out the time between declarations (a single run's browser closed).
// and for the whole batch the browsers started and the Taxisnet sign-ins typed. The queue's
// reading before Start (text or OCR, while the clerk checks the list) is given apart.
//
//   queue_bench [repetitions]     (default 1)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "automation/declaration_queue.h"
#include "automation/kalvor_automation.h"
#include "pdf_identity/declaration_reading.h"
#include "simulator/simulator.h"
#include "tests/support/chrome_for_tests.h"

namespace {

namespace fs = std::filesystem;
using namespace velmora;
using automation::PromptResponse;
using automation::UiPrompt;
using Clock = std::chrono::steady_clock;

constexpr int SMS_USER_DELAY_MS = 200;  // on the confirmation page and on the code page
constexpr double SMS_USER_SECONDS = 2 * SMS_USER_DELAY_MS / 1000.0;

// Seven declarations of known candidates: text and scans, theory and practice, a surname two
// candidates share (a choice either way) and one found only by its tax number.
const char* const DECLARATIONS[] = {
    "candidate-papadopoulos-text.pdf",    "candidate-laiou-text.pdf",
    "candidate-nikolaou-text.pdf",        "candidate-mavrogianni-text.pdf",
    "candidate-papadopoulos-scan.pdf",    "candidate-oikonomou-scan.pdf",
    "certified/candidate-laiou-text.pdf",
};
constexpr int COUNT = sizeof DECLARATIONS / sizeof DECLARATIONS[0];

fs::path fixture(const char* name) { return fs::path(PDF_IDENTITY_FIXTURES_DIR) / name; }

// The clerk: yes to the upload, the lessons the declaration names, the surname as read, the
// first of several candidates, the car for practical lessons.
struct Clerk {
  int questions = 0;
  std::string lessons;
  PromptResponse answer(UiPrompt& question) {
    ++questions;
    if (question.kind == "yes_no") return true;
    if (question.title == "Είδος δήλωσης") return lessons;
    if (question.kind == "text") return question.initial;
    for (const automation::PromptOption& option : question.options)
      if (option.label.find("Επιβατικού") != std::string::npos) return option.value;
    if (!question.options.empty()) return question.options.front().value;
    return {};
  }
};

automation::Settings production_settings(const simulator::Simulator& sim, const fs::path& work) {
  automation::Settings settings;  // production polls, pauses and limits
  settings.certification_origin = sim.certification_origin();
  settings.driving_school_origin = sim.school_origin();
  settings.local_test_origins = {sim.taxisnet_origin()};
  settings.download_directory = work / "Downloads" / "Velmora";
  settings.chrome_arguments = test::headless_chrome_arguments();
  return settings;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds per part, summed over the batch, from the status lines and when they came.
struct Parts {
  double start = 0, certify = 0, upload = 0;
  Clock::time_point mark = Clock::now();
  int part = 0;  // 0 start, 1 certify, 2 upload, 3 between declarations
  void line(const std::string& text) {
    const Clock::time_point now = Clock::now();
    const double spent = std::chrono::duration<double>(now - mark).count();
    int next = part;
    if (text.starts_with("Άνοιγμα ιδιωτικού παραθύρου") || text.starts_with("Δήλωση "))
      next = 0;
    else if (text.starts_with("Άνοιγμα της υπηρεσίας ") && part == 0)
      next = 1;
    else if (text.starts_with("Αποθηκεύτηκε το ψηφιακά βεβαιωμένο PDF"))
      next = 2;
    else if (text.starts_with("Η μεταφόρτωση στον μαθητή ολοκληρώθηκε"))
      next = 3;
    if (next == part) return;
    if (part == 0) start += spent;
    if (part == 1) certify += spent;
    if (part == 2) upload += spent;
    part = next;
    mark = now;
  }
};

struct Batch {
  Parts parts;
  double wall = 0;     // the whole batch after Start
  double reading = 0;  // before Start (the queue only)
  int questions = 0;
  int uploaded = 0;
  int browsers = 0;
  int sign_ins = 0;
};

Batch single_runs(simulator::Simulator& sim) {
  sim.reset();
  test::TempDir work("velmora-queue-bench-");
  const automation::Settings settings = production_settings(sim, work.path());
  Batch batch;
  const Clock::time_point start = Clock::now();
  batch.parts.mark = start;
  for (const char* name : DECLARATIONS) {
    Clerk clerk;
    clerk.lessons = pdf_identity::read_declaration(fixture(name)).declaration_type;
    automation::KalvorAutomation run(
        fixture(name), "demo", "velmora-demo", true, "Chrome",
        [&batch](const std::string& line) { batch.parts.line(line); },
        [&clerk](UiPrompt& question) { return clerk.answer(question); }, settings);
    try {
      batch.uploaded += run.run().uploaded_to_student ? 1 : 0;
    } catch (const std::exception& error) {
      std::fprintf(stderr, "single run of %s: %s\n", name, error.what());
    }
    ++batch.browsers;
    if (run.driver) run.driver->quit();
    batch.questions += clerk.questions;
  }
  batch.wall = seconds_since(start);
  batch.sign_ins = static_cast<int>(sim.state()["sign_ins"].size());
  return batch;
}

Batch one_queue(simulator::Simulator& sim) {
  sim.reset();
  test::TempDir work("velmora-queue-bench-");
  const automation::Settings settings = production_settings(sim, work.path());
  Batch batch;
  // Before Start: what the window's reader does while the clerk looks at the list.
  const Clock::time_point reading = Clock::now();
  std::vector<automation::QueuedDeclaration> queued;
  for (const char* name : DECLARATIONS) {
    const pdf_identity::DeclarationReading read = pdf_identity::read_declaration(fixture(name));
    automation::QueuedDeclaration declaration;
    declaration.pdf = fixture(name);
    declaration.answers = {read.identity.surname, read.identity.tax_id, read.identity.source,
                           read.declaration_type};
    declaration.label = read.identity.surname;
    queued.push_back(std::move(declaration));
  }
  batch.reading = seconds_since(reading);

  Clerk clerk;
  automation::BrowserLaunchers launchers;
  launchers.chrome = [&batch](const webdriver::ChromeOptions& options) {
    ++batch.browsers;
    return webdriver::start_chrome(options);
  };
  automation::DeclarationQueue queue(
      std::move(queued),
      std::make_unique<automation::BrowserSession>(
          "Chrome", "demo", "velmora-demo", true, settings,
          [&batch](const std::string& line) { batch.parts.line(line); }, launchers),
      [&batch](const std::string& line) { batch.parts.line(line); },
      [&clerk](UiPrompt& question) { return clerk.answer(question); }, {});
  const Clock::time_point start = Clock::now();
  batch.parts.mark = start;
  try {
    const automation::QueueResult result = queue.run();
    for (const automation::DeclarationResult& declaration : result.declarations) {
      if (declaration.outcome == automation::DeclarationOutcome::uploaded)
        ++batch.uploaded;
      else
        std::fprintf(stderr, "queue: %s\n", declaration.message.c_str());
    }
    if (result.driver) result.driver->quit();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "queue: %s\n", error.what());
  }
  batch.wall = seconds_since(start);
  batch.questions = clerk.questions;
  batch.sign_ins = static_cast<int>(sim.state()["sign_ins"].size());
  return batch;
}

void print(const char* name, const Batch& batch) {
  const double beyond = batch.wall / COUNT - SMS_USER_SECONDS;
  std::printf("%-8s %8d %9.1f %12.2f %7.2f %8.2f %7.2f %10.2f %9d %8d", name, batch.uploaded,
              batch.wall, beyond, batch.parts.start / COUNT,
              batch.parts.certify / COUNT - SMS_USER_SECONDS, batch.parts.upload / COUNT,
              static_cast<double>(batch.questions) / COUNT, batch.browsers, batch.sign_ins);
  if (batch.reading > 0) std::printf("   + %.1f s reading before Start", batch.reading);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  simulator::SimulatorOptions options;
  options.scenario.sms_user = true;
  options.scenario.timings.sms_user_delay_ms = SMS_USER_DELAY_MS;
  simulator::Simulator sim(options);
  sim.start();

  std::printf(
      "%d declarations, headless Chromium + simulator, production polls and pauses; the clerk "
      "types each SMS in %.1f s and answers at once\n"
      "beyond = the program's own time per declaration (wall / %d less the SMS typing)\n\n",
      COUNT, SMS_USER_SECONDS, COUNT);
  std::printf("%-8s %8s %9s %12s %7s %8s %7s %10s %9s %8s\n", "mode", "uploaded", "wall s",
              "beyond s/decl", "start", "certify", "upload", "asked/decl", "browsers", "sign-ins");
  for (int i = 0; i < repetitions; ++i) {
    print("single", single_runs(sim));
    print("queue", one_queue(sim));
  }
  sim.stop();
  return 0;
}
