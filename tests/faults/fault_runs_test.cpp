// Whole runs that break in the middle, in real headless Chromium and Firefox against the service
// simulator: the driver killed, the window closed, Firefox killed, a service page answering
// HTTP 500 or never finishing, the download folder removed or made read-only before the save, and
// the driving-school service's sign-in expiring or its API answering 500 or never during the
// upload.
// Each run works on its own thread, as the window's worker does, so the session's hand-over at
// the thread's end takes place as in the program. Each case checks what the user is told, that
// the certified PDF stays when it was saved, that a second run in the same process succeeds,
// and that no process or session folder of ours is left: our child processes and every process
// carrying a session marker under this test's private temp folder, and that folder's entries,
// are the same before the first run and after the window has let go of both browsers.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "automation/kalvor_automation.h"
#include "simulator/simulator.h"
#include "tests/firefox/firefox_for_tests.h"
#include "tests/firefox/loopback_run.h"
#include "tests/support/chrome_for_tests.h"
#include "tests/support/test_files.h"
#include "webdriver/process.h"
#include "webdriver/session_folder.h"

namespace velmora::automation {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string WAITING_FOR_SAVE =
    "Αναμονή ολοκλήρωσης του SMS. Μόλις εμφανιστεί η πράσινη «Αποθήκευση», θα πατηθεί "
    "αυτόματα…";
const std::string CHOOSING_SMS = "Επιλογή επιβεβαίωσης με SMS…";
const std::string SURNAME_QUESTION = "Επιβεβαίωση επωνύμου";
const std::string LOST_BEFORE_SAVE =
    "Ο browser έκλεισε ή σταμάτησε να αποκρίνεται πριν ολοκληρωθεί η διαδικασία. Ξεκινήστε ξανά "
    "με «Έναρξη».";
const std::string UPLOAD_FAILED = "Η υπηρεσία σχολών οδηγών ανέφερε αποτυχία μεταφόρτωσης.";
const std::string SEARCH_FAILED = "Η αναζήτηση μαθητή στη σχολή οδηγών δεν ολοκληρώθηκε.";
const std::string HTTP_500 = " Η υπηρεσία απάντησε με σφάλμα (HTTP 500). Δοκιμάστε ξανά αργότερα.";
const std::string NO_ANSWER =
    " Η υπηρεσία δεν απάντησε σε αίτημα της σελίδας. Δοκιμάστε ξανά αργότερα.";
const std::string SIGN_IN_EXPIRED =
    "Η σύνδεση στην υπηρεσία σχολών οδηγών έληξε και η μεταφόρτωση στον μαθητή δεν έγινε. "
    "Συνδεθείτε ξανά και επαναλάβετε τη μεταφόρτωση. Το ψηφιακά βεβαιωμένο PDF έχει ήδη "
    "αποθηκευτεί: ";
const std::string LOST_AFTER_SAVE =
    "Ο browser έκλεισε ή σταμάτησε να αποκρίνεται πριν ολοκληρωθεί η διαδικασία. Το ψηφιακά "
    "βεβαιωμένο PDF έχει ήδη αποθηκευτεί: ";

// This process's temp folder for the browsers' session folders, set before any of them starts,
// so that what they leave can be told from what other programs on the machine keep in /tmp.
const fs::path& private_temp() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "velmora-faults-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    ::setenv("TMPDIR", pattern.c_str(), 1);
    return fs::path(pattern);
  }();
  return folder;
}

