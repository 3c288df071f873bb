// The upload to the candidate as a whole: the service's size limit, the candidate's identity read
// from the certified PDF and confirmed by the user, and the sign-in to the driving-school service
// through Taxisnet in the run's browser. The search, the dialog and the file follow in their own
// files.

#include <chrono>
#include <string>
#include <thread>

#include "automation/candidate_rules.h"
#include "automation/kalvor_automation.h"
#include "automation/school_service.h"
#include "automation/waits.h"

namespace velmora::automation {

using webdriver::By;
using webdriver::Element;
using webdriver::WebDriver;

namespace {

const char* const TAXISNET_ENTRY_XPATH =
    "//*[self::button or self::a][contains(normalize-space(.), 'Σύνδεση μέσω Taxisnet')]";

bool contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// The browser shows the driving-school service itself, not its login page.
bool inside_service(const std::string& url) {
  return contains(url, "/driving-school") && !contains(url, "login");
}

std::string source_note(const std::string& source) {
  if (source == pdf_identity::SOURCE_PDF_TEXT) return "από το κείμενο του PDF";
  // Our OCR is local Tesseract; "windows_ocr" names the same reading on Windows.
  if (source == pdf_identity::SOURCE_OCR || source == "windows_ocr")
    return "με τοπικό ελληνικό OCR";
  return "χωρίς αυτόματη αναγνώριση";
}

// The identity the search goes with: the surname the user confirmed (typed when it differs from
// the one read), or the one read when the search is by tax number.
RunEvent confirmed_identity(const pdf_identity::CandidateIdentity& identity,
                            const KalvorAutomation::CandidateSearch& search) {
  RunEvent event{RunEventKind::identity_confirmed};
  event.tax_number = identity.tax_id;
  const bool by_tax_number = !search.tax_id.empty() && search.query == search.tax_id;
  if (by_tax_number || search.query == identity.surname) {
    event.surname = identity.surname;
    event.identity_source = identity.source;
  } else {
    event.surname = search.query;
    event.identity_source = SOURCE_TYPED;
  }
  return event;
}

}  // namespace

void KalvorAutomation::pause(double production_seconds) const {
  const double seconds = settings.pause_for(production_seconds);
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

bool KalvorAutomation::upload_to_candidate(WebDriver& session,
                                           const std::filesystem::path& verified_pdf,
                                           const std::string& declaration_type) {
  // Before anything else: a file the service would refuse is not worth a sign-in.
  if (std::filesystem::file_size(verified_pdf) > settings.driving_school_max_pdf_bytes)
    throw AutomationError(
        "Το ψηφιακά βεβαιωμένο PDF είναι μεγαλύτερο από το όριο των 3 MB της υπηρεσίας σχολών "
        "οδηγών.");

  stage_ = RunStage::identity;
  std::optional<CandidateSearch> search;
  if (answers && !trim_white_space(answers->surname).empty()) {
    // Read and confirmed in the queue before Start.
    search = CandidateSearch{trim_white_space(answers->surname), answers->tax_number};
    RunEvent confirmed{RunEventKind::identity_confirmed};
    confirmed.surname = search->query;
    confirmed.tax_number = answers->tax_number;
    confirmed.identity_source =
        answers->identity_source.empty() ? SOURCE_TYPED : answers->identity_source;
    tell(std::move(confirmed));
  } else {
    announce("Ανάγνωση στοιχείων μαθητή από το PDF…");
    const pdf_identity::CandidateIdentity identity = read_candidate_identity(verified_pdf);
    search = confirm_candidate_search(identity);
    if (!search) return false;
    tell(confirmed_identity(identity, *search));
  }
  checkpoint();

  uploading_pdf_ = verified_pdf;
  stage_ = RunStage::sign_in;
  login_to_driving_school(session);
  checkpoint();
  try {
    stage_ = RunStage::candidate_search;
    open_candidates(session);
    if (!choose_candidate(session, search->query, search->tax_id)) return false;

    checkpoint();
    stage_ = RunStage::attachment_type;
    const Element dialog = open_upload_dialog(session);
    const std::string type_label = select_attachment_type(session, dialog, declaration_type);
    RunEvent target{RunEventKind::upload_target};
    try {
      target.record_url = session.current_url();
    } catch (const webdriver::WebDriverError&) {
      // The address is for the history only; the upload goes on without it.
    }
    target.attachment_type = type_label;
    tell(std::move(target));

    stage_ = RunStage::file_upload;
    upload_verified_pdf(session, dialog, verified_pdf, type_label);
  } catch (const AutomationError& error) {
    // A step that did not find what it waited for may have been left by the service: a lost
    // sign-in, or an error answer, is what the user needs to hear.
    explain_school_failure(session, error.what());
    throw;
  } catch (const webdriver::WebDriverError& error) {
    if (!dynamic_cast<const webdriver::TimeoutError*>(&error)) explain_school_failure(session, {});
    throw;
  }
  announce("Η μεταφόρτωση στον μαθητή ολοκληρώθηκε.");
  return true;
}

void KalvorAutomation::explain_school_failure(WebDriver& session, const std::string& step_message) {
  const std::optional<SchoolPage> page = read_school_page(session);
  if (!page) return;
  if (page->signed_out) throw AutomationError(expired_sign_in_message());
  // A message that already names the service's trouble is kept as it is.
  if (step_message.empty() || step_message.find("(HTTP ") != std::string::npos ||
      step_message.find("Η υπηρεσία δεν απάντησε") != std::string::npos)
    return;
  check_school_service(session, step_message, true);
}

pdf_identity::CandidateIdentity KalvorAutomation::read_candidate_identity(
    const std::filesystem::path& verified_pdf) {
  // The OCR's progress lines go to the window like every other status line.
  return pdf_identity::extract_candidate_identity(
      verified_pdf, [this](const std::string& line) { announce(line); });
}

std::optional<KalvorAutomation::CandidateSearch> KalvorAutomation::confirm_candidate_search(
    const pdf_identity::CandidateIdentity& identity) {
  const auto ask = [&](UiPrompt& question) -> PromptResponse {
    return prompt ? prompt(question) : PromptResponse{};
  };

  UiPrompt surname_question(
      "text", "Επιβεβαίωση επωνύμου",
      "Επιβεβαιώστε ή διορθώστε το επώνυμο (" + source_note(identity.source) +
          "). Αν η δήλωση είναι χειρόγραφη και δεν αναγνωρίστηκε, πληκτρολογήστε το επώνυμο "
          "χειροκίνητα:",
      {}, identity.surname);
  const std::optional<std::string> answer = text_of(ask(surname_question));
  if (!answer) return std::nullopt;

  std::string query = trim_white_space(*answer);
  if (query.empty() && !identity.tax_id.empty()) {
    UiPrompt tax_question("yes_no", "Αναζήτηση με Α.Φ.Μ.",
                          "Δεν αναγνωρίστηκε επώνυμο, αλλά αναγνωρίστηκε το Α.Φ.Μ. " +
                              identity.tax_id + ". Θέλετε να γίνει αναζήτηση με αυτό;");
    if (is_yes(ask(tax_question))) query = identity.tax_id;
  }
  if (query.empty()) return std::nullopt;
  return CandidateSearch{query, identity.tax_id};
}

void KalvorAutomation::login_to_driving_school(WebDriver& session) {
  const double poll = settings.poll_interval_seconds;
  announce("Άνοιγμα της υπηρεσίας σχολών οδηγών…");
  session.navigate(settings.driving_school_login_url());

  std::optional<Element> entry;
  const std::optional<bool> found = wait_until_or_none(
      session,
      [&](WebDriver& page) {
        const std::vector<Element> shown =
            visible(page.find_elements(By::xpath, TAXISNET_ENTRY_XPATH));
        if (!shown.empty()) {
          entry = shown.front();
          return true;
        }
        return inside_service(page.current_url());
      },
      settings.default_timeout_seconds, poll);
  if (!found) throw AutomationError("Δεν βρέθηκε το κουμπί «Σύνδεση μέσω Taxisnet».");
  // Signed in already (the service remembered this browser): nothing to do.
  if (!entry) return;

  click(session, *entry);
  std::string state = wait_for_portal_state(session, settings.default_timeout_seconds);

  if (state == "credentials") {
    double limit = settings.default_timeout_seconds;
    if (fill_credentials) {
      announce("Συμπλήρωση κωδικών στην επίσημη σελίδα Taxisnet…");
      const Element user_field = wait_unique(session, By::id, "j_username", "Χρήστης Taxisnet");
      const Element password_field = wait_unique(session, By::id, "j_password", "Κωδικός Taxisnet");
      require_safe_sign_in_page(session);
      session.element_clear(user_field.id());
      session.element_send_keys(user_field.id(), sign_in_username());
      session.element_clear(password_field.id());
      session.element_send_keys(password_field.id(), sign_in_password());
      click_action(session, "Σύνδεση");
    } else {
      announce(
          "Συνδεθείτε χειροκίνητα στο Taxisnet για τη σχολή οδηγών. Η εφαρμογή περιμένει έως 5 "
          "λεπτά…");
      limit = settings.manual_login_timeout_seconds;
    }
    // Asked of a loaded page in one script: while a refused sign-in reloads its form, the new
    // page shows no form for a moment, and that is not the form gone.
    const std::optional<bool> form_gone = wait_until_or_none(
        session,
        [](WebDriver& page) {
          return page.execute_script(
                     "if (document.readyState !== 'complete') return false;"
                     "return !Array.from(document.querySelectorAll('[id=\"j_username\"]'))"
                     ".some(function (e) { return e.getClientRects().length > 0 && "
                     "getComputedStyle(e).visibility !== 'hidden'; });",
                     nlohmann::json::array()) == true;
        },
        limit, poll);
    if (!form_gone)
      throw AutomationError("Δεν ολοκληρώθηκε η σύνδεση Taxisnet για τη σχολή οδηγών.");
    // A form shown again (a refused sign-in) leaves "credentials", which the steps below skip:
    // the final address test then reports the sign-in as not completed.
    state = wait_for_portal_state(session, settings.default_timeout_seconds);
  }

  if (state == "authorization") {
    announce("Αποστολή εξουσιοδότησης Taxisnet…");
    click_action(session, "Αποστολή");
  }

  // The callback of the sign-in lives under "/driving-school" too; only an address past it, with
  // no "oauth2" left in it, is the signed-in service.
  const std::optional<bool> signed_in = wait_until_or_none(
      session,
      [](WebDriver& page) {
        const std::string url = page.current_url();
        return inside_service(url) && !contains(url, "oauth2");
      },
      settings.default_timeout_seconds, poll);
  if (!signed_in) throw AutomationError("Δεν ολοκληρώθηκε η είσοδος στην υπηρεσία σχολών οδηγών.");
}

std::string KalvorAutomation::wait_for_portal_state(WebDriver& session, double limit_seconds) {
  const std::optional<std::string> state = wait_until_or_none(
      session,
      [](WebDriver& page) -> std::string {
        if (!visible(page.find_elements(By::id, "j_username")).empty()) return "credentials";
        if (!visible(page.find_elements(By::xpath, action_xpath("Αποστολή"))).empty())
          return "authorization";
        if (inside_service(page.current_url())) return "portal";
        return {};
      },
      limit_seconds, settings.poll_interval_seconds);
  if (!state) throw AutomationError("Δεν εμφανίστηκε η σύνδεση Taxisnet για τη σχολή οδηγών.");
  return *state;
}

}  // namespace velmora::automation
