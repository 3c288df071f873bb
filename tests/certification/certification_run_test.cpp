// Whole certification runs through KalvorAutomation::run(): real headless Chromium against the
// service simulator on loopback, from an empty download folder to the certified PDF, through
// each route to the file and the simulator's hard cases. One simulator serves the suite; each
// run starts (and the test then quits) its own browser, as a run does.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "automation/kalvor_automation.h"
#include "simulator/simulator.h"
#include "tests/support/chrome_for_tests.h"
#include "tests/support/test_files.h"
#include "webdriver/path_text.h"

namespace velmora::automation {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

const std::string USERNAME = "demo";
const std::string PASSWORD = "velmora-demo";

// The declaration each run uploads (the simulator appends its certification page to it).
std::string declaration_pdf() { return test::one_page_pdf("Declaration"); }

// What one run left behind, read before its browser is closed.
struct RunRecord {
  std::vector<std::string> status_lines;
  std::vector<std::string> prompts;  // "kind|title"
  std::optional<AutomationResult> result;
  std::optional<std::string> automation_error;
  std::string other_error;
  bool driver_open = false;
  std::string final_url;
  std::optional<long long> script_limit_after;
  std::string username_after = "unset";
  std::string password_after = "unset";

  const std::string& error_text() const {
    static const std::string none;
    return automation_error ? *automation_error : none;
  }
};

class CertificationRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    simulator::SimulatorOptions options;
    options.username = USERNAME;
    options.password = PASSWORD;
    // The simulated user confirms the SMS half a second after each page shows: quick, yet after
    // the run has checked the radio it chose (a form sent at that very moment leaves the page
    // under the check).
    options.scenario.sms_user = true;
    options.scenario.timings.sms_user_delay_ms = 500;
    // The user signs in by hand a few seconds after the form shows, as a person would.
    options.scenario.timings.manual_sign_in_delay_ms = 4000;
    // Inputs are replaced after the candidates were collected and while the first (refused)
    // try waits: a replacement during the collection itself ends the run with a stale element,
    // as designed, and is not what these runs are about.
    options.scenario.timings.render_replace_ms = 700;
    simulator_ = new simulator::Simulator(options);
    simulator_->start();
  }
  static void TearDownTestSuite() {
    simulator_->stop();
    delete simulator_;
    simulator_ = nullptr;
  }

  void SetUp() override {
    simulator_->reset();
    declaration_ = work_.path() / "declaration.pdf";
    write_file(declaration_, declaration_pdf());
    // A folder that does not exist yet, two levels deep: the run creates it.
    downloads_ = work_.path() / "Downloads" / "Velmora";

    settings_.certification_origin = simulator_->certification_origin();
    settings_.driving_school_origin = simulator_->school_origin();
    settings_.local_test_origins = {simulator_->taxisnet_origin()};
    settings_.download_directory = downloads_;
    settings_.chrome_arguments = test::headless_chrome_arguments();
    settings_.pause_scale = 0;
    settings_.default_timeout_seconds = 10;
    settings_.manual_login_timeout_seconds = 30;
    settings_.otp_timeout_seconds = 30;
    settings_.download_timeout_seconds = 4;
    settings_.file_selection_timeout_seconds = 1;
  }

  static simulator::Simulator& sim() { return *simulator_; }

  // Runs the whole automation and closes its browser afterwards, whatever happened.
  RunRecord run(bool fill_credentials, std::function<PromptResponse(UiPrompt&)> answer = {}) {
    RunRecord record;
    if (!answer)
      answer = [](UiPrompt& question) -> PromptResponse {
        if (question.kind == "yes_no") return false;
        return {};
      };
    KalvorAutomation automation(
        declaration_, USERNAME, PASSWORD, fill_credentials, "Chrome",
        [&](const std::string& line) { record.status_lines.push_back(line); },
        [&](UiPrompt& question) {
          record.prompts.push_back(question.kind + "|" + question.title);
          return answer(question);
        },
        settings_);
    try {
      record.result = automation.run();
    } catch (const AutomationError& error) {
      record.automation_error = error.what();
    } catch (const std::exception& error) {
      record.other_error = error.what();
    }
    record.username_after = automation.username;
    record.password_after = automation.password;
    if (automation.driver) {
      try {
        record.final_url = automation.driver->current_url();
        record.script_limit_after = automation.driver->get_timeouts().script_ms;
        record.driver_open = true;
      } catch (const std::exception& error) {
        record.other_error += std::string(" (browser gone: ") + error.what() + ")";
      }
      automation.driver->quit();
    }
    return record;
  }

  // The checks every run must pass, success or failure.
  void expect_clean_end(const RunRecord& record) const {
    EXPECT_EQ(record.other_error, "");
    EXPECT_EQ(record.username_after, "");
    EXPECT_EQ(record.password_after, "");
    EXPECT_TRUE(record.driver_open) << "the browser did not stay open";
    for (const std::string& line : record.status_lines)
      EXPECT_EQ(line.find(PASSWORD), std::string::npos) << "password in a status line";
    EXPECT_EQ(record.error_text().find(PASSWORD), std::string::npos);
  }

  static std::string describe(const RunRecord& record) {
    std::string text = "final address " + record.final_url + "; status lines:";
    for (const std::string& line : record.status_lines) text += "\n  " + line;
    return text;
  }

  std::string certified_bytes() const {
    const nlohmann::json declarations = sim().state()["declarations"];
    if (declarations.size() != 1) return "declarations: " + declarations.dump();
    const auto bytes = sim().certified_pdf_bytes(declarations[0]["id"].get<int>());
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("none");
  }

  std::string path_under(const std::string& origin, const std::string& url) const {
    return url.starts_with(origin) ? url.substr(origin.size()) : "elsewhere: " + url;
  }

  test::TempDir work_{"velmora-certification-"};
  fs::path declaration_;
  fs::path downloads_;
  Settings settings_;

 private:
  static simulator::Simulator* simulator_;
};

