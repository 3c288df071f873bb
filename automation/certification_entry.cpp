// The certification service from its start page to the page with the file input: the document
// choice, the Taxisnet provider, the sign-in (typed or by hand), the authorisation and the
// "Συνέχεια" pages that follow.

#include <algorithm>
#include <string>
#include <vector>

#include "automation/candidate_rules.h"
#include "automation/kalvor_automation.h"
#include "automation/waits.h"

namespace velmora::automation {

using webdriver::By;
using webdriver::Element;
using webdriver::WebDriver;

namespace {

// The host of an origin such as "https://host:port": no scheme, no port, no path.
std::string host_of(const std::string& origin) {
  std::string rest = origin;
  if (const std::size_t scheme = rest.find("://"); scheme != std::string::npos)
    rest = rest.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  if (rest.starts_with('[')) return rest.substr(0, rest.find(']') + 1);  // IPv6 literal
  return rest.substr(0, rest.find(':'));
}

// Chromedriver returns from a click that submits a form once it has seen the navigation begin;
// on a loaded machine the click can return before the browser has even started it. The next
// step would then count inputs on, or click "Συνέχεια" of, the page just left. So after each
// click that sets off a navigation, wait briefly until that page's document is gone. A click
// that changes the page in place costs one look at what the click did.
constexpr double PAGE_CHANGE_LIMIT_SECONDS = 5;

double page_change_limit_for(const Settings& settings) {
  return std::min(PAGE_CHANGE_LIMIT_SECONDS, settings.default_timeout_seconds);
}

Element current_document(WebDriver& session) { return session.find_element(By::css, "html"); }

void wait_for_page_change(WebDriver& session, const Element& left_document, double limit) {
  if (!click_leaves_page(session)) return;
  try {
    wait_until(
        session,
        [&](WebDriver& page) {
          page.element_displayed(left_document.id());
          return false;
        },
        limit, 0.05);
  } catch (const webdriver::TimeoutError&) {
    // No navigation came: the page changed in place.
  } catch (const webdriver::WebDriverError&) {
    // The document was replaced: Chromium reports the old one as stale, or, caught mid-way, as
    // a node that no longer belongs to the document. The next page is there or loading, which
    // every following command awaits; a browser that has gone fails that command.
  }
}

}  // namespace

void KalvorAutomation::open_service(WebDriver& session) {
  announce("Άνοιγμα της υπηρεσίας " + host_of(settings.certification_origin) + "…");
  session.navigate(settings.start_url());

  const Element document =
      wait_unique(session, By::css, "input[type='radio'][name='choice'][value='document']",
                  "Ψηφιακή Βεβαίωση Εγγράφου");
  if (!session.element_selected(document.id())) {
    try {
      click(session, document);
    } catch (const webdriver::WebDriverError&) {
      // A styled radio may refuse the pointer and the script click alike; its label takes it.
      const std::vector<Element> label =
          session.find_elements_from(document.id(), By::xpath, "ancestor::label[1]");
      if (label.empty()) throw;
      click(session, label.front());
    }
  }
  if (!session.element_selected(document.id()))
    throw AutomationError("Δεν επιλέχθηκε η «Ψηφιακή Βεβαίωση Εγγράφου».");
  const Element start_page = current_document(session);
  click_action(session, "Συνέχεια");
  wait_for_page_change(session, start_page, page_change_limit_for(settings));
}

bool KalvorAutomation::past_certification_sign_in(WebDriver& session) {
  return session.current_url().find("/personal_info/") != std::string::npos ||
         !session.find_elements(By::css, "input[type='file']").empty();
}

void KalvorAutomation::open_taxisnet(WebDriver& session) {
  // A later declaration of a queue: the service may still know this browser's sign-in and go
  // straight on to the personal details or the file form. A single run's browser is new.
  if (browser_session && past_certification_sign_in(session)) {
    certification_signed_in_ = true;
    announce("Η σύνδεση στην υπηρεσία βεβαίωσης ισχύει ακόμη.");
    return;
  }
  announce("Μετάβαση στην επιλογή φορέα σύνδεσης…");
  dismiss_cookie_notice(session);
  const Element information_page = current_document(session);
  click_action(session, "Συνέχεια");
  wait_for_page_change(session, information_page, page_change_limit_for(settings));
  const Element provider = wait_unique(
      session, By::xpath,
      "//button[contains(normalize-space(.), 'ΓΓΠΣΨΔ') and contains(normalize-space(.), "
      "'Taxisnet')]",
      "ΓΓΠΣΨΔ (Κωδικοί Taxisnet)");
  const Element provider_page = current_document(session);
  click(session, provider);
  wait_for_page_change(session, provider_page, page_change_limit_for(settings));
}

void KalvorAutomation::require_safe_sign_in_page(WebDriver& session) {
  if (!credentials_may_be_typed(session.current_url(), settings.local_test_origins))
    throw AutomationError(
        "Η σελίδα σύνδεσης Taxisnet δεν είναι ασφαλής (https). Οι κωδικοί δεν πληκτρολογήθηκαν.");
}

void KalvorAutomation::authenticate(WebDriver& session) {
  if (certification_signed_in_) return;
  // Taxisnet may remember this browser's sign-in (a later declaration of a queue): then its
  // consent page, or the service itself, shows instead of the form. A single run's new browser
  // always meets the form.
  std::optional<std::string> shown = std::string("form");
  if (browser_session)
    shown = wait_until_or_none(
        session,
        [&](WebDriver& page) -> std::string {
          if (!visible(page.find_elements(By::id, "j_username")).empty()) return "form";
          if (!visible(page.find_elements(By::xpath, action_xpath("Αποστολή"))).empty())
            return "consent";
          if (past_certification_sign_in(page)) return "service";
          return {};
        },
        settings.default_timeout_seconds, settings.poll_interval_seconds);
  if (shown == "consent") {
    announce("Το Taxisnet θυμάται τη σύνδεση: οι κωδικοί δεν χρειάζονται ξανά.");
    return;
  }
  if (shown == "service") {
    certification_signed_in_ = true;
    return;
  }
  // Also when the user signs in by hand: the Taxisnet form must show within the usual limit
  // (spent already when nothing showed; one more look then gives the step's own message).
  const Element user_field = wait_unique(session, By::id, "j_username", "Χρήστης Taxisnet",
                                         shown ? settings.default_timeout_seconds : 0.0);
  if (!fill_credentials) {
    announce("Συνδεθείτε χειροκίνητα στο Taxisnet. Η εφαρμογή περιμένει έως 5 λεπτά…");
    return;
  }
  announce("Συμπλήρωση κωδικών μόνο στην επίσημη σελίδα Taxisnet…");
  const Element password_field = wait_unique(session, By::id, "j_password", "Κωδικός Taxisnet");
  require_safe_sign_in_page(session);
  session.element_clear(user_field.id());
  session.element_send_keys(user_field.id(), sign_in_username());
  session.element_clear(password_field.id());
  session.element_send_keys(password_field.id(), sign_in_password());
  click_action(session, "Σύνδεση");
}

void KalvorAutomation::authorize(WebDriver& session) {
  if (certification_signed_in_) return;
  announce("Αναμονή για την εξουσιοδότηση Taxisnet…");
  // By hand, this wait covers the whole sign-in: "Αποστολή" shows only after it.
  const double limit =
      fill_credentials ? settings.default_timeout_seconds : settings.manual_login_timeout_seconds;
  // The next step counts file inputs at once, so the consent page must be left behind. Its
  // document is taken once "Αποστολή" shows: before that, by hand, the sign-in page is open.
  wait_unique(session, By::xpath, action_xpath("Αποστολή"), "Αποστολή", limit);
  const Element consent_page = current_document(session);
  click_action(session, "Αποστολή", limit);
  wait_for_page_change(session, consent_page, page_change_limit_for(settings));
}

void KalvorAutomation::advance_to_upload(WebDriver& session) {
  announce("Μετάβαση στη φόρμα μεταφόρτωσης…");
  const auto file_inputs = [&] {
    return session.find_elements(By::css, "input[type='file']").size();
  };

  constexpr int passes = 4;
  for (int pass = 0; pass < passes; ++pass) {
    const std::size_t count = file_inputs();
    if (count == 1) return;
    if (count > 1) throw AutomationError("Βρέθηκαν περισσότερα από ένα πεδία επιλογής αρχείου.");
    dismiss_cookie_notice(session);
    if (session.current_url().find("/personal_info/") != std::string::npos)
      announce("Επιβεβαίωση προσωπικών στοιχείων και επιλογή «Συνέχεια»…");
    const Element page = current_document(session);
    click_action(session, "Συνέχεια");
    wait_for_page_change(session, page, page_change_limit_for(settings));
  }
  if (file_inputs() != 1)
    throw AutomationError("Δεν εμφανίστηκε η σελίδα επιλογής PDF μετά τα βήματα «Συνέχεια».");
}

}  // namespace velmora::automation
