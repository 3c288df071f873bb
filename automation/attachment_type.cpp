// The record's attachment dialog and the attachment type that fits the declaration. The type list
// is a Material select whose options open in an overlay outside the dialog, so options are
// searched on the whole page; those read before a prompt are read again after it and the chosen
// one is found by its label.

#include <algorithm>
#include <charconv>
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

const char* const DIALOG_CONTAINERS =
    "mat-dialog-container, .mat-mdc-dialog-container, [role='dialog']";
const char* const TYPE_SELECT = "mat-select[name='selectAttachmentType']";
const char* const TYPE_OPTIONS = "mat-option";
const char* const DIALOG_NOT_OPENED = "Δεν άνοιξε το παράθυρο «Προσθήκη Επισυναπτόμενου Αρχείου».";

std::vector<Element> visible_options(WebDriver& page) {
  return visible(page.find_elements(By::css, TYPE_OPTIONS));
}

const char* const SELECT_TRIGGER = ".mat-mdc-select-trigger, .mat-select-trigger";

}  // namespace

// A select's own trigger, where it has one: the part that opens the list (a click elsewhere on
// the select, or a script click on the select itself, may open nothing).
Element select_trigger(WebDriver& page, const Element& select) {
  try {
    const std::vector<Element> triggers =
        visible(page.find_elements_from(select.id(), By::css, SELECT_TRIGGER));
    if (!triggers.empty()) return triggers.front();
  } catch (const webdriver::NoSuchElementError&) {
  }
  return select;
}

// A disabled option (an attachment type already on the record, say) takes no click.
bool option_disabled(WebDriver& page, const Element& option) {
  return page.element_attribute(option.id(), "aria-disabled").value_or("") == "true";
}

namespace {

std::optional<std::size_t> whole_number(const std::string& text) {
  std::size_t value = 0;
  const char* end = text.data() + text.size();
  const auto [last, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || last != end) return std::nullopt;
  return value;
}

}  // namespace

Element KalvorAutomation::open_upload_dialog(WebDriver& session) {
  const double poll = settings.poll_interval_seconds;
  announce("Άνοιγμα μεταφόρτωσης αρχείου στον μαθητή…");

  // Other sections of the record may carry the same label earlier on the page; the attachments'
  // own button is the last one.
  const auto last_shown = [](WebDriver& page, const char* label) -> std::optional<Element> {
    const std::vector<Element> shown = visible(page.find_elements(By::xpath, action_xpath(label)));
    if (shown.empty()) return std::nullopt;
    return shown.back();
  };
  const auto upload_button = [&](WebDriver& page) -> std::optional<Element> {
    if (auto upload = last_shown(page, "Μεταφόρτωση")) return upload;
    std::optional<Element> add = last_shown(page, "Προσθήκη αρχείου");
    // The record may have rendered between the two looks: a "Μεταφόρτωση" that appeared with it
    // still comes first.
    if (add)
      if (auto upload = last_shown(page, "Μεταφόρτωση")) return upload;
    return add;
  };
  // The record is loaded from the service: its failure, or a sign-in gone, ends the wait.
  const auto watch = [&](bool step_ended) {
    check_school_service(session, DIALOG_NOT_OPENED, step_ended);
  };
  const std::optional<Element> button =
      wait_watching(session, upload_button, settings.default_timeout_seconds, poll, watch);
  if (!button) throw AutomationError(DIALOG_NOT_OPENED);
  try {
    click(session, *button);
  } catch (const webdriver::TimeoutError&) {
    throw AutomationError(DIALOG_NOT_OPENED);
  }

  const std::optional<Element> dialog = wait_watching(
      session,
      [](WebDriver& page) -> std::optional<Element> {
        const std::vector<Element> shown = visible(page.find_elements(By::css, DIALOG_CONTAINERS));
        if (shown.empty()) return std::nullopt;
        return shown.front();
      },
      settings.default_timeout_seconds, poll, watch);
  if (!dialog) throw AutomationError(DIALOG_NOT_OPENED);
  return *dialog;
}

