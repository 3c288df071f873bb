// The upload form: the declaration PDF put into the file input behind the styled
// "Επιλέξτε αρχείο" picker, Greek chosen, then confirmation by SMS.

#include <algorithm>
#include <string>
#include <vector>

#include "automation/kalvor_automation.h"
#include "automation/waits.h"
#include "webdriver/path_text.h"

namespace velmora::automation {

using webdriver::By;
using webdriver::Element;
using webdriver::WebDriver;

namespace {

// Reports what the input itself holds, which tells whether the browser took the path. A missing or
// empty file list gives count 0 and an empty name, so set_upload_file compares plain values and
// meets no null.
constexpr const char* SELECTED_FILE_SCRIPT = R"JS(
const input = arguments[0];
const files = input.files;
const first = files && files.length > 0 ? files[0] : null;
return {
  count: files ? files.length : 0,
  name: first ? first.name : '',
  size: first ? first.size : 0,
  value: typeof input.value === 'string' ? input.value : ''
};
)JS";

// Makes a hidden or disabled input take keys; the empty value also empties its file list.
constexpr const char* EXPOSE_INPUT_SCRIPT = R"JS(
const input = arguments[0];
input.hidden = false;
input.disabled = false;
input.style.display = 'block';
input.style.visibility = 'visible';
input.style.opacity = '1';
input.style.width = '1px';
input.style.height = '1px';
input.value = '';
)JS";

// Keeps the order of first arrival: an input already reached through a picker holds its earlier
// place when the page-wide search finds it again, and is not tried twice in one pass.
void append_unique(std::vector<Element>& list, const Element& element) {
  if (std::find(list.begin(), list.end(), element) == list.end()) list.push_back(element);
}

}  // namespace

// Gives the inputs in the order upload_pdf tries them: those tied to a visible picker first, then
// the rest of the page's file inputs. An empty list keeps the wait going until the default limit.
std::vector<Element> KalvorAutomation::wait_for_upload_inputs(WebDriver& session) {
  std::size_t last_count = 0;
  bool condition_failed = false;  // tells a timeout of a command apart from the wait's own
  try {
    return wait_until(
        session,
        [&](WebDriver& page) -> std::vector<Element> {
          try {
            const std::vector<Element> pickers = visible(page.find_elements(
                By::xpath,
                "//*[self::a or self::button or self::label][contains(normalize-space(.), "
                "'Επιλέξτε αρχείο')]"));
            std::vector<Element> candidates;
            for (const Element& picker : pickers) {
              const std::optional<std::string> target = picker.attribute("for");
              // A label's "for" names its input directly. Otherwise the XPath climbs to the
              // nearest ancestor that contains a file input and takes the file inputs under it:
              // for a link beside its input in one div, that div's inputs, not the whole form's.
              const std::vector<Element> linked =
                  target && !target->empty()
                      ? page.find_elements(By::id, *target)
                      : picker.find_elements(
                            By::xpath,
                            "ancestor::*[.//input[@type='file']][1]//input[@type='file']");
              for (const Element& input : linked) append_unique(candidates, input);
            }
            const std::vector<Element> all_inputs =
                page.find_elements(By::css, "input[type='file']");
            last_count = all_inputs.size();
            // These are not filtered by visibility, unlike the pickers: an input behind a styled
            // button is often hidden and can still take a file.
            for (const Element& input : all_inputs) append_unique(candidates, input);
            return candidates;
          } catch (...) {
            condition_failed = true;
            throw;
          }
        },
        settings.default_timeout_seconds, settings.poll_interval_seconds);
  } catch (const webdriver::TimeoutError&) {
    // A command that timed out inside the condition keeps its own error; the "no field found"
    // message is for a wait that ran out with nothing listed.
    if (condition_failed) throw;
    throw AutomationError(
        "Δεν βρέθηκε κανένα πραγματικό πεδίο αρχείου πίσω από το «Επιλέξτε αρχείο» (βρέθηκαν " +
        std::to_string(last_count) + ").");
  }
}

nlohmann::json KalvorAutomation::selected_file(WebDriver& session, const Element& input) {
  return session.execute_script(SELECTED_FILE_SCRIPT, nlohmann::json::array({input.to_json()}));
}

