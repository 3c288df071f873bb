// The certified PDF handed to the attachment dialog's drop zone and added to the record. Whether
// the file was taken is judged only from what the page shows (a preview naming the file, or a
// rejection), never from a file input's value: the drop zone keeps its inputs hidden and may
// drop a file that arrives the wrong way.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <thread>

#include "automation/candidate_rules.h"
#include "automation/kalvor_automation.h"
#include "automation/school_service.h"
#include "automation/waits.h"
#include "webdriver/path_text.h"

namespace velmora::automation {

using webdriver::By;
using webdriver::Element;
using webdriver::WebDriver;

namespace {

const char* const DIALOG_COMPONENT = "gdme-upload-attachment-modal";
const char* const DIALOG_ANCESTORS[] = {"ancestor::mat-dialog-container[1]",
                                        "ancestor::*[@role='dialog'][1]"};
const char* const PREFIXED_INPUTS =
    "gdme-attachment-uploader ngx-dropzone input[type='file'][id^='attachment-']";
const char* const ANY_INPUTS = "gdme-attachment-uploader ngx-dropzone input[type='file']";
const char* const PREVIEWS = "ngx-dropzone-preview ngx-dropzone-label, ngx-dropzone-preview";
const char* const REJECTION_PLACES =
    "mat-dialog-container, .mat-mdc-dialog-container, [role='alert'], simple-snack-bar, "
    ".mat-mdc-snack-bar-label";
const char* const NOTIFICATIONS = "[role='alert'], simple-snack-bar, .mat-mdc-snack-bar-label";
const char* const DEVTOOLS_INPUT =
    "gdme-upload-attachment-modal ngx-dropzone input[type='file'][id^='attachment-']";
const char* const DIALOG_SELECT =
    "gdme-upload-attachment-modal mat-select[name='selectAttachmentType']";
const char* const ADD_LABEL = "Προσθήκη αρχείου";
const char* const REJECTED = "rejected:";

// Makes a hidden or disabled drop-zone input take keys like a visible one.
const char* const EXPOSE_INPUT_SCRIPT = R"JS(
const input = arguments[0];
input.hidden = false;
input.disabled = false;
input.style.display = 'block';
input.style.visibility = 'visible';
input.style.opacity = '1';
input.style.width = '1px';
input.style.height = '1px';
)JS";

// The open upload dialog, found afresh through the service's component: its nearest dialog
// container that is displayed. Anything that fails on the way does not count.
std::optional<Element> upload_modal(WebDriver& page) {
  for (const Element& component : visible(page.find_elements(By::css, DIALOG_COMPONENT))) {
    for (const char* ancestor : DIALOG_ANCESTORS) {
      try {
        const Element dialog = page.find_element_from(component.id(), By::xpath, ancestor);
        if (page.element_displayed(dialog.id())) return dialog;
      } catch (const webdriver::WebDriverError&) {
      }
    }
  }
  return std::nullopt;
}

std::vector<Element> current_file_inputs(WebDriver& page) {
  const std::optional<Element> dialog = upload_modal(page);
  if (!dialog) return {};
  std::vector<Element> inputs = page.find_elements_from(dialog->id(), By::css, PREFIXED_INPUTS);
  if (inputs.empty()) inputs = page.find_elements_from(dialog->id(), By::css, ANY_INPUTS);
  std::vector<Element> enabled;
  for (const Element& input : inputs) {
    try {
      if (page.element_enabled(input.id())) enabled.push_back(input);
    } catch (const webdriver::StaleElementReferenceError&) {
    }
  }
  return enabled;
}

bool preview_ready(WebDriver& page, const std::string& folded_file_name) {
  const std::optional<Element> dialog = upload_modal(page);
  if (!dialog) return false;
  for (const Element& preview : visible(page.find_elements_from(dialog->id(), By::css, PREVIEWS))) {
    try {
      if (fold_text(page.element_text(preview.id())).find(folded_file_name) != std::string::npos)
        return true;
    } catch (const webdriver::StaleElementReferenceError&) {
    }
  }
  return false;
}

// The text of the first visible notice that calls the file unacceptable, or empty.
std::string rejection_message(WebDriver& page) {
  for (const Element& place : visible(page.find_elements(By::css, REJECTION_PLACES))) {
    try {
      const std::string text = collapse_white_space(page.element_text(place.id()));
      if (fold_text(text).find("ΜΗ ΑΠΟΔΕΚΤ") != std::string::npos) return text;
    } catch (const webdriver::StaleElementReferenceError&) {
    }
  }
  return {};
}

// "rejected:" and the reason, "preview", or empty (not yet).
std::string preview_or_rejection(WebDriver& page, const std::string& folded_file_name) {
  if (const std::string reason = rejection_message(page); !reason.empty()) return REJECTED + reason;
  return preview_ready(page, folded_file_name) ? "preview" : "";
}

// The dialog's enabled "Προσθήκη αρχείου" button.
std::optional<Element> add_button(WebDriver& page) {
  const std::optional<Element> dialog = upload_modal(page);
  if (!dialog) return std::nullopt;
  static const std::string wanted = fold_text(ADD_LABEL);
  for (const Element& button : visible(page.find_elements_from(dialog->id(), By::css, "button"))) {
    try {
      if (fold_text(page.element_text(button.id())) == wanted && page.element_enabled(button.id()))
        return button;
    } catch (const webdriver::StaleElementReferenceError&) {
    }
  }
  return std::nullopt;
}

std::string lower_ascii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

bool KalvorAutomation::set_chromium_dropzone_file(WebDriver& session, const std::string& pdf_path) {
  try {
    const std::string browser = lower_ascii(session.browser_name());
    if (browser != "chrome" && browser != "msedge") return false;
    const nlohmann::json document =
        session.execute_cdp("DOM.getDocument", {{"depth", -1}, {"pierce", true}});
    const nlohmann::json& root = document.at("root").at("nodeId");
    if (!root.is_number_integer()) return false;
    const nlohmann::json found =
        session.execute_cdp("DOM.querySelector", {{"nodeId", root}, {"selector", DEVTOOLS_INPUT}});
    long long node = 0;
    if (found.contains("nodeId")) {
      if (!found["nodeId"].is_number_integer()) return false;
      node = found["nodeId"].get<long long>();
    }
    if (node == 0) return false;
    session.execute_cdp("DOM.setFileInputFiles",
                        {{"nodeId", node}, {"files", nlohmann::json::array({pdf_path})}});
    return true;
  } catch (const std::exception&) {
    // Any refusal (another browser, a reply of another shape) leaves the Send Keys way.
    return false;
  }
}

void KalvorAutomation::upload_verified_pdf(WebDriver& session, const Element&,
                                           const std::filesystem::path& verified_pdf,
                                           const std::string& attachment_type_label) {
  const double poll = settings.poll_interval_seconds;
  const std::string absolute = webdriver::path_text(std::filesystem::absolute(verified_pdf));
  const std::string file_name = webdriver::path_text(verified_pdf.filename());
  // Typed as keys, a line break would start another file's path: nothing is sent.
  if (webdriver::has_control_characters(absolute))
    throw AutomationError(
        "Η διαδρομή του PDF περιέχει χαρακτήρα ελέγχου (για παράδειγμα αλλαγή γραμμής)· "
        "μετονομάστε το αρχείο ή τον φάκελό του και ξεκινήστε ξανά.");
  const std::string folded_name = fold_text(file_name);
  const auto outcome = [&](WebDriver& page) { return preview_or_rejection(page, folded_name); };
  const auto stop_if_rejected = [](const std::string& result) {
    if (result.starts_with(REJECTED))
      throw AutomationError("Η υπηρεσία απέρριψε το PDF: " + result.substr(result.find(':') + 1));
  };

  announce("Εισαγωγή του ψηφιακά βεβαιωμένου PDF…");
  pause(1.2);

  std::size_t candidate_count = 0;
  bool shown = false;
  if (set_chromium_dropzone_file(session, absolute)) {
    if (const std::optional<std::string> result =
            wait_until_or_none(session, outcome, settings.devtools_preview_timeout_seconds, poll)) {
      stop_if_rejected(*result);
      shown = true;
    }
  }

  // A sign-in lost as the dialog opened sends the page away: told at once, not after the limit.
  const auto signed_out_ends_wait = [&](bool) {
    if (const std::optional<SchoolPage> page = read_school_page(session); page && page->signed_out)
      throw AutomationError(expired_sign_in_message());
  };
  for (int pass = 0; pass < 3 && !shown; ++pass) {
    const std::optional<std::vector<Element>> inputs =
        wait_watching(session, current_file_inputs, settings.default_timeout_seconds, poll,
                      signed_out_ends_wait);
    if (!inputs) throw AutomationError("Δεν βρέθηκε το δυναμικό πεδίο «Αναζητήστε το αρχείο».");
    candidate_count = std::max(candidate_count, inputs->size());
    for (const Element& input : *inputs) {
      for (const bool exposed : {false, true}) {
        try {
          if (exposed)
            session.execute_script(EXPOSE_INPUT_SCRIPT, nlohmann::json::array({input.to_json()}));
          session.element_send_keys(input.id(), absolute);
          const std::string result =
              wait_until(session, outcome, settings.file_preview_timeout_seconds, poll);
          stop_if_rejected(result);
          shown = true;
        } catch (const webdriver::WebDriverError&) {
          // This way did not take: the next one follows.
        }
        if (shown) break;
      }
      if (shown) break;
    }
  }
  if (!shown)
    throw AutomationError("Το PDF δεν εμφανίστηκε μέσα στο πλαίσιο «Αναζητήστε» (δοκιμάστηκαν " +
                          std::to_string(candidate_count) + " δυναμικά πεδία).");
  announce("Το PDF εμφανίστηκε στη μεταφόρτωση: " + file_name);

  std::optional<Element> button =
      wait_until_or_none(session, add_button, settings.add_button_timeout_seconds, poll);
  if (!button) {
    announce("Επαναβεβαίωση είδους επισυναπτόμενου…");
    select_attachment_type_again(session, attachment_type_label);
    button = wait_until_or_none(session, add_button,
                                settings.add_button_after_reselect_timeout_seconds, poll);
    if (!button)
      throw AutomationError(
          "Το PDF εμφανίστηκε, αλλά η φόρμα δεν ενεργοποίησε το κουμπί «Προσθήκη αρχείου».");
  }

  const char* const too_late = "Η μεταφόρτωση δεν ολοκληρώθηκε μέσα στον αναμενόμενο χρόνο.";
  const auto dialog_gone = [](WebDriver& page) { return !upload_modal(page).has_value(); };
  // While the dialog is up only a lost sign-in ends the wait early: a failed save is told by
  // the service's own notice, read with its cause once the dialog has gone.
  const auto watch = [&](bool step_ended) {
    if (step_ended)
      check_school_service(session, too_late, true);
    else if (const std::optional<SchoolPage> page = read_school_page(session);
             page && page->signed_out)
      throw AutomationError(expired_sign_in_message());
  };
  const auto press_and_wait = [&](const Element& add) {
    click(session, add);
    return wait_watching(session, dialog_gone, settings.default_timeout_seconds, poll, watch)
        .has_value();
  };
  bool closed = false;
  try {
    closed = press_and_wait(*button);
  } catch (const webdriver::StaleElementReferenceError&) {
    // The form re-rendered its button under the click: one more go with the new one.
    try {
      const std::optional<Element> again = wait_until_or_none(
          session, add_button, settings.add_button_second_go_timeout_seconds, poll);
      closed = again && press_and_wait(*again);
    } catch (const webdriver::StaleElementReferenceError&) {
    } catch (const webdriver::TimeoutError&) {
    }
  } catch (const webdriver::TimeoutError&) {
  }
  if (!closed) throw AutomationError(too_late);

  read_add_outcome(session);
  confirm_on_record(session, file_name);
}

void KalvorAutomation::read_add_outcome(WebDriver& session) {
  const std::string failed = "Η υπηρεσία σχολών οδηγών ανέφερε αποτυχία μεταφόρτωσης.";
  using Clock = std::chrono::steady_clock;
  // The first look as the service's own notice is due; then the notices are read until one
  // tells the outcome, since the page behind the dialog may report a failure seconds later.
  pause(1);
  const auto settled =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                         std::max(0.0, settings.add_outcome_settle_seconds)));
  for (;;) {
    std::string notices;
    for (const Element& notice : visible(session.find_elements(By::css, NOTIFICATIONS))) {
      try {
        const std::string text = collapse_white_space(session.element_text(notice.id()));
        // A snack-bar and its label are both notification places: one text, told once.
        if (text.empty() || notices.find(text) != std::string::npos) continue;
        if (!notices.empty()) notices += ' ';
        notices += text;
      } catch (const webdriver::StaleElementReferenceError&) {
        // Dismissed while read: the one that replaces it is read at the next look.
      }
    }
    const AddNotice verdict = read_add_notice(notices);
    const std::optional<SchoolPage> page = read_school_page(session);
    if (page && page->signed_out) throw AutomationError(expired_sign_in_message());
    const std::string cause =
        page && page->error_status >= 500 ? service_error_cause(page->error_status) : "";
    if (verdict == AddNotice::failure) throw AutomationError(failed + " " + notices + cause);
    if (!cause.empty()) throw AutomationError(failed + cause);
    if (verdict == AddNotice::success || Clock::now() >= settled) return;
    std::this_thread::sleep_for(
        std::chrono::duration<double>(std::max(0.0, settings.poll_interval_seconds)));
  }
}

