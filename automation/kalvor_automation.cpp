// The run's frame: download folder, private browser session, the certification steps in
// order, the upload question, and the credential wipe however the page work ends.

#include "automation/kalvor_automation.h"

#include <cmath>
#include <utility>

#include "credentials/secure_memory.h"
#include "webdriver/path_text.h"

namespace velmora::automation {

using webdriver::WebDriver;

KalvorAutomation::KalvorAutomation(std::filesystem::path pdf_path_, std::string username_,
                                   std::string password_, bool fill_credentials_,
                                   std::string browser_name_, StatusCallback status_,
                                   PromptCallback prompt_, Settings settings_)
    : pdf_path(std::move(pdf_path_)),
      username(std::move(username_)),
      password(std::move(password_)),
      fill_credentials(fill_credentials_),
      browser_name(std::move(browser_name_)),
      status(std::move(status_)),
      prompt(std::move(prompt_)),
      settings(std::move(settings_)) {}

KalvorAutomation::~KalvorAutomation() { wipe_credentials(); }

namespace {

long long milliseconds(double seconds) { return std::llround(seconds * 1000.0); }

constexpr const char* BROWSER_LOST_MESSAGE =
    "Ο browser έκλεισε ή σταμάτησε να αποκρίνεται πριν ολοκληρωθεί η διαδικασία.";

// Errors that say the window, the session or the connection to the browser is gone; an
// "unknown error" is also what a transport to a dead driver or browser reports.
bool may_mean_browser_lost(const webdriver::WebDriverError& error) {
  return dynamic_cast<const webdriver::NoSuchWindowError*>(&error) ||
         dynamic_cast<const webdriver::InvalidSessionIdError*>(&error) ||
         dynamic_cast<const webdriver::UnknownError*>(&error);
}

}  // namespace

bool KalvorAutomation::browser_lost(const webdriver::WebDriverError& error) {
  if (!driver || !may_mean_browser_lost(error)) return false;
  // The wire itself says so: no need to ask the browser.
  if (dynamic_cast<const webdriver::ConnectionLostError*>(&error)) return true;
  try {
    driver->current_url();
    return false;
  } catch (const webdriver::WebDriverError& probe) {
    return may_mean_browser_lost(probe);
  }
}

std::optional<int> KalvorAutomation::service_error_status() noexcept {
  if (!driver) return std::nullopt;
  try {
    const nlohmann::json status = driver->execute_script(
        "const entry = performance.getEntriesByType('navigation')[0];"
        "return entry && entry.responseStatus ? entry.responseStatus : 0;");
    if (status.is_number_integer() && status.get<int>() >= 500) return status.get<int>();
  } catch (...) {
  }
  return std::nullopt;
}

void KalvorAutomation::report_lost_browser(const std::filesystem::path& saved_pdf) {
  browser_lost_ = true;
  // Nothing is left to show the user: what remains of the session (a driver, a browser
  // without a window, its folder) is ended now rather than when the window lets it go.
  driver->quit();
  std::string message = BROWSER_LOST_MESSAGE;
  if (!saved_pdf.empty())
    message +=
        " Το ψηφιακά βεβαιωμένο PDF έχει ήδη αποθηκευτεί: " + webdriver::path_text(saved_pdf);
  else
    message += " Ξεκινήστε ξανά με «Έναρξη».";
  throw AutomationError(message);
}

void KalvorAutomation::wipe_credentials() noexcept {
  // The whole buffer each string keeps, so the secret does not linger past its end either.
  credentials::wipe(username);
  credentials::wipe(password);
}

void KalvorAutomation::tell(RunEvent event) {
  if (!report) return;
  event.declaration = pdf_path;
  event.queue_position = queue_position;
  event.queue_length = queue_length;
  report(event);
}

AutomationResult KalvorAutomation::run() {
  RunEvent started{RunEventKind::started};
  started.browser = browser_name;
  started.upload_only = upload_only;
  tell(std::move(started));
  try {
    return run_steps();
  } catch (const StopRequested&) {
    RunEvent stopped{RunEventKind::stopped};
    stopped.stage = stage_;
    stopped.message = STOPPED_BY_USER_MESSAGE;
    tell(std::move(stopped));
    throw;
  } catch (...) {
    RunEvent failed{RunEventKind::failed};
    failed.stage = stage_;
    failed.message = failure_message(std::current_exception());
    tell(std::move(failed));
    throw;
  }
}

AutomationResult KalvorAutomation::run_steps() {
  // The credentials are wiped however the run ends. The page work is what needs them; a run
  // that fails while its browser starts never uses them, and no run is repeated, so the guard
  // covers the browser start as well.
  struct CredentialGuard {
    KalvorAutomation& automation;
    ~CredentialGuard() { automation.wipe_credentials(); }
  } guard{*this};

  if (browser_session) {
    // A queue's declaration: the session's browser, already set up.
    driver = browser_session->driver();
    if (!driver) throw AutomationError(BROWSER_LOST_MESSAGE);
  } else {
    std::filesystem::create_directories(settings.download_directory);
    // Both browsers want an absolute folder with symbolic links resolved.
    const std::filesystem::path downloads = std::filesystem::canonical(settings.download_directory);

    start_browser(downloads);

    webdriver::Timeouts limits;
    limits.page_load_ms = milliseconds(settings.page_load_timeout_seconds);
    driver->set_timeouts(limits);
  }

  std::filesystem::path saved_pdf;
  if (upload_only) saved_pdf = pdf_path;
  try {
    return upload_only ? upload_certified(*driver) : certify_and_upload(*driver, saved_pdf);
  } catch (const AutomationError& error) {
    // A step that did not find what it waits for says so; when the page shown is the
    // service's error answer, the user is told that as well.
    const std::optional<int> http_status = service_error_status();
    // A step that has named the service's error already needs no second cause.
    if (!http_status || std::string(error.what()).find("(HTTP ") != std::string::npos) throw;
    throw AutomationError(std::string(error.what()) + " Η υπηρεσία απάντησε με σφάλμα (HTTP " +
                          std::to_string(*http_status) + "). Δοκιμάστε ξανά αργότερα.");
  } catch (const webdriver::WebDriverError& error) {
    if (dynamic_cast<const webdriver::TimeoutError*>(&error) || !browser_lost(error)) throw;
    report_lost_browser(saved_pdf);
  }
}

std::unique_ptr<WebDriver> KalvorAutomation::launch_chrome(
    const webdriver::ChromeOptions& options) {
  return webdriver::start_chrome(options);
}

std::unique_ptr<WebDriver> KalvorAutomation::launch_firefox(
    const webdriver::FirefoxOptions& options) {
  return webdriver::start_firefox(options);
}

std::shared_ptr<WebDriver> KalvorAutomation::start_browser(const std::filesystem::path& downloads) {
  BrowserLaunchers launchers;
  launchers.chrome = [this](const webdriver::ChromeOptions& options) {
    return launch_chrome(options);
  };
  launchers.firefox = [this](const webdriver::FirefoxOptions& options) {
    return launch_firefox(options);
  };
  driver = open_private_browser(browser_name, settings, downloads, status, launchers);
  return driver;
}

void KalvorAutomation::configure_chrome_downloads(WebDriver& session_driver,
                                                  const std::filesystem::path& downloads) {
  automation::configure_chrome_downloads(session_driver, downloads, status);
}

void KalvorAutomation::checkpoint() const {
  if (stop_requested && stop_requested()) throw StopRequested();
}

std::optional<std::string> KalvorAutomation::declaration_type_to_upload() {
  // A queue holds the clerk's answer already.
  if (answers && !answers->declaration_type.empty()) return answers->declaration_type;
  UiPrompt question(
      "choice", "Είδος δήλωσης", "Επιλέξτε το είδος της δήλωσης που θα μεταφορτωθεί:",
      {{"Δήλωση θεωρητικών μαθημάτων", "theory"}, {"Δήλωση πρακτικών μαθημάτων", "practice"}});
  return text_of(prompt ? prompt(question) : PromptResponse{});
}

AutomationResult KalvorAutomation::upload_certified(WebDriver& session) {
  RunEvent certified{RunEventKind::pdf_saved};
  certified.certified_pdf = pdf_path;
  tell(std::move(certified));
  if (status) status("Μεταφόρτωση του ήδη βεβαιωμένου PDF στον μαθητή, χωρίς νέα βεβαίωση…");

  const std::optional<std::string> declaration = declaration_type_to_upload();
  if (declaration != "theory" && declaration != "practice") {
    tell(RunEvent{RunEventKind::stopped});
    return AutomationResult{driver, pdf_path, false, CANCELLED_MESSAGE};
  }
  RunEvent chosen{RunEventKind::declaration_type};
  chosen.declaration_type = *declaration;
  tell(std::move(chosen));

  stage_ = RunStage::identity;
  if (!upload_to_candidate(session, pdf_path, *declaration)) {
    tell(RunEvent{RunEventKind::stopped});
    return AutomationResult{driver, pdf_path, false, CANCELLED_MESSAGE};
  }
  tell(RunEvent{RunEventKind::uploaded});
  return AutomationResult{driver, pdf_path, true, UPLOADED_ONLY_MESSAGE};
}

AutomationResult KalvorAutomation::certify_and_upload(WebDriver& session,
                                                      std::filesystem::path& saved_pdf) {
  stage_ = RunStage::certification;
  certification_signed_in_ = false;
  checkpoint();
  open_service(session);
  checkpoint();
  open_taxisnet(session);
  checkpoint();
  authenticate(session);
  checkpoint();
  authorize(session);
  checkpoint();
  advance_to_upload(session);
  checkpoint();
  upload_pdf(session);
  checkpoint();
  choose_sms(session);
  stage_ = RunStage::certified_pdf;
  const std::filesystem::path verified_pdf = save_verified_pdf(session);
  saved_pdf = verified_pdf;
  RunEvent saved{RunEventKind::pdf_saved};
  saved.certified_pdf = verified_pdf;
  tell(std::move(saved));

  const auto result = [&](bool uploaded, const char* message) {
    return AutomationResult{driver, verified_pdf, uploaded, message};
  };
  const auto ask = [&](UiPrompt& question) -> PromptResponse {
    return prompt ? prompt(question) : PromptResponse{};
  };

  // A queue was started to certify and upload: its declarations are not asked again.
  if (!answers) {
    if (status)
      status("Η ψηφιακή βεβαίωση ολοκληρώθηκε. Επιλέξτε αν θέλετε μεταφόρτωση στον μαθητή…");

    UiPrompt upload_question(
        "yes_no", "Μεταφόρτωση στον μαθητή",
        "Το ψηφιακά βεβαιωμένο PDF αποθηκεύτηκε. Θέλετε να το μεταφορτώσετε τώρα στον μαθητή;");
    if (!is_yes(ask(upload_question))) {
      tell(RunEvent{RunEventKind::upload_declined});
      return result(false, DECLINED_MESSAGE);
    }
  } else {
    announce("Η ψηφιακή βεβαίωση ολοκληρώθηκε. Ακολουθεί η μεταφόρτωση στον μαθητή…");
  }
  checkpoint();

  const std::optional<std::string> declaration = declaration_type_to_upload();
  if (declaration != "theory" && declaration != "practice") {
    tell(RunEvent{RunEventKind::stopped});
    return result(false, CANCELLED_MESSAGE);
  }
  RunEvent chosen{RunEventKind::declaration_type};
  chosen.declaration_type = *declaration;
  tell(std::move(chosen));

  stage_ = RunStage::identity;
  if (!upload_to_candidate(session, verified_pdf, *declaration)) {
    tell(RunEvent{RunEventKind::stopped});
    return result(false, CANCELLED_MESSAGE);
  }
  tell(RunEvent{RunEventKind::uploaded});
  return result(true, UPLOADED_MESSAGE);
}

}  // namespace velmora::automation