simulator::Simulator* CertificationRun::simulator_ = nullptr;

const std::string SMS_CHOSEN =
    "Επιλέχθηκε SMS. Πατήστε «Συνέχεια», πληκτρολογήστε τον κωδικό που λάβατε και συνεχίστε. Η "
    "εφαρμογή περιμένει τη σελίδα «Αποθήκευση»…";
const std::string WAITING_FOR_SAVE =
    "Αναμονή ολοκλήρωσης του SMS. Μόλις εμφανιστεί η πράσινη «Αποθήκευση», θα πατηθεί "
    "αυτόματα…";
const std::string PERSONAL_INFO = "Επιβεβαίωση προσωπικών στοιχείων και επιλογή «Συνέχεια»…";

std::vector<std::string> lines_until_sms(const std::string& sign_in_line, int personal_info_pages) {
  std::vector<std::string> lines = {
      "Άνοιγμα ιδιωτικού παραθύρου Chrome…",     "Άνοιγμα της υπηρεσίας 127.0.0.1…",
      "Μετάβαση στην επιλογή φορέα σύνδεσης…",   sign_in_line,
      "Αναμονή για την εξουσιοδότηση Taxisnet…", "Μετάβαση στη φόρμα μεταφόρτωσης…",
  };
  lines.insert(lines.end(), static_cast<std::size_t>(personal_info_pages), PERSONAL_INFO);
  lines.insert(lines.end(), {
                                "Επιλογή PDF: declaration.pdf",
                                "Το PDF επιλέχθηκε επιτυχώς: declaration.pdf",
                                "Επιλογή επιβεβαίωσης με SMS…",
                                SMS_CHOSEN,
                                WAITING_FOR_SAVE,
                            });
  return lines;
}