std::vector<Element> KalvorAutomation::open_attachment_options(WebDriver& session) {
  // The list may be open already; clicking its select again would close it.
  if (std::vector<Element> shown = visible_options(session); !shown.empty()) return shown;
  const Element select =
      wait_unique(session, By::css, TYPE_SELECT, "Είδος επισυναπτόμενου αρχείου");
  click(session, select_trigger(session, select));
  const std::optional<std::vector<Element>> options = wait_until_or_none(
      session, visible_options, settings.default_timeout_seconds, settings.poll_interval_seconds);
  if (!options)
    throw AutomationError("Δεν εμφανίστηκαν τα διαθέσιμα είδη επισυναπτόμενου αρχείου.");
  return *options;
}

std::string KalvorAutomation::select_attachment_type(WebDriver& session, const Element&,
                                                     const std::string& declaration_type) {
  const std::vector<Element> first_look = open_attachment_options(session);
  std::vector<std::string> labels;
  std::vector<bool> disabled;
  for (const Element& option : first_look) {
    disabled.push_back(option_disabled(session, option));
    labels.push_back(collapse_white_space(session.element_text(option.id())));
  }

  // Disabled types are never offered, also not as fitting ones.
  const std::vector<std::size_t> all_fitting =
      matching_attachment_options(labels, declaration_type);
  std::vector<std::size_t> fitting;
  for (const std::size_t index : all_fitting)
    if (!disabled[index]) fitting.push_back(index);
  std::vector<std::size_t> offered = fitting;
  if (all_fitting.empty())
    for (std::size_t index = 0; index < labels.size(); ++index)
      if (!disabled[index]) offered.push_back(index);
  if (offered.empty())
    throw AutomationError(
        "Το είδος επισυναπτόμενου αρχείου που ταιριάζει στη δήλωση δεν είναι διαθέσιμο στη φόρμα "
        "της υπηρεσίας (ίσως έχει ήδη επισυναφθεί). Η μεταφόρτωση δεν έγινε.");

  std::size_t chosen = offered.front();
  if (offered.size() > 1) {
    std::vector<PromptOption> options;
    for (const std::size_t index : offered)
      options.push_back({labels[index], std::to_string(index)});
    UiPrompt question("choice", "Είδος επισυναπτόμενου αρχείου",
                      fitting.size() > 1
                          ? "Εμφανίζονται περισσότερες από μία κατάλληλες επιλογές. Επιλέξτε "
                            "ποια θα χρησιμοποιηθεί:"
                          : "Δεν αναγνωρίστηκε αυτόματα το κατάλληλο είδος. Επιλέξτε το από τη "
                            "λίστα:",
                      std::move(options));
    const std::optional<std::string> answer = text_of(prompt ? prompt(question) : PromptResponse{});
    // Only an offered row is an answer; anything else counts as none chosen.
    const std::optional<std::size_t> index = answer ? whole_number(*answer) : std::nullopt;
    if (!index || std::find(offered.begin(), offered.end(), *index) == offered.end())
      throw AutomationError("Δεν επιλέχθηκε είδος επισυναπτόμενου αρχείου.");
    chosen = *index;
  }
  const std::string label = labels[chosen];
  const std::string wanted = fold_text(label);

  // Without a question in between, the option just read is still the one to click, as long as
  // it still shows its label; after a question, or once it has changed, the list is read again.
  if (offered.size() == 1) {
    const Element& option = first_look[chosen];
    try {
      if (session.element_displayed(option.id()) &&
          fold_text(session.element_text(option.id())) == wanted) {
        click(session, option);
        pause(0.8);
        return label;
      }
    } catch (const webdriver::StaleElementReferenceError&) {
      // Re-rendered since: found again below.
    }
  }
  for (const Element& option : open_attachment_options(session)) {
    if (fold_text(session.element_text(option.id())) != wanted) continue;
    if (option_disabled(session, option)) continue;
    click(session, option);
    pause(0.8);
    return label;
  }
  throw AutomationError("Η λίστα ειδών επισυναπτόμενου άλλαξε.");
}

}  // namespace velmora::automation