// The whole file, or what could be read of it: a process may end while its /proc files are read.
std::string read_text(const fs::path& path) {
  std::string text;
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(descriptor, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(descriptor);
  return text;
}

// Processes whose environment carries a session marker naming a folder under `parent`.
std::set<pid_t> marked_processes(const fs::path& parent) {
  const std::string prefix = std::string(webdriver::MARKER_VARIABLE) + "=" + parent.string() + "/";
  std::set<pid_t> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (pid == ::getpid() || !webdriver::process_alive(pid)) continue;
    const std::string environment = read_text(entry.path() / "environ");
    for (std::size_t at = 0; at < environment.size();) {
      const std::size_t end = environment.find('\0', at);
      if (environment.compare(at, prefix.size(), prefix) == 0) found.insert(pid);
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }
  return found;
}

struct Leftovers {
  std::set<pid_t> processes;      // our children and the marked processes
  std::set<std::string> folders;  // entries of the private temp folder
  bool operator==(const Leftovers&) const = default;
};

Leftovers leftovers() {
  Leftovers now;
  for (const pid_t child : webdriver::child_processes(::getpid())) now.processes.insert(child);
  for (const pid_t marked : marked_processes(private_temp())) now.processes.insert(marked);
  for (const auto& entry : fs::directory_iterator(private_temp()))
    now.folders.insert(entry.path().filename().string());
  return now;
}

std::string describe(const Leftovers& left) {
  std::string text = "processes:";
  for (const pid_t pid : left.processes)
    text += " " + std::to_string(pid) + "(" + read_text("/proc/" + std::to_string(pid) + "/comm");
  text += "; folders:";
  for (const std::string& name : left.folders) text += " " + name;
  return text;
}

// The processes a started session runs, found by their marker under the private temp folder.
std::vector<pid_t> session_processes() {
  const std::set<pid_t> marked = marked_processes(private_temp());
  return {marked.begin(), marked.end()};
}

// --- the faults ---------------------------------------------------------------------------------

enum class Fault {
  close_window,      // the user closes the browser window
  kill_browser,      // every process of the browser ends at once: its pipe or socket drops
  remove_folder,     // the download folder and everything in it are removed
  read_only_folder,  // the download folder takes no new file
  none,              // the fault lies with the service (a scenario switch)
};

// Even root cannot add a file to a folder marked immutable.
bool make_read_only(const fs::path& folder) {
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  if (::geteuid() != 0) return true;
  const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return false;
  int flags = 0;
  bool done = ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
  flags |= FS_IMMUTABLE_FL;
  done = done && ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(descriptor);
  return done;
}

void make_writable_again(const fs::path& folder) {
  const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor >= 0) {
    int flags = 0;
    if (::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL)) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags);
    }
    ::close(descriptor);
  }
  std::error_code ignored;
  fs::permissions(folder, fs::perms::owner_all, ignored);
}

struct FaultCase {
  const char* name;
  const char* browser;  // "Chrome" or "Firefox"
  json scenario;        // the service's part in the fault
  Fault fault;
  // Where the fault strikes, on the run's own thread: as this status line is sent, or as this
  // question is asked (after the certified PDF was saved). Empty: the scenario is the fault.
  std::string at_status;
  std::string at_question;
  double page_load_timeout_seconds;  // 0: the run's usual test limit
  // What the run ends with: an AutomationError's text (a prefix when `message_is_prefix`), the
  // WebDriver timeout (shown by the window as its fixed sentence), or, when empty and not a
  // timeout, a result whose message is DECLINED_MESSAGE.
  std::string message;
  bool message_is_prefix;
  bool timeout;
  bool pdf_saved;  // the certified PDF is in the download folder afterwards
};

std::string case_name(const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; }
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

using test::LoopbackRun;

struct RunOutcome {
  std::optional<AutomationResult> result;
  std::optional<std::string> automation_error;
  bool timeout = false;
  std::string other_error;
  std::vector<std::string> lines;
  std::vector<std::string> asked;
  std::string fault_error;                        // what went wrong while striking
  std::shared_ptr<webdriver::WebDriver> browser;  // what the window would hold
};

class FaultRun : public ::testing::TestWithParam<FaultCase> {
 protected:
  static void SetUpTestSuite() {
    private_temp();
    simulator::SimulatorOptions options;
    options.scenario.sms_user = true;
    options.scenario.timings.sms_user_delay_ms = 300;
    options.scenario.timings.manual_sign_in_delay_ms = 800;
    simulator_ = std::make_unique<simulator::Simulator>(options);
    simulator_->start();
  }
  static void TearDownTestSuite() {
    simulator_->reset();  // releases a stalled answer
    simulator_->stop();
    simulator_.reset();
    std::error_code ignored;
    fs::remove_all(private_temp(), ignored);
  }

  void SetUp() override {
    simulator_->reset();
    work_ = private_temp() / "work";
    fs::create_directories(work_);
    downloads_ = work_ / "Downloads" / "Velmora";
  }
  void TearDown() override {
    if (fs::exists(downloads_)) make_writable_again(downloads_);
    std::error_code ignored;
    fs::remove_all(work_, ignored);
  }

