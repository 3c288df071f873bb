// The candidate list of the driving-school service: opened through its action (or its address),
// filtered by the confirmed surname or the tax number, and the candidate's record opened after
// the user has chosen among several matches. The service is a single-page application that
// re-renders the list and its field on every filter, so nothing found before a prompt is used
// after it: the chosen record is found again by its address.

#include <algorithm>
#include <string>

#include "automation/candidate_rules.h"
#include "automation/kalvor_automation.h"
#include "automation/school_service.h"
#include "automation/waits.h"

namespace velmora::automation {

using webdriver::By;
using webdriver::Element;
using webdriver::WebDriver;

namespace {

const char* const CANDIDATES_BUTTON = "button[data-cy='driving-licenses-btn']";
const char* const CANDIDATES_LINK = "a[href$='/candidates'], a[href$='candidates']";
const char* const CANDIDATES_BY_TEXT =
    "//*[self::a or self::button][contains(normalize-space(.), 'Υποψήφιων Οδηγών')]";
const char* const SEARCH_FIELD = "input[matinput][name='textSearch'], input[name='textSearch']";
const char* const BUSY_INDICATORS = "mat-spinner, mat-progress-spinner, .mat-mdc-progress-spinner";
const char* const CANDIDATE_LINKS =
    "a.font-weight-bold[href*='/driving-school/candidates/'], "
    "a.font-weight-bold[href*='/candidates/']";
const char* const CANDIDATES_PATH = "/driving-school/candidates";
const char* const NEXT_PAGE =
    "mat-paginator .mat-mdc-paginator-navigation-next, mat-paginator "
    ".mat-paginator-navigation-next";
const char* const PREVIOUS_PAGE =
    "mat-paginator .mat-mdc-paginator-navigation-previous, "
    "mat-paginator .mat-paginator-navigation-previous";
const char* const LIST_NOT_OPENED = "Δεν άνοιξε η «Διαχείριση Υποψήφιων Οδηγών».";
const char* const SEARCH_FAILED = "Η αναζήτηση μαθητή στη σχολή οδηγών δεν ολοκληρώθηκε.";

// Sets the value through the input's own prototype setter, which frameworks that wrap the
// element's setter still observe, then tells the page as typing would.
const char* const SET_FIELD_VALUE_SCRIPT = R"JS(
const field = arguments[0];
const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
setter.call(field, arguments[1]);
field.dispatchEvent(new Event('input', {bubbles: true}));
field.dispatchEvent(new Event('change', {bubbles: true}));
field.dispatchEvent(new KeyboardEvent('keyup', {bubbles: true, key: 'Unidentified'}));
)JS";

bool ends_with(const std::string& text, const char* suffix) { return text.ends_with(suffix); }

std::optional<Element> first_visible(WebDriver& page, By by, const char* selector) {
  const std::vector<Element> shown = visible(page.find_elements(by, selector));
  if (shown.empty()) return std::nullopt;
  return shown.front();
}

// The first displayed search field that takes input.
std::optional<Element> search_field(WebDriver& page) {
  for (const Element& field : visible(page.find_elements(By::css, SEARCH_FIELD))) {
    try {
      if (page.element_enabled(field.id())) return field;
    } catch (const webdriver::StaleElementReferenceError&) {
      // Re-rendered while we looked.
    }
  }
  return std::nullopt;
}

std::optional<Element> candidates_ready(WebDriver& page) {
  if (page.current_url().find(CANDIDATES_PATH) == std::string::npos) return std::nullopt;
  return search_field(page);
}

std::string field_value(WebDriver& page, const Element& field) {
  const nlohmann::json value = page.element_property(field.id(), "value");
  return value.is_string() ? trim_white_space(value.get<std::string>()) : std::string();
}

// The last "name" of the address equals the query. Any failure to tell counts as not yet.
bool query_is_in_url(WebDriver& page, const std::string& query) {
  try {
    const std::vector<std::string> names = form_values(split_url(page.current_url()).query, "name");
    return !names.empty() && names.back() == query;
  } catch (const webdriver::WebDriverError&) {
    return false;
  }
}

// The paginator's button to another page, when it is shown and may be pressed.
std::optional<Element> page_button(WebDriver& page, const char* selector) {
  for (const Element& button : visible(page.find_elements(By::css, selector))) {
    try {
      if (!page.element_enabled(button.id())) continue;
      if (page.element_attribute(button.id(), "aria-disabled").value_or("") == "true") continue;
      if (page.element_attribute(button.id(), "class").value_or("").find("disabled") !=
          std::string::npos)
        continue;
      return button;
    } catch (const webdriver::StaleElementReferenceError&) {
    }
  }
  return std::nullopt;
}

// None of `shown` is displayed any longer: the rows read before have been replaced.
bool all_gone(WebDriver& page, const std::vector<Element>& shown) {
  for (const Element& element : shown) {
    try {
      if (page.element_displayed(element.id())) return false;
    } catch (const webdriver::StaleElementReferenceError&) {
    } catch (const webdriver::NoSuchElementError&) {
    }
  }
  return true;
}

// A result's label: the text of its table row, or its own text outside any row.
std::string result_label(WebDriver& page, const Element& link) {
  std::string label;
  try {
    const Element row = page.find_element_from(link.id(), By::xpath, "ancestor::tr[1]");
    label = page.element_text(row.id());
  } catch (const webdriver::WebDriverError&) {
    // A result outside any table row: the link speaks for itself.
    label = page.element_text(link.id());
  }
  return collapse_white_space(label);
}

std::vector<Element> shown_links(WebDriver& page) {
  return visible(page.find_elements(By::css, CANDIDATE_LINKS));
}

}  // namespace