std::vector<std::string> concat(std::vector<std::string> head,
                                const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST_F(CertificationRun, TypedCredentialsFetchTheCertifiedPdfWithinThePage) {
  const RunRecord record = run(true);
  SCOPED_TRACE(describe(record));
  expect_clean_end(record);
  ASSERT_TRUE(record.result) << record.error_text();

  const fs::path expected = fs::canonical(downloads_) / "kalvor_document.pdf";
  EXPECT_EQ(record.result->verified_pdf, expected);
  EXPECT_FALSE(record.result->uploaded_to_student);
  EXPECT_EQ(record.result->message, DECLINED_MESSAGE);
  EXPECT_EQ(read_file(expected), certified_bytes());
  EXPECT_EQ(record.status_lines,
            concat(lines_until_sms("Συμπλήρωση κωδικών μόνο στην επίσημη σελίδα Taxisnet…", 1),
                   {
                       "Λήψη του νέου ψηφιακά βεβαιωμένου PDF χωρίς παράθυρο «Αποθήκευση ως»…",
                       "Αποθηκεύτηκε το ψηφιακά βεβαιωμένο PDF: kalvor_document.pdf",
                       "Η ψηφιακή βεβαίωση ολοκληρώθηκε. Επιλέξτε αν θέλετε μεταφόρτωση στον "
                       "μαθητή…",
                   }));
  EXPECT_EQ(record.prompts, std::vector<std::string>{"yes_no|Μεταφόρτωση στον μαθητή"});
  // The script limit of the fetch was put back to the browser's earlier value.
  EXPECT_EQ(record.script_limit_after, 30000);
  EXPECT_EQ(path_under(sim().certification_origin(), record.final_url), "/document/result/");

  const nlohmann::json state = sim().state();
  ASSERT_EQ(state["declarations"].size(), 1U);
  EXPECT_EQ(state["declarations"][0]["sha256"], simulator::sha256_hex(declaration_pdf()));
  EXPECT_EQ(state["declarations"][0]["language"], "el");
  EXPECT_EQ(state["declarations"][0]["confirmation"], "sms");
  ASSERT_EQ(state["sign_ins"].size(), 1U);
  EXPECT_EQ(state["sign_ins"][0]["username"], USERNAME);
  EXPECT_EQ(state["sign_ins"][0]["by_simulated_user"], false);
}

TEST_F(CertificationRun, CredentialsAreNotTypedIntoASignInPageWithoutHttps) {
  // The simulator's Taxisnet is plain http; this run does not name it as a test origin.
  settings_.local_test_origins.clear();
  const RunRecord record = run(true);
  SCOPED_TRACE(describe(record));
  expect_clean_end(record);
  EXPECT_EQ(
      record.error_text(),
      "Η σελίδα σύνδεσης Taxisnet δεν είναι ασφαλής (https). Οι κωδικοί δεν πληκτρολογήθηκαν.");
  EXPECT_NE(record.final_url.find("/oauth2/login"), std::string::npos);
  EXPECT_TRUE(sim().state()["sign_ins"].empty()) << "the form was sent";
}

TEST_F(CertificationRun, SignInByHandThroughCookieNoticeAndStyledForm) {
  sim().set_scenario(nlohmann::json{{"manual_sign_in", true},
                                    {"cookie_notice", true},
                                    {"document_preselected", true},
                                    {"personal_info_pages", 0},
                                    {"picker", "container"},
                                    {"language_label", "for"}});
  const RunRecord record = run(false);
  SCOPED_TRACE(describe(record));
  expect_clean_end(record);
  ASSERT_TRUE(record.result) << record.error_text();

  EXPECT_EQ(record.result->verified_pdf, fs::canonical(downloads_) / "kalvor_document.pdf");
  EXPECT_EQ(read_file(record.result->verified_pdf), certified_bytes());
  const std::vector<std::string> expected_start =
      lines_until_sms("Συνδεθείτε χειροκίνητα στο Taxisnet. Η εφαρμογή περιμένει έως 5 λεπτά…", 0);
  ASSERT_GE(record.status_lines.size(), expected_start.size());
  EXPECT_EQ(std::vector<std::string>(
                record.status_lines.begin(),
                record.status_lines.begin() + static_cast<std::ptrdiff_t>(expected_start.size())),
            expected_start);

  const nlohmann::json state = sim().state();
  ASSERT_EQ(state["sign_ins"].size(), 1U);
  EXPECT_EQ(state["sign_ins"][0]["by_simulated_user"], true) << "the run typed the credentials";
  EXPECT_EQ(state["declarations"][0]["language"], "el");
}

TEST_F(CertificationRun, RefusingAndReplacedInputsBehindSeveralConfirmationPages) {
  sim().set_scenario(nlohmann::json{
      {"personal_info_pages", 3}, {"input_refuses_keys", true}, {"upload_replaces_inputs", true}});
  // Yes to the upload, theory lessons, then the surname question closed: the upload is cancelled
  // before the driving-school service is opened, and the certified PDF stays saved.
  const RunRecord record = run(true, [](UiPrompt& question) -> PromptResponse {
    if (question.kind == "yes_no") return true;
    if (question.kind == "choice") return std::string("theory");
    return {};
  });
  SCOPED_TRACE(describe(record));
  expect_clean_end(record);
  ASSERT_TRUE(record.result) << record.error_text();
  EXPECT_FALSE(record.result->uploaded_to_student);
  EXPECT_EQ(record.result->message, CANCELLED_MESSAGE);
  EXPECT_EQ(std::count(record.status_lines.begin(), record.status_lines.end(), PERSONAL_INFO), 3);
  EXPECT_EQ(read_file(downloads_ / "kalvor_document.pdf"), certified_bytes());
  EXPECT_EQ(record.prompts,
            (std::vector<std::string>{"yes_no|Μεταφόρτωση στον μαθητή", "choice|Είδος δήλωσης",
                                      "text|Επιβεβαίωση επωνύμου"}));
  EXPECT_NE(std::find(record.status_lines.begin(), record.status_lines.end(),
                      "Ανάγνωση στοιχείων μαθητή από το PDF…"),
            record.status_lines.end());
  EXPECT_TRUE(sim().state()["searches"].empty()) << "the driving-school service was opened";
  const nlohmann::json state = sim().state();
  ASSERT_EQ(state["declarations"].size(), 1U);
  EXPECT_EQ(state["declarations"][0]["file_name"], "declaration.pdf");
  EXPECT_EQ(state["declarations"][0]["sha256"], simulator::sha256_hex(declaration_pdf()));
}

TEST_F(CertificationRun, SaveActionWithoutLinkIsClickedAndTheDownloadWatched) {
  sim().set_scenario(nlohmann::json{{"save_link", "no_href"}});
  const RunRecord record = run(true);
  SCOPED_TRACE(describe(record));
  expect_clean_end(record);
  ASSERT_TRUE(record.result) << record.error_text();

  // The browser's own download, under the service's name.
  EXPECT_EQ(record.result->verified_pdf, fs::canonical(downloads_) / "declaration_signed.pdf");
  EXPECT_EQ(read_file(record.result->verified_pdf), certified_bytes());
  EXPECT_EQ(std::vector<std::string>(record.status_lines.end() - 3, record.status_lines.end()),
            (std::vector<std::string>{
                "Λήψη του νέου ψηφιακά βεβαιωμένου PDF…",
                "Αποθηκεύτηκε το ψηφιακά βεβαιωμένο PDF: declaration_signed.pdf",
                "Η ψηφιακή βεβαίωση ολοκληρώθηκε. Επιλέξτε αν θέλετε μεταφόρτωση στον μαθητή…",
            }));
  EXPECT_FALSE(fs::exists(downloads_ / "kalvor_document.pdf"));
}

// Greek names everywhere a path crosses to the browser and back: the declaration (typed into
// the file input), the download folder (Chrome's preferences and DevTools), and the name the
// service gives the certified PDF (read back from the folder).
TEST_F(CertificationRun, GreekFileAndFolderNamesReachTheBrowserIntact) {
  const std::string greek_name = "Δήλωση θεωρητικών μαθημάτων – Παπαδοπούλου.pdf";
  declaration_ = work_.path() / "Έγγραφα μαθητών" / webdriver::path_from_text(greek_name);
  fs::create_directories(declaration_.parent_path());
  write_file(declaration_, declaration_pdf());
  downloads_ = work_.path() / "Λήψεις" / "Velmora";
  settings_.download_directory = downloads_;
  sim().set_scenario(nlohmann::json{{"save_link", "no_href"}});

  const RunRecord record = run(true);
  SCOPED_TRACE(describe(record));
  expect_clean_end(record);
  ASSERT_TRUE(record.result) << record.error_text();

  // What the page received: the file under its own name, byte for byte.
  const nlohmann::json state = sim().state();
  ASSERT_EQ(state["declarations"].size(), 1U);
  EXPECT_EQ(state["declarations"][0]["file_name"], greek_name);
  EXPECT_EQ(state["declarations"][0]["sha256"], simulator::sha256_hex(declaration_pdf()));
  EXPECT_NE(std::find(record.status_lines.begin(), record.status_lines.end(),
                      "Το PDF επιλέχθηκε επιτυχώς: " + greek_name),
            record.status_lines.end());

  // The browser's own download landed in the Greek folder under the service's Greek name.
  const std::string saved_name = "Δήλωση θεωρητικών μαθημάτων – Παπαδοπούλου_signed.pdf";
  EXPECT_EQ(record.result->verified_pdf,
            fs::canonical(downloads_) / webdriver::path_from_text(saved_name));
  EXPECT_EQ(read_file(record.result->verified_pdf), certified_bytes());
  EXPECT_NE(std::find(record.status_lines.begin(), record.status_lines.end(),
                      "Αποθηκεύτηκε το ψηφιακά βεβαιωμένο PDF: " + saved_name),
            record.status_lines.end());
}

TEST_F(CertificationRun, FailedFetchFallsBackToTheBrowsersDownload) {
  // A script limit too short for any fetch: the in-page route fails on the browser's side.
  settings_.script_timeout_seconds = 0.001;
  // A certified PDF of an earlier run lies in the folder and must not be taken.
  fs::create_directories(downloads_);
  write_file(downloads_ / "kalvor_document.pdf", "%PDF-1.4 earlier run\n%%EOF\n");
  const std::string earlier = read_file(downloads_ / "kalvor_document.pdf");

  const RunRecord record = run(true);

  SCOPED_TRACE(describe(record));
  expect_clean_end(record);
  ASSERT_TRUE(record.result) << record.error_text();
  EXPECT_EQ(record.result->verified_pdf, fs::canonical(downloads_) / "declaration_signed.pdf");
  EXPECT_EQ(read_file(record.result->verified_pdf), certified_bytes());
  EXPECT_EQ(read_file(downloads_ / "kalvor_document.pdf"), earlier);
  EXPECT_EQ(std::vector<std::string>(record.status_lines.end() - 4, record.status_lines.end()),
            (std::vector<std::string>{
                "Λήψη του νέου ψηφιακά βεβαιωμένου PDF χωρίς παράθυρο «Αποθήκευση ως»…",
                "Η απευθείας λήψη δεν ολοκληρώθηκε (Ο Chrome δεν μπόρεσε να λάβει απευθείας το "
                "βεβαιωμένο PDF.). Δοκιμή με τη ρύθμιση λήψεων του Chrome…",
                "Αποθηκεύτηκε το ψηφιακά βεβαιωμένο PDF: declaration_signed.pdf",
                "Η ψηφιακή βεβαίωση ολοκληρώθηκε. Επιλέξτε αν θέλετε μεταφόρτωση στον μαθητή…",
            }));
  EXPECT_EQ(record.script_limit_after, 30000) << "the script limit was not restored";
}

TEST_F(CertificationRun, ServiceErrorEndsAtTheFilePrompt) {
  sim().set_scenario(nlohmann::json{{"save_link", "http_error"}});
  // The user found the certified PDF elsewhere; its extension is in capitals.
  const fs::path chosen = work_.path() / "From Mail.PDF";
  write_file(chosen, declaration_pdf());
  const RunRecord record = run(true, [&](UiPrompt& question) -> PromptResponse {
    if (question.kind == "file") return chosen.string();
    if (question.kind == "yes_no") return false;
    return {};
  });
  SCOPED_TRACE(describe(record));
  expect_clean_end(record);
  ASSERT_TRUE(record.result) << record.error_text();
  EXPECT_EQ(record.result->verified_pdf, fs::canonical(chosen));
  EXPECT_EQ(record.prompts, (std::vector<std::string>{"file|Εντοπισμός βεβαιωμένου PDF",
                                                      "yes_no|Μεταφόρτωση στον μαθητή"}));
  EXPECT_EQ(std::vector<std::string>(record.status_lines.end() - 4, record.status_lines.end()),
            (std::vector<std::string>{
                "Λήψη του νέου ψηφιακά βεβαιωμένου PDF χωρίς παράθυρο «Αποθήκευση ως»…",
                "Η απευθείας λήψη δεν ολοκληρώθηκε (Ο Chrome δεν μπόρεσε να λάβει απευθείας το "
                "βεβαιωμένο PDF: Error: HTTP 503). Δοκιμή με τη ρύθμιση λήψεων του Chrome…",
                "Αποθηκεύτηκε το ψηφιακά βεβαιωμένο PDF: From Mail.PDF",
                "Η ψηφιακή βεβαίωση ολοκληρώθηκε. Επιλέξτε αν θέλετε μεταφόρτωση στον μαθητή…",
            }));
  // Nothing of the failed attempts was left for a later run to take.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(downloads_))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{});
}

// Runs that stop: the error, where the browser stays, and what the run had announced last.
struct StoppedCase {
  const char* name;
  nlohmann::json scenario;
  std::string error;
  std::string origin;  // "certification" or "taxisnet"
  std::string path;    // where the browser stays
  std::string last_status;
  double otp_timeout_seconds = 30;
};

class StoppedRun : public CertificationRun, public ::testing::WithParamInterface<StoppedCase> {};

TEST_P(StoppedRun, StopsWithItsMessageWhereThePageWas) {
  const StoppedCase& entry = GetParam();
  sim().set_scenario(entry.scenario);
  settings_.default_timeout_seconds = 3;
  settings_.otp_timeout_seconds = entry.otp_timeout_seconds;
  const RunRecord record = run(true, [](UiPrompt&) -> PromptResponse { return std::string(); });
  SCOPED_TRACE(describe(record));
  expect_clean_end(record);
  EXPECT_FALSE(record.result);
  EXPECT_EQ(record.error_text(), entry.error);
  const std::string origin =
      entry.origin == "taxisnet" ? sim().taxisnet_origin() : sim().certification_origin();
  EXPECT_TRUE(path_under(origin, record.final_url).starts_with(entry.path)) << record.final_url;
  ASSERT_FALSE(record.status_lines.empty());
  EXPECT_EQ(record.status_lines.back(), entry.last_status);
}

INSTANTIATE_TEST_SUITE_P(
    CertificationRun, StoppedRun,
    ::testing::Values(StoppedCase{"taxisnet_refuses",
                                  {{"taxisnet_refuses", true}},
                                  "Το στοιχείο «Αποστολή» δεν βρέθηκε.",
                                  "taxisnet",
                                  "/oauth2/login",
                                  "Αναμονή για την εξουσιοδότηση Taxisnet…"},
                      StoppedCase{"two_file_inputs",
                                  {{"extra_file_input", "at_load"}},
                                  "Βρέθηκαν περισσότερα από ένα πεδία επιλογής αρχείου.",
                                  "certification",
                                  "/document/upload/",
                                  PERSONAL_INFO},
                      StoppedCase{
                          "five_confirmation_pages",
                          {{"personal_info_pages", 5}},
                          "Δεν εμφανίστηκε η σελίδα επιλογής PDF μετά τα βήματα «Συνέχεια».",
                          "certification",
                          "/personal_info/5/",
                          PERSONAL_INFO},
                      // No "Αποθήκευση" ever: the file prompt, and the user cancels it.
                      StoppedCase{"save_never_appears",
                                  {{"save_link", "never"}},
                                  "Δεν επιλέχθηκε το νέο ψηφιακά βεβαιωμένο PDF.",
                                  "certification",
                                  "/document/result/",
                                  WAITING_FOR_SAVE,
                                  2}),
    [](const ::testing::TestParamInfo<StoppedCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::automation