  Settings settings_for(const std::string& browser, double page_load_timeout) const {
    Settings settings;
    settings.certification_origin = simulator_->certification_origin();
    settings.driving_school_origin = simulator_->school_origin();
    settings.local_test_origins = {simulator_->taxisnet_origin()};
    settings.download_directory = downloads_;
    settings.chrome_arguments = test::headless_chrome_arguments();
    settings.firefox_headless = true;
    settings.pause_scale = 0.2;
    settings.poll_interval_seconds = 0.2;
    settings.default_timeout_seconds = 15;
    settings.manual_login_timeout_seconds = 30;
    settings.otp_timeout_seconds = 30;
    settings.download_timeout_seconds = browser == "Chrome" ? 4 : 20;
    settings.file_selection_timeout_seconds = 2;
    settings.busy_timeout_seconds = 3;
    settings.unanswered_request_seconds = 2;
    settings.add_outcome_settle_seconds = 3;
    settings.record_check_timeout_seconds = 3;
    if (page_load_timeout > 0) settings.page_load_timeout_seconds = page_load_timeout;
    return settings;
  }

  void strike(Fault fault, KalvorAutomation& automation, RunOutcome& outcome) {
    try {
      switch (fault) {
        case Fault::close_window: {
          // As the user's click on the window's close button: the page's target goes away.
          const json targets = automation.driver->execute_cdp("Target.getTargets");
          int closed = 0;
          for (const json& target : targets["targetInfos"])
            if (target["type"] == "page") {
              automation.driver->execute_cdp("Target.closeTarget",
                                             {{"targetId", target["targetId"]}});
              ++closed;
            }
          if (closed == 0) outcome.fault_error = "no window to close";
          break;
        }
        case Fault::kill_browser: {
          const std::vector<pid_t> browser = session_processes();
          if (browser.empty()) outcome.fault_error = "no browser to kill";
          for (const pid_t pid : browser) ::kill(pid, SIGKILL);
          break;
        }
        case Fault::remove_folder:
          fs::remove_all(downloads_);
          break;
        case Fault::read_only_folder:
          if (!make_read_only(downloads_)) outcome.fault_error = "the folder stayed writable";
          break;
        case Fault::none:
          break;
      }
    } catch (const std::exception& error) {
      outcome.fault_error = error.what();
    }
  }

  // One run on its own thread, the way the window starts it; the fault strikes from the
  // run's status line or question, on that thread.
  RunOutcome run(const std::string& browser, const FaultCase* fault_case) {
    RunOutcome outcome;
    const Settings settings =
        settings_for(browser, fault_case ? fault_case->page_load_timeout_seconds : 0);
    std::thread worker([&] {
      LoopbackRun automation(
          fs::path(PDF_IDENTITY_FIXTURES_DIR) / "candidate-papadopoulos-text.pdf", "demo",
          "velmora-demo", true, browser,
          [&](const std::string& line) {
            outcome.lines.push_back(line);
            if (fault_case && !fault_case->at_status.empty() && line == fault_case->at_status)
              strike(fault_case->fault, automation, outcome);
          },
          [&](UiPrompt& question) -> PromptResponse {
            outcome.asked.push_back(question.kind + "|" + question.title);
            if (fault_case && question.title == fault_case->at_question)
              strike(fault_case->fault, automation, outcome);
            // The upload goes ahead only where the fault waits inside it.
            if (question.kind == "yes_no") return fault_case && !fault_case->at_question.empty();
            if (question.title == "Είδος δήλωσης") return std::string("theory");
            if (question.kind == "text") return question.initial;
            if (question.kind == "file") return std::string();
            return {};
          },
          settings);
      try {
        outcome.result = automation.run();
      } catch (const AutomationError& error) {
        outcome.automation_error = error.what();
      } catch (const webdriver::TimeoutError&) {
        outcome.timeout = true;
      } catch (const std::exception& error) {
        outcome.other_error = error.what();
      }
      outcome.browser = automation.driver;
    });
    worker.join();
    return outcome;
  }