void KalvorAutomation::open_candidates(WebDriver& session) {
  const double poll = settings.poll_interval_seconds;
  announce("Άνοιγμα «Διαχείριση Υποψήφιων Οδηγών»…");
  // The service's requests are watched from here on, so that a refused one is seen.
  read_school_page(session);

  const auto candidate_action = [](WebDriver& page) -> std::optional<Element> {
    if (auto button = first_visible(page, By::css, CANDIDATES_BUTTON)) return button;
    if (auto link = first_visible(page, By::css, CANDIDATES_LINK)) return link;
    return first_visible(page, By::xpath, CANDIDATES_BY_TEXT);
  };

  bool clicked = false;
  for (int attempt = 0; attempt < 3 && !clicked; ++attempt) {
    try {
      const Element action =
          wait_until(session, candidate_action, settings.candidate_action_timeout_seconds, poll);
      click(session, action);
      clicked = true;
    } catch (const webdriver::WebDriverError&) {
      // The action was re-rendered, refused, or not there in time: the next try looks again.
    }
  }
  // The service's own trouble ends the step at once; a list merely slow after the click is
  // opened by its address.
  const auto while_waiting = [&](bool step_ended) {
    if (!step_ended) check_school_service(session, LIST_NOT_OPENED, false);
  };
  if (clicked && wait_watching(session, candidates_ready, settings.candidates_ready_timeout_seconds,
                               poll, while_waiting))
    return;

  announce("Η αρχική επιλογή δεν ανταποκρίθηκε· νέα προσπάθεια…");
  session.navigate(settings.driving_school_candidates_url());
  read_school_page(session);
  const auto watch = [&](bool step_ended) {
    check_school_service(session, LIST_NOT_OPENED, step_ended);
  };
  if (!wait_watching(session, candidates_ready, settings.default_timeout_seconds, poll, watch))
    throw AutomationError(LIST_NOT_OPENED);
}

std::vector<KalvorAutomation::CandidateLink> KalvorAutomation::candidate_links(WebDriver& session) {
  std::vector<CandidateLink> links;
  for (const Element& link : visible(session.find_elements(By::css, CANDIDATE_LINKS))) {
    const nlohmann::json property = session.element_property(link.id(), "href");
    const std::string href = property.is_string() ? property.get<std::string>() : std::string();
    if (href.empty() || !(ends_with(href, "/view") || ends_with(href, "/create"))) continue;
    const auto same = std::find_if(links.begin(), links.end(),
                                   [&](const CandidateLink& entry) { return entry.href == href; });
    // A later link to the same record takes over the entry, which keeps its place.
    if (same != links.end())
      same->element = link;
    else
      links.push_back({href, link, 0, std::nullopt});
  }
  return links;
}