void KalvorAutomation::confirm_on_record(WebDriver& session, const std::string& file_name) {
  // A cell, item or link of the page that names the file, outside the dialog and the notices.
  const std::string listed =
      "//*[(self::td or self::li or self::a or self::span or self::mat-cell or self::p) and "
      "not(ancestor-or-self::mat-dialog-container) and not(ancestor-or-self::*[@role='dialog']) "
      "and not(ancestor::mat-snack-bar-container) and contains(normalize-space(.), " +
      xpath_literal(file_name) + ")]";
  const std::optional<bool> seen = wait_until_or_none(
      session,
      [&](WebDriver& page) { return !visible(page.find_elements(By::xpath, listed)).empty(); },
      settings.record_check_timeout_seconds, settings.poll_interval_seconds);
  // The record's layout is the service's, not ours to rely on: its silence is told, not failed.
  announce(seen ? "Επιβεβαιώθηκε στην καρτέλα του μαθητή: " + file_name
                : "Το αρχείο δεν εμφανίστηκε ακόμη στην καρτέλα του μαθητή: " + file_name);
}

void KalvorAutomation::select_attachment_type_again(WebDriver& session,
                                                    const std::string& attachment_type_label) {
  const std::string wanted = fold_text(attachment_type_label);
  for (int attempt = 0; attempt < 3; ++attempt) {
    try {
      const std::vector<Element> selects = visible(session.find_elements(By::css, DIALOG_SELECT));
      if (selects.empty()) {
        pause(0.4);
        continue;
      }
      click(session, select_trigger(session, selects.front()));
      const std::vector<Element> options = wait_until(
          session,
          [](WebDriver& page) { return visible(page.find_elements(By::css, "mat-option")); },
          settings.reselect_options_timeout_seconds, settings.poll_interval_seconds);
      for (const Element& option : options) {
        if (fold_text(session.element_text(option.id())) != wanted) continue;
        if (option_disabled(session, option)) continue;
        click(session, option);
        pause(1.0);
        return;
      }
    } catch (const webdriver::WebDriverError&) {
      // A list that did not open, or options re-rendered under us: the next try.
    }
  }
  throw AutomationError("Δεν ήταν δυνατή η επανεπιλογή του είδους επισυναπτόμενου.");
}

}  // namespace velmora::automation