  static std::unique_ptr<simulator::Simulator> simulator_;
  fs::path work_;
  fs::path downloads_;
};

std::unique_ptr<simulator::Simulator> FaultRun::simulator_;

std::vector<fs::path> pdfs_in(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error))
    if (entry.path().extension() == ".pdf") found.push_back(entry.path());
  return found;
}

TEST_P(FaultRun, EndsWithItsMessageKeepsThePdfAndLeavesNothing) {
  const FaultCase& c = GetParam();
  if (c.fault == Fault::read_only_folder) {
    // As root only the immutable flag keeps files out; not every file system or container
    // allows it to be set.
    const fs::path probe = work_ / "read-only-probe";
    fs::create_directories(probe);
    const bool possible = make_read_only(probe);
    make_writable_again(probe);
    fs::remove_all(probe);
    if (!possible) GTEST_SKIP() << "no folder can be made read-only here";
  }
  const Leftovers before = leftovers();
  simulator_->set_scenario(c.scenario);

  RunOutcome faulty = run(c.browser, &c);
  std::string trace = "status lines:";
  for (const std::string& line : faulty.lines) trace += "\n  " + line;
  SCOPED_TRACE(trace);
  ASSERT_EQ(faulty.fault_error, "");

  // What the user is told.
  EXPECT_EQ(faulty.other_error, "");
  if (c.timeout) {
    EXPECT_TRUE(faulty.timeout) << faulty.automation_error.value_or("a result");
  } else if (c.message.empty()) {
    ASSERT_TRUE(faulty.result) << faulty.automation_error.value_or("");
    EXPECT_EQ(faulty.result->message, DECLINED_MESSAGE);
  } else {
    ASSERT_TRUE(faulty.automation_error);
    if (c.message_is_prefix)
      EXPECT_TRUE(faulty.automation_error->starts_with(c.message)) << *faulty.automation_error;
    else
      EXPECT_EQ(*faulty.automation_error, c.message);
  }
  EXPECT_EQ(faulty.automation_error.value_or("").find("velmora-demo"), std::string::npos);

  // The certified PDF, when it was saved, is the service's, whole.
  make_writable_again(downloads_);
  const std::vector<fs::path> saved = pdfs_in(downloads_);
  if (c.pdf_saved) {
    ASSERT_EQ(saved.size(), 1U);
    const auto certified = simulator_->certified_pdf_bytes(1);
    ASSERT_TRUE(certified);
    EXPECT_EQ(test::read_file(saved[0]), std::string(certified->begin(), certified->end()));
    if (c.message_is_prefix) {
      EXPECT_EQ(faulty.automation_error.value_or(""), c.message + fs::canonical(saved[0]).string());
    }
  } else {
    EXPECT_TRUE(saved.empty());
  }

  // A browser that is gone leaves nothing once the run's thread has ended; one that stayed
  // open for the user is the window's to close ("Κλείσιμο browser").
  const Leftovers run_ended = leftovers();
  if (c.message.starts_with("Ο browser έκλεισε")) {
    EXPECT_EQ(run_ended, before) << describe(run_ended);
  }
  if (faulty.browser) faulty.browser->quit();

  // The next Start, in the same process, on a service that behaves.
  simulator_->reset();
  fs::remove_all(downloads_);
  RunOutcome next = run(c.browser, nullptr);
  ASSERT_TRUE(next.result) << next.automation_error.value_or(next.other_error);
  EXPECT_EQ(next.result->message, DECLINED_MESSAGE);
  EXPECT_TRUE(fs::is_regular_file(next.result->verified_pdf));
  if (next.browser) next.browser->quit();

  const Leftovers after = leftovers();
  EXPECT_EQ(after, before) << "before: " << describe(before) << "\nafter: " << describe(after);
  std::printf(
      "%s: processes %zu, folders %zu before; %zu, %zu once the run ended; %zu, %zu after "
      "both browsers were closed\n",
      c.name, before.processes.size(), before.folders.size(), run_ended.processes.size(),
      run_ended.folders.size(), after.processes.size(), after.folders.size());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultRun,
    ::testing::Values(
        FaultCase{"ChromeKilledWhileTheSmsIsTyped", "Chrome", json::object(),
                  Fault::kill_browser, WAITING_FOR_SAVE, "", 0, LOST_BEFORE_SAVE, false, false,
                  false},
        FaultCase{"ChromeWindowClosedBeforeTheUpload", "Chrome", json::object(),
                  Fault::close_window, "", SURNAME_QUESTION, 0, LOST_AFTER_SAVE, true, false, true},
        FaultCase{"FirefoxKilledBeforeTheUpload", "Firefox", json::object(), Fault::kill_browser,
                  "", SURNAME_QUESTION, 0, LOST_AFTER_SAVE, true, false, true},
        FaultCase{"FirefoxKilledWhileTheSmsIsTyped", "Firefox", json::object(), Fault::kill_browser,
                  WAITING_FOR_SAVE, "", 0, LOST_BEFORE_SAVE, false, false, false},
        FaultCase{"UploadPageAnswersHttp500", "Chrome", json{{"error_page", "/document/upload/"}},
                  Fault::none, "", "", 0,
                  "Το στοιχείο «Συνέχεια» δεν βρέθηκε. Η υπηρεσία απάντησε με σφάλμα (HTTP 500). "
                  "Δοκιμάστε ξανά αργότερα.",
                  false, false, false},
        FaultCase{"UploadPageNeverFinishesLoading", "Chrome",
                  json{{"stalled_page", "/document/upload/"}}, Fault::none, "", "", 5, "", false,
                  true, false},
        FaultCase{"DownloadFolderRemovedBeforeTheSms", "Chrome", json::object(),
                  Fault::remove_folder, CHOOSING_SMS, "", 0, "", false, false, true},
        FaultCase{"DownloadFolderRemovedWhileTheSmsIsTyped", "Chrome", json::object(),
                  Fault::remove_folder, WAITING_FOR_SAVE, "", 0, "", false, false, true},
        FaultCase{"DownloadFolderReadOnlyWhileTheSmsIsTyped", "Chrome", json::object(),
                  Fault::read_only_folder, WAITING_FOR_SAVE, "", 0,
                  "Δεν επιλέχθηκε το νέο ψηφιακά βεβαιωμένο PDF.", false, false, false},
        // The driving-school service fails while the certified PDF is uploaded: each step says
        // what did not happen and why, and the PDF stays saved.
        FaultCase{"SchoolSignInExpiresAtTheCandidateList", "Chrome",
                  json{{"session_expires_at", "list"}}, Fault::none, "", SURNAME_QUESTION, 0,
                  SIGN_IN_EXPIRED, true, false, true},
        FaultCase{"CandidateSearchAnswersHttp500", "Chrome",
                  json{{"error_page", "/driving-school/api/candidates"}}, Fault::none, "",
                  SURNAME_QUESTION, 0, SEARCH_FAILED + HTTP_500, false, false, true},
        FaultCase{"CandidateSearchNeverAnswers", "Chrome",
                  json{{"stalled_page", "/driving-school/api/candidates"}}, Fault::none, "",
                  SURNAME_QUESTION, 0, SEARCH_FAILED + NO_ANSWER, false, false, true},
        FaultCase{"CandidateRecordAnswersHttp500", "Firefox",
                  json{{"error_page", "/driving-school/api/candidates/10421"}}, Fault::none, "",
                  SURNAME_QUESTION, 0,
                  "Δεν άνοιξε το παράθυρο «Προσθήκη Επισυναπτόμενου Αρχείου»." + HTTP_500, false,
                  false, true},
        FaultCase{"AttachmentAddAnswersHttp500", "Firefox",
                  json{{"error_page", "/driving-school/api/candidates/10421/attachments"}},
                  Fault::none, "", SURNAME_QUESTION, 0,
                  UPLOAD_FAILED + " Σφάλμα: η μεταφόρτωση απέτυχε." + HTTP_500, false, false, true},
        FaultCase{"AttachmentAddNeverAnswers", "Chrome",
                  json{{"stalled_page", "/driving-school/api/candidates/10421/attachments"}},
                  Fault::none, "", SURNAME_QUESTION, 0,
                  "Η μεταφόρτωση δεν ολοκληρώθηκε μέσα στον αναμενόμενο χρόνο." + NO_ANSWER, false,
                  false, true}),
    case_name);

}  // namespace
}  // namespace velmora::automation