std::vector<KalvorAutomation::CandidateLink> KalvorAutomation::apply_candidate_filter(
    WebDriver& session, const std::string& query_text) {
  const double poll = settings.poll_interval_seconds;
  const std::string query = trim_white_space(query_text);
  const auto while_waiting = [&](bool step_ended) {
    if (!step_ended) check_school_service(session, SEARCH_FAILED, false);
  };
  // The rows shown before, once the list has settled, and the query they answer: a new
  // query's rows may come some time after the address has changed, the old ones still shown
  // meanwhile.
  wait_watching(
      session,
      [](WebDriver& page) { return visible(page.find_elements(By::css, BUSY_INDICATORS)).empty(); },
      settings.busy_timeout_seconds, poll, while_waiting);
  const std::vector<Element> rows_before = shown_links(session);
  const std::vector<std::string> names_before =
      form_values(split_url(session.current_url()).query, "name");
  const bool same_query = !names_before.empty() && names_before.back() == query;

  bool typed = false;
  for (int attempt = 0; attempt < 3 && !typed; ++attempt) {
    try {
      const std::optional<Element> found = wait_watching(
          session, search_field, settings.default_timeout_seconds, poll, while_waiting);
      if (!found) continue;
      const Element field = *found;
      click(session, field);
      // Select all, release the modifier, erase, type: one command, so the list that re-renders
      // its field has one chance, not three, to take it from under the keys.
      session.element_send_keys(field.id(), std::string(webdriver::keys::CONTROL) + "a" +
                                                webdriver::keys::NULL_KEY +
                                                webdriver::keys::BACKSPACE + query);
      std::string value = field_value(session, field);
      if (value != query) {
        session.execute_script(SET_FIELD_VALUE_SCRIPT,
                               nlohmann::json::array({field.to_json(), query}));
        value = field_value(session, field);
      }
      typed = value == query;
    } catch (const webdriver::WebDriverError&) {
      // The field was re-rendered under the keys, or never came: the next try finds it afresh.
    }
  }
  if (!typed)
    throw AutomationError("Δεν ήταν δυνατή η συμπλήρωση του επωνύμου στο φίλτρο μαθητών.");

  const auto query_in_address = [&](WebDriver& page) { return query_is_in_url(page, query); };
  bool reloaded = false;
  if (!wait_watching(session, query_in_address, settings.query_in_address_timeout_seconds, poll,
                     while_waiting)) {
    reloaded = true;
    // The service did not carry the filter into its address: open the filtered list by address.
    const UrlParts current = split_url(session.current_url());
    const std::string scheme = current.scheme.empty() ? "https" : current.scheme;
    const std::string netloc =
        current.netloc.empty() ? split_url(settings.driving_school_origin).netloc : current.netloc;
    session.navigate(scheme + "://" + netloc + CANDIDATES_PATH + "?name=" + form_encode(query));
    read_school_page(session);
    const char* const refused = "Το φίλτρο μαθητών δεν δέχτηκε το επώνυμο.";
    if (!wait_until_or_none(session, search_field, settings.default_timeout_seconds, poll))
      throw AutomationError(refused);
    if (!wait_until_or_none(session, query_in_address,
                            settings.query_in_opened_address_timeout_seconds, poll))
      throw AutomationError(refused);
  }

  if (!reloaded && !same_query && !rows_before.empty())
    // Rows that stay past the limit (a list that kept its elements) are read as they stand.
    wait_watching(
        session, [&](WebDriver& page) { return all_gone(page, rows_before); },
        settings.results_refresh_timeout_seconds, poll, while_waiting);
  result_page_ = 0;
  std::vector<CandidateLink> links = read_result_page(session);

  // A paged list: the candidates of the following pages too, up to a limit.
  for (int page = 1; page < settings.max_result_pages; ++page) {
    const std::optional<Element> next = page_button(session, NEXT_PAGE);
    if (!next) break;
    const std::vector<Element> rows = shown_links(session);
    // The rows of this page are gone once the next one shows: their labels are read now.
    for (CandidateLink& link : links)
      if (link.page == result_page_ && !link.label)
        link.label = result_label(session, link.element);
    click(session, *next);
    ++result_page_;
    wait_watching(
        session, [&](WebDriver& view) { return all_gone(view, rows); },
        settings.results_refresh_timeout_seconds, poll, while_waiting);
    for (CandidateLink& link : read_result_page(session)) {
      const auto same = std::find_if(links.begin(), links.end(), [&](const CandidateLink& entry) {
        return entry.href == link.href;
      });
      if (same == links.end()) links.push_back(std::move(link));
    }
  }
  return links;
}

std::vector<KalvorAutomation::CandidateLink> KalvorAutomation::read_result_page(
    WebDriver& session) {
  const double poll = settings.poll_interval_seconds;
  const auto while_waiting = [&](bool step_ended) {
    if (!step_ended) check_school_service(session, SEARCH_FAILED, false);
  };
  pause(0.9);
  // A list still busy after the limit is read as it stands, unless the service failed it.
  wait_watching(
      session,
      [](WebDriver& page) { return visible(page.find_elements(By::css, BUSY_INDICATORS)).empty(); },
      settings.busy_timeout_seconds, poll, while_waiting);
  pause(0.4);
  std::vector<CandidateLink> links = candidate_links(session);
  // An empty list may be the service's failure rather than no match.
  check_school_service(session, SEARCH_FAILED, true);
  for (CandidateLink& link : links) link.page = result_page_;
  return links;
}