// Tries the input as it stands, then once more after exposing it. Each try has its own selection
// limit, so a refusing input can cost two full waits. Success means the input shows the file;
// failure is an AutomationError, on which upload_pdf moves to the next candidate.
nlohmann::json KalvorAutomation::set_upload_file(WebDriver& session, const Element& input,
                                                 const std::filesystem::path& pdf) {
  const std::string path_text = webdriver::path_text(std::filesystem::absolute(pdf));
  const std::string file_name = webdriver::path_text(pdf.filename());
  // Typed as keys, a line break would start another file's path: nothing is sent.
  if (webdriver::has_control_characters(path_text))
    throw AutomationError(
        "Η διαδρομή του PDF περιέχει χαρακτήρα ελέγχου (για παράδειγμα αλλαγή γραμμής)· "
        "μετονομάστε το αρχείο ή τον φάκελό του και ξεκινήστε ξανά.");
  // Null means "not yet" and keeps the wait polling. Types are checked before values are read, so
  // an odd reply counts as not yet instead of raising a JSON error. Count 0, count 2 or another
  // file's name does not pass.
  const auto selection = [&](WebDriver& page) -> nlohmann::json {
    nlohmann::json record = selected_file(page, input);
    if (!record.is_object()) return nullptr;
    const auto count = record.find("count");
    const auto name = record.find("name");
    const bool shows_pdf = count != record.end() && count->is_number_integer() &&
                           count->get<long long>() == 1 && name != record.end() &&
                           name->is_string() && name->get_ref<const std::string&>() == file_name;
    return shows_pdf ? record : nlohmann::json();
  };

  try {
    session.element_send_keys(input.id(), path_text);
    return wait_until(session, selection, settings.file_selection_timeout_seconds,
                      settings.poll_interval_seconds);
  } catch (const webdriver::WebDriverError&) {
    // Hidden, disabled or re-rendered: expose it and try once more below.
  }
  try {
    // Emptying the input matters as much as showing it: one that accepts multiple files adds to
    // its list, so a leftover file would make the count 2 and the check could not pass.
    session.execute_script(EXPOSE_INPUT_SCRIPT, nlohmann::json::array({input.to_json()}));
    session.element_send_keys(input.id(), path_text);
    return wait_until(session, selection, settings.file_selection_timeout_seconds,
                      settings.poll_interval_seconds);
  } catch (const webdriver::WebDriverError&) {
    throw AutomationError("Αυτό το πεδίο αρχείου δεν δέχτηκε το PDF.");
  }
}

void KalvorAutomation::upload_pdf(WebDriver& session) {
  const std::string file_name = webdriver::path_text(pdf_path.filename());
  announce("Επιλογή PDF: " + file_name);

  constexpr int passes = 2;
  std::size_t most_candidates = 0;
  bool accepted = false;
  for (int pass = 0; pass < passes && !accepted; ++pass) {
    // Built afresh: the page may have replaced its inputs after a refusal.
    const std::vector<Element> candidates = wait_for_upload_inputs(session);
    // Keeps the larger pass for the error message, not the sum: 3 candidates, then 1, reports 3.
    most_candidates = std::max(most_candidates, candidates.size());
    for (const Element& input : candidates) {
      try {
        // Returning without an exception is the acceptance; the record itself is not needed here.
        set_upload_file(session, input, pdf_path);
        accepted = true;
        break;
      } catch (const AutomationError&) {
      } catch (const webdriver::StaleElementReferenceError&) {
      }
    }
  }
  if (!accepted)
    throw AutomationError(
        "Το PDF δεν έγινε δεκτό από κανένα πεδίο «Επιλέξτε αρχείο» (δοκιμάστηκαν " +
        std::to_string(most_candidates) + ").");

  announce("Το PDF επιλέχθηκε επιτυχώς: " + file_name);
  select_radio_by_label(session, "Ελληνικά");
  click_action(session, "Συνέχεια");
}

// Selects the radio and stops there: the user presses «Συνέχεια» and types the code, while
// save_verified_pdf waits for «Αποθήκευση».
void KalvorAutomation::choose_sms(WebDriver& session) {
  announce("Επιλογή επιβεβαίωσης με SMS…");
  select_radio_by_label(session, "Με αποστολή SMS στο κινητό σας");
  announce(
      "Επιλέχθηκε SMS. Πατήστε «Συνέχεια», πληκτρολογήστε τον κωδικό που λάβατε και συνεχίστε. Η "
      "εφαρμογή περιμένει τη σελίδα «Αποθήκευση»…");
}

}  // namespace velmora::automation
