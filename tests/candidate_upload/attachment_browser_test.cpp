// The record's attachment dialog, its type and the file, in real headless Chromium against the
// single-page service simulator: each way the dialog opens or does not, each list of types, each
// way the drop zone takes (or refuses) the file, and what the service reports after the add.

#include <gtest/gtest.h>

#include "tests/candidate_upload/upload_steps_test_support.h"
#include "tests/support/forwarding_session.h"

namespace velmora::automation {
namespace {

using nlohmann::json;

const std::string THEORY = "Βεβαίωση Παρακολούθησης Θεωρητικών Μαθημάτων Κ.Ο.Κ.";
const std::string CAR = "Βεβαίωση Παρακολούθησης Πρακτικών Μαθημάτων Επιβατικού Αυτοκινήτου";
const std::string MOTORCYCLE = "Βεβαίωση Παρακολούθησης Πρακτικών Μαθημάτων Δικύκλου";
// The id of the record on which the file tests open the dialog, and so the one whose attachments
// they read back.
const char* const PAPADOPOULOS = "10421";
// One sentence covers both a record without an upload button and a button that does nothing.
const char* const DIALOG_NOT_OPENED = "Δεν άνοιξε το παράθυρο «Προσθήκη Επισυναπτόμενου Αρχείου».";
// Reported only when the upload step has to choose the type a second time; the file tests use it
// to tell the two paths apart.
const char* const RECHOOSING_LINE = "Επαναβεβαίωση είδους επισυναπτόμενου…";

using UploadDialog = UploadStepsTest;
using AttachmentType = UploadStepsTest;

// A class of its own, not an alias like the two above, because the file tests need two helpers:
// one that runs dialog, type and file in a row, and one that reads what the service stored.
class AttachmentFileTest : public UploadStepsTest {
 protected:
  // Reads the simulator's state, not the page, so it shows what really arrived. An unknown id
  // gives an empty array, just like a record with no attachments.
  json attachments(const std::string& candidate_id = PAPADOPOULOS) {
    // Kept in a local so that the references in the loop stay valid until the array has been
    // copied out.
    const json state = sim().state();
    for (const json& candidate : state["candidates"])
      if (candidate["id"] == candidate_id) return candidate["attachments"];
    return json::array();
  }
  // The dialog open on Παπαδόπουλος's record with the theory type chosen, then the file added.
  std::string add_file(const json& scenario, double limit = 15) {
    // Set before the dialog opens, so the whole path from the record onwards runs under the
    // scenario.
    sim().set_scenario(scenario);
    const webdriver::Element dialog = dialog_open();
    KalvorAutomationTestPeer peer = steps(limit);
    const std::string label = peer.select_attachment_type(browser(), dialog, "theory");
    // EXPECT and not ASSERT, because gtest's ASSERT macros need a function that returns void.
    EXPECT_EQ(label, THEORY);
    // Drops the lines of the dialog and type steps, so lines.front() is the first line of the
    // upload itself.
    lines.clear();
    // Yields the exception's message, or "(none)" when the upload went through.
    return error_of([&] { peer.upload_verified_pdf(browser(), dialog, pdf_, label); });
  }
};

TEST_F(UploadDialog, TheRecordsUploadButton) {
  struct Case {
    const char* buttons;
    // nullptr means that the dialog must open.
    const char* error;
  };
  const Case cases[] = {
      {"single", nullptr},
      {"both_labels", nullptr},  // "Μεταφόρτωση" preferred to an earlier "Προσθήκη αρχείου"
      {"two_uploads", nullptr},     // the last "Μεταφόρτωση" on the page
      {"add_label_only", nullptr},  // the only button is "Προσθήκη αρχείου"
      {"none", DIALOG_NOT_OPENED},
      {"dead", DIALOG_NOT_OPENED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.buttons);
    // A fresh service for each case, so no scenario or open dialog carries over from the case
    // before.
    sim().reset();
    sim().set_scenario(json{{"upload_buttons", c.buttons}});
    at_record();
    lines.clear();
    // Filled inside the lambda, and read only after the assertion below has ruled out an error.
    std::optional<webdriver::Element> dialog;
    // A low limit, because the "none" and "dead" cases have to wait in vain.
    const std::string error = error_of([&] { dialog = steps(3).open_upload_dialog(browser()); });
    // Checked before the cases part ways: the line is due even when no dialog follows.
    EXPECT_EQ(lines.front(), "Άνοιγμα μεταφόρτωσης αρχείου στον μαθητή…");
    // The branch also keeps a null pointer from being compared with a std::string.
    if (c.error) {
      EXPECT_EQ(error, c.error);
      continue;
    }
    ASSERT_EQ(error, "(none)");
    // The dialog that opened is the attachment dialog, not a decoy's.
    EXPECT_NE(browser().element_text(dialog->id()).find("Προσθήκη Επισυναπτόμενου Αρχείου"),
              std::string::npos);
  }
}

// Besides the plain match, this covers two choices made without asking: a lone option is taken
// even when it fits nothing, and a disabled option does not count as a candidate, which leaves a
// single fitting one.
TEST_F(AttachmentType, ChosenWithoutAQuestionWhenOneFits) {
  struct Case {
    const char* name;
    json scenario;
    const char* declaration;
    // The label the step returns, with runs of white space collapsed but letters kept as offered:
    // the type listed in capitals with two spaces after its first word comes back in capitals with
    // one.
    std::string label;
  };
  const Case cases[] = {
      {"theory", json::object(), "theory", THEORY},
      {"theory, the list already open", {{"options_open_at_start", true}}, "theory", THEORY},
      {"practice with a single vehicle on offer",
       {{"attachment_types",
         {"Ιατρική Γνωμάτευση",
          "ΒΕΒΑΙΩΣΗ  ΠΑΡΑΚΟΛΟΥΘΗΣΗΣ πρακτικών μαθημάτων "
          "ΕΠΙΒΑΤΙΚΟΥ"}}},
       "practice",
       "ΒΕΒΑΙΩΣΗ ΠΑΡΑΚΟΛΟΥΘΗΣΗΣ πρακτικών μαθημάτων ΕΠΙΒΑΤΙΚΟΥ"},
      {"a single option that fits nothing",
       {{"attachment_types", {"Λοιπά Δικαιολογητικά"}}},
       "practice",
       "Λοιπά Δικαιολογητικά"},
      {"practice with the car type disabled: the motorcycle one, never the disabled",
       {{"disabled_types", {CAR}}},
       "practice",
       MOTORCYCLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim().reset();
    sim().set_scenario(c.scenario);
    const webdriver::Element dialog = dialog_open();
    // Emptied after the dialog is open, so only questions from the type step can count.
    asked.clear();
    // Stays empty if the step throws, so a failure shows up in the label comparison as well as in
    // the error.
    std::string label;
    EXPECT_EQ(
        error_of([&] { label = steps().select_attachment_type(browser(), dialog, c.declaration); }),
        "(none)");
    EXPECT_EQ(label, c.label);
    EXPECT_TRUE(asked.empty());
    // The select shows the chosen type.
    EXPECT_EQ(collapse_white_space(browser().element_text(
                  browser().find_element(webdriver::By::css, "mat-select").id())),
              collapse_white_space(c.label));
  }
}

// The step clicks the option it has just read when no question came in between; options that
// the page renders anew in that moment are found again by their label.
TEST_F(AttachmentType, OptionsRenderedAnewBetweenTheReadAndTheClick) {
  sim().reset();
  const webdriver::Element dialog = dialog_open();
  // Each option becomes a new element that passes its clicks on to the one it replaced, whose
  // handler the service wired; the new ones note that they were clicked.
  const char* const render_anew = R"JS(
    for (const old of document.querySelectorAll('mat-option')) {
      const fresh = old.cloneNode(true);
      fresh.addEventListener('click', () => {
        window.clickedAnew = fresh.textContent;
        old.dispatchEvent(new MouseEvent('click', {bubbles: true}));
      });
      old.replaceWith(fresh);
    })JS";
  // The swap has to fall between reading the list and clicking in it. With four options in the
  // page, the first three element_text commands pass and the fourth triggers the swap.
  int texts_read = 0;
  bool rendered = false;
  // The step talks to this wrapper, while the callback talks to browser() directly, so the
  // callback's own scripts do not set it off again.
  test::ForwardingSession session(browser(), [&](const std::string& command) {
    // `rendered` limits the swap to one; a second would wrap elements that are already
    // replacements.
    if (command != "element_text" || rendered) return;
    const json options =
        browser().execute_script("return document.querySelectorAll('mat-option').length;");
    if (++texts_read < options.get<int>()) return;
    browser().execute_script(render_anew);
    rendered = true;
  });
  asked.clear();
  std::string label;
  EXPECT_EQ(error_of([&] { label = steps().select_attachment_type(session, dialog, "theory"); }),
            "(none)");
  // Without this the test could pass although the options were never replaced.
  ASSERT_TRUE(rendered);
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(label, THEORY);
  // Only the replacements set this variable, so it proves that the click landed on a new element.
  // The `|| null` turns an undefined variable into JSON null.
  EXPECT_EQ(browser().execute_script("return window.clickedAnew || null;"), THEORY);
  EXPECT_EQ(collapse_white_space(browser().element_text(
                browser().find_element(webdriver::By::css, "mat-select").id())),
            THEORY);
}

TEST_F(AttachmentType, TheUserPicksAmongSeveral) {
  struct Case {
    const char* name;
    json scenario;
    const char* message;
    // Values are places in the full list, counted from 0 and written as text. The two practice
    // types are "2" and "3" although the question shows only those two.
    std::vector<std::string> values;
    // Belongs to the last option offered, since the answer below always picks that one.
    std::string label;
  };
  const Case cases[] = {
      {"two fitting: only those, by their place in the whole list",
       json::object(),
       "Εμφανίζονται περισσότερες από μία κατάλληλες επιλογές. Επιλέξτε ποια θα χρησιμοποιηθεί:",
       {"2", "3"},
       MOTORCYCLE},
      {"none fitting: all of them",
       {{"attachment_types", {"Ιατρική Γνωμάτευση", "Λοιπά Δικαιολογητικά", "Παράβολο"}}},
       "Δεν αναγνωρίστηκε αυτόματα το κατάλληλο είδος. Επιλέξτε το από τη λίστα:",
       {"0", "1", "2"},
       "Παράβολο"},
      {"labels restyled while the question is open: still the same option",
       {{"option_labels", "restyled"}, {"timings", {{"options_change_ms", 3000}}}},
       "Εμφανίζονται περισσότερες από μία κατάλληλες επιλογές. Επιλέξτε ποια θα χρησιμοποιηθεί:",
       {"2", "3"},
       MOTORCYCLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim().reset();
    sim().set_scenario(c.scenario);
    const webdriver::Element dialog = dialog_open();
    const bool restyled = c.scenario.contains("option_labels");
    // Runs while the step waits for its answer. In the restyled case it holds the question open
    // until the panel reports version 2, so the labels were read from the old list and the click
    // has to succeed in the new one.
    answer = [&](UiPrompt& question) -> PromptResponse {
      if (restyled)
        wait_for_page(
            "var p = document.querySelector('.mat-mdc-select-panel');"
            "return !!p && p.dataset.version === '2';");
      return question.options.back().value;
    };
    std::string label;
    EXPECT_EQ(
        error_of([&] { label = steps().select_attachment_type(browser(), dialog, "practice"); }),
        "(none)");
    // Recorded as kind, a bar and the title; comparing the whole vector also rules out a second
    // question.
    ASSERT_EQ(asked, std::vector<std::string>{"choice|Είδος επισυναπτόμενου αρχείου"});
    EXPECT_EQ(messages_seen.back(), c.message);
    // Collected in the order shown, so the comparison covers order as well as content.
    std::vector<std::string> values;
    for (const PromptOption& option : options_seen.back()) values.push_back(option.value);
    EXPECT_EQ(values, c.values);
    EXPECT_EQ(label, c.label);  // as first shown, even when restyled since
    // The next case compares the whole vector and must find only its own question. The messages
    // and options need no clearing because only their last entry is read.
    asked.clear();
  }
}

TEST_F(AttachmentType, EachFailureHasItsSentence) {
  struct Case {
    const char* name;
    json scenario;
    // Given only if the run gets as far as asking; an empty response stands for a question closed
    // without a choice.
    PromptResponse answer;
    const char* error;
  };
  const Case cases[] = {
      {"two selects",
       {{"two_selects", true}},
       {},
       "Το στοιχείο «Είδος επισυναπτόμενου αρχείου» βρέθηκαν 2 αντί για ένα."},
      {"an empty list",
       {{"no_attachment_types", true}},
       {},
       "Δεν εμφανίστηκαν τα διαθέσιμα είδη επισυναπτόμενου αρχείου."},
      {"the question closed", json::object(), PromptResponse{},
       "Δεν επιλέχθηκε είδος επισυναπτόμενου αρχείου."},
      {"every fitting type disabled",
       {{"disabled_types", {CAR, MOTORCYCLE}}},
       {},
       "Το είδος επισυναπτόμενου αρχείου που ταιριάζει στη δήλωση δεν είναι διαθέσιμο στη φόρμα "
       "της υπηρεσίας (ίσως έχει ήδη επισυναφθεί). Η μεταφόρτωση δεν έγινε."},
      // The list changes 3 s after it opens: after the step has read it, also on a loaded
      // machine, and the answer waits for the change.
      {"the chosen label gone from the list read again",
       {{"option_labels", "chosen_removed"}, {"timings", {{"options_change_ms", 3000}}}},
       std::string("2"),
       "Η λίστα ειδών επισυναπτόμενου άλλαξε."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim().reset();
    sim().set_scenario(c.scenario);
    const webdriver::Element dialog = dialog_open();
    // Where the list is due to change, the answer "2" is held back until it has. The value then
    // refers to a label from the first reading that the second one no longer contains.
    answer = [&](UiPrompt&) -> PromptResponse {
      if (c.scenario.contains("option_labels"))
        wait_for_page(
            "var p = document.querySelector('.mat-mdc-select-panel');"
            "return !!p && p.dataset.version === '2';");
      return c.answer;
    };
    EXPECT_EQ(error_of([&] { steps(3).select_attachment_type(browser(), dialog, "practice"); }),
              c.error);
  }
}

TEST_F(AttachmentFileTest, AddedThroughEachWayTheDropZoneTakesIt) {
  struct Case {
    const char* name;
    json scenario;
    // Whether the type had to be chosen again before the add button became usable.
    bool rechosen;
  };
  const Case cases[] = {
      {"the usual drop zone (DevTools hand-over)", json::object(), false},
      {"an input without the id prefix", {{"dropzone_input", "unprefixed"}}, false},
      {"a disabled input first", {{"dropzone_input", "extra_disabled"}}, false},
      {"an input that takes files only once exposed", {{"dropzone_refuses_hidden", true}}, false},
      {"a preview that comes late after the DevTools hand-over",
       {{"preview", "first_late"}},
       false},
      {"the file name inside a longer preview text", {{"preview", "long_text"}}, false},
      {"the file name in capitals", {{"preview", "other_case"}}, false},
      {"an add button enabled only once the type is chosen again",
       {{"add_stays_disabled", true}},
       true},
      {"an add button re-rendered once enabled", {{"add_button", "rerendered"}}, false},
  };
  // Hash of the local file, compared below with the one the service computed for what it received:
  // equal values mean the bytes arrived unchanged.
  const std::string sha256 = simulator::sha256_hex(test::read_file(pdf_));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim().reset();
    EXPECT_EQ(add_file(c.scenario), "(none)");
    const json added = attachments();
    // Guards the index accesses that follow, and shows that trying more than one way of handing
    // over the file did not add it twice.
    ASSERT_EQ(added.size(), 1U);
    EXPECT_EQ(added[0]["sha256"], sha256);
    EXPECT_EQ(added[0]["type_label"], THEORY);
    // The stored name stays the same even where the preview shows it in capitals or inside a
    // longer text.
    EXPECT_EQ(added[0]["file_name"], "kalvor_document.pdf");
    EXPECT_EQ(lines.front(), "Εισαγωγή του ψηφιακά βεβαιωμένου PDF…");
    EXPECT_TRUE(line_shown("Το PDF εμφανίστηκε στη μεταφόρτωση: kalvor_document.pdf"));
    EXPECT_EQ(line_shown(RECHOOSING_LINE), c.rechosen);
  }
}

TEST_F(AttachmentFileTest, EachFailureHasItsSentence) {
  struct Case {
    const char* name;
    json scenario;
    std::string error;
  };
  // Two details are easy to lose here. A rejection reason is quoted whole, past its own colons,
  // and with one disabled and one usable input the sentence speaks of 1 field, so the disabled one
  // is not counted as tried.
  const Case cases[] = {
      {"a rejection whose reason holds colons",
       {{"rejection", "Μη αποδεκτό αρχείο: λάθος τύπος: δοκιμάστε PDF/A"}},
       "Η υπηρεσία απέρριψε το PDF: Μη αποδεκτό αρχείο: λάθος τύπος: δοκιμάστε PDF/A"},
      {"no enabled input",
       {{"dropzone_input", "all_disabled"}},
       "Δεν βρέθηκε το δυναμικό πεδίο «Αναζητήστε το αρχείο»."},
      {"no preview ever: the largest count of inputs",
       {{"preview", "never"}, {"dropzone_input", "extra_disabled"}},
       "Το PDF δεν εμφανίστηκε μέσα στο πλαίσιο «Αναζητήστε» (δοκιμάστηκαν 1 δυναμικά πεδία)."},
      {"an add button that never enables",
       {{"add_button", "never_enables"}},
       "Το PDF εμφανίστηκε, αλλά η φόρμα δεν ενεργοποίησε το κουμπί «Προσθήκη αρχείου»."},
      {"the type cannot be chosen again",
       {{"add_stays_disabled", true}, {"select_gone_after_file", true}},
       "Δεν ήταν δυνατή η επανεπιλογή του είδους επισυναπτόμενου."},
      {"a dialog that stays open with an error inside",
       {{"error_in_dialog", true}},
       "Η μεταφόρτωση δεν ολοκληρώθηκε μέσα στον αναμενόμενο χρόνο. Η υπηρεσία απάντησε με "
       "σφάλμα (HTTP 500). Δοκιμάστε ξανά αργότερα."},
      {"a failure reported after the dialog closed: the notice and the answer's status",
       {{"error_after_add", true}},
       "Η υπηρεσία σχολών οδηγών ανέφερε αποτυχία μεταφόρτωσης. Σφάλμα κατά την αποθήκευση του "
       "επισυναπτόμενου αρχείου. Η μεταφόρτωση απέτυχε. Η υπηρεσία απάντησε με σφάλμα (HTTP 500). "
       "Δοκιμάστε ξανά αργότερα."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim().reset();
    // A limit of 2 instead of the helper's 15, since several of these cases end only when a wait
    // runs out.
    EXPECT_EQ(add_file(c.scenario, 2), c.error);
    // Holds also for the case where the dialog closes as it would after a success and the failure
    // is reported afterwards.
    EXPECT_TRUE(attachments().empty());
  }
}

}  // namespace
}  // namespace velmora::automation