void KalvorAutomation::show_result_page(WebDriver& session, int wanted) {
  while (result_page_ != wanted) {
    const bool forward = wanted > result_page_;
    const std::optional<Element> button = page_button(session, forward ? NEXT_PAGE : PREVIOUS_PAGE);
    if (!button) return;  // the record is then looked for where the list stands
    const std::vector<Element> rows = shown_links(session);
    click(session, *button);
    result_page_ += forward ? 1 : -1;
    wait_watching(
        session, [&](WebDriver& view) { return all_gone(view, rows); },
        settings.results_refresh_timeout_seconds, settings.poll_interval_seconds,
        [&](bool step_ended) {
          if (!step_ended) check_school_service(session, SEARCH_FAILED, false);
        });
    pause(0.4);
  }
}

bool KalvorAutomation::choose_candidate(WebDriver& session, const std::string& surname,
                                        const std::string& tax_id) {
  const auto ask = [&](UiPrompt& question) -> PromptResponse {
    return prompt ? prompt(question) : PromptResponse{};
  };

  announce("Αναζήτηση μαθητή στη σχολή οδηγών…");
  std::string query = trim_white_space(surname);
  std::vector<CandidateLink> links = apply_candidate_filter(session, query);

  // The clerk confirmed surname and tax number in the queue before Start: the tax number is
  // tried without a question, and a candidate neither finds is the declaration's failure, to be
  // corrected in the queue, not a question in the middle of it.
  const bool answered_in_queue = answers && !trim_white_space(answers->surname).empty();

  if (links.empty() && !tax_id.empty() && query != tax_id) {
    UiPrompt tax_question("yes_no", "Εναλλακτική αναζήτηση με Α.Φ.Μ.",
                          "Δεν βρέθηκε αποτέλεσμα με το επώνυμο. Στο PDF αναγνωρίστηκε το "
                          "Α.Φ.Μ. " +
                              tax_id + ". Θέλετε να γίνει αναζήτηση με αυτό;");
    if (answered_in_queue || is_yes(ask(tax_question))) {
      announce("Δοκιμή αναζήτησης με το επιβεβαιωμένο Α.Φ.Μ.…");
      query = tax_id;
      links = apply_candidate_filter(session, query);
    }
  }

  if (links.empty() && answered_in_queue) {
    std::string message = "Δεν βρέθηκε μαθητής με επώνυμο «";
    message += trim_white_space(surname);
    message += "»";
    if (!tax_id.empty()) {
      message += " ούτε με Α.Φ.Μ. ";
      message += tax_id;
    }
    message +=
        ". Διορθώστε τα στοιχεία στην ουρά και πατήστε ξανά «Έναρξη»: θα γίνει μόνο η "
        "μεταφόρτωση του ήδη βεβαιωμένου PDF.";
    throw AutomationError(message);
  }

  for (int retry = 0; retry < 2 && links.empty(); ++retry) {
    UiPrompt retry_question(
        "text", "Δεν βρέθηκε μαθητής",
        "Δεν βρέθηκε αποτέλεσμα. Πληκτρολογήστε ξανά επώνυμο ή Α.Φ.Μ. για νέα αναζήτηση:", {},
        query);
    const std::optional<std::string> answer = text_of(ask(retry_question));
    if (!answer) return false;
    const std::string typed = trim_white_space(*answer);
    if (typed.empty()) return false;
    query = typed;
    links = apply_candidate_filter(session, query);
  }
  if (links.empty()) throw AutomationError("Δεν βρέθηκε μαθητής με τα στοιχεία αναζήτησης.");

  std::string chosen = links.front().href;
  if (links.size() >= 2) {
    std::vector<PromptOption> options;
    for (std::size_t position = 0; position < links.size(); ++position) {
      std::string label = links[position].label ? *links[position].label
                                                : result_label(session, links[position].element);
      if (label.empty()) label = "Αποτέλεσμα " + std::to_string(position + 1);
      options.push_back({label, links[position].href});
    }
    UiPrompt choice(
        "choice", "Επιλογή μαθητή",
        "Βρέθηκαν περισσότερες από μία εγγραφές. Επιλέξτε τον σωστό μαθητή:", std::move(options));
    const std::optional<std::string> answer = text_of(ask(choice));
    if (!answer || answer->empty()) return false;
    chosen = *answer;
  }

  // The list may have been re-rendered while the user decided: find the record again, on the
  // page of results where it was shown.
  for (const CandidateLink& link : links)
    if (link.href == chosen) {
      if (link.page != result_page_) show_result_page(session, link.page);
      break;
    }
  std::vector<CandidateLink> matches;
  for (CandidateLink& link : candidate_links(session))
    if (link.href == chosen) matches.push_back(std::move(link));
  if (matches.size() != 1)
    throw AutomationError("Η επιλεγμένη εγγραφή μαθητή δεν είναι πλέον διαθέσιμη.");
  click(session, matches.front().element);
  return true;
}

}  // namespace velmora::automation
