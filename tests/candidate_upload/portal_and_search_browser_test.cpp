// The sign-in to the driving-school service and the candidate search, in real headless Chromium
// against the single-page service simulator: each sign-in state, each way to the candidate list,
// each filter path, the questions of the search, and every message of these steps produced by a
// page that behaves that way.

#include <gtest/gtest.h>

#include "tests/candidate_upload/upload_steps_test_support.h"

namespace velmora::automation {
namespace {

using nlohmann::json;

// The tests read the progress lines as evidence of the path taken: this one appears only when the
// run itself fills in the form.
constexpr const char* TYPING_LINE = "Συμπλήρωση κωδικών στην επίσημη σελίδα Taxisnet…";
constexpr const char* CONSENT_LINE = "Αποστολή εξουσιοδότησης Taxisnet…";
// The five minutes are part of the fixed text; tests with a much shorter limit still expect the
// line word for word.
constexpr const char* BY_HAND_LINE =
    "Συνδεθείτε χειροκίνητα στο Taxisnet για τη σχολή οδηγών. Η εφαρμογή περιμένει έως 5 λεπτά…";
// Marks the switch from the page's own action to opening the candidate list by its address.
constexpr const char* RETRY_LINE = "Η αρχική επιλογή δεν ανταποκρίθηκε· νέα προσπάθεια…";

using PortalSignIn = UploadStepsTest;
using CandidateList = UploadStepsTest;
using CandidateSearch = UploadStepsTest;

// Leaves the query out, so comparisons do not depend on parameters the service adds.
std::string path_of(const std::string& url) { return split_url(url).path; }

TEST_F(PortalSignIn, EachWayInEndsInsideTheService) {
  struct Case {
    const char* name;
    json scenario;
    // False leaves the form alone, and the simulated user signs in instead.
    bool fill_credentials;
    bool typed;    // the form was filled by the run
    bool consent;  // "Αποστολή" was pressed by the run
  };
  // Consent is separate from typing: after a sign-in by hand the run still presses the consent
  // button, while a Taxisnet that returns straight to the service needs neither. The lingering
  // callback shows that the step waits through the oauth2 address and does not take it for the
  // end.
  const Case cases[] = {
      {"typed credentials on a fresh browser", json::object(), true, true, true},
      {"by hand", {{"manual_sign_in", true}}, false, false, true},
      {"an entry that shows late",
       {{"taxisnet_entry", "late"}, {"timings", {{"entry_delay_ms", 1200}}}},
       true,
       true,
       true},
      {"a callback that rests on an oauth2 address for a while",
       {{"sign_in_callback", "linger"}, {"timings", {{"callback_linger_ms", 1500}}}},
       true,
       true,
       true},
      {"Taxisnet straight back to the service",
       {{"taxisnet_straight_back", true}},
       true,
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim().reset();
    sim().set_scenario(c.scenario);
    lines.clear();
    const std::string error =
        error_of([&] { steps(15, c.fill_credentials).login_to_driving_school(browser()); });
    EXPECT_EQ(error, "(none)");
    // Read from the browser once the step has returned, so it shows where the run really left the
    // page.
    const std::string url = browser().current_url();
    EXPECT_EQ(path_of(url), "/driving-school") << url;
    EXPECT_EQ(line_shown(TYPING_LINE), c.typed);
    // The by-hand line must appear exactly when the run was told not to fill in the form, and in
    // no other case.
    EXPECT_EQ(line_shown(BY_HAND_LINE), !c.fill_credentials);
    EXPECT_EQ(line_shown(CONSENT_LINE), c.consent);
    EXPECT_EQ(lines.front(), "Άνοιγμα της υπηρεσίας σχολών οδηγών…");
    const json sign_ins = sim().state()["sign_ins"];
    // True when a form was sent, whoever filled it in. By hand, `typed` is false but so is
    // fill_credentials, so one sign-in is expected, marked as the simulated user's. With the
    // straight return neither part holds and the list must be empty.
    if (c.typed || !c.fill_credentials) {
      // Stops here on any other count, before element 0 is read.
      ASSERT_EQ(sign_ins.size(), 1U);
      EXPECT_EQ(sign_ins[0]["service"], "driving_school");
      EXPECT_EQ(sign_ins[0]["ok"], true);
      EXPECT_EQ(sign_ins[0]["by_simulated_user"], !c.fill_credentials);
    } else {
      EXPECT_TRUE(sign_ins.empty());
    }
  }
}

TEST_F(PortalSignIn, RememberedConsentAndAnAlreadySignedInBrowser) {
  // First sign-in: Taxisnet now remembers the browser.
  steps().login_to_driving_school(browser());
  // Signed out of the service only: the entry leads straight to the consent page.
  browser().navigate(sim().school_origin() + "/driving-school/logout");
  // Otherwise the typing line of the first sign-in would still be found and the check below would
  // fail.
  lines.clear();
  steps().login_to_driving_school(browser());
  EXPECT_FALSE(line_shown(TYPING_LINE));
  EXPECT_TRUE(line_shown(CONSENT_LINE));
  // Still the one entry from the first sign-in: the second pass needed consent only.
  EXPECT_EQ(sim().state()["sign_ins"].size(), 1U) << "the form was sent a second time";

  // Still signed in to the service: the login address leads into it, nothing is clicked.
  lines.clear();
  steps().login_to_driving_school(browser());
  // Comparing the whole list proves that no entry, typing or consent line followed the opening
  // one.
  EXPECT_EQ(lines, std::vector<std::string>{"Άνοιγμα της υπηρεσίας σχολών οδηγών…"});
  EXPECT_EQ(path_of(browser().current_url()), "/driving-school");
}

// A callback stuck on its address and one thrown back to the login page share a sentence, because
// both mean that the service was never entered after Taxisnet had done its part.
TEST_F(PortalSignIn, EachFailureHasItsSentence) {
  struct Case {
    const char* name;
    json scenario;
    const char* error;
  };
  const Case cases[] = {
      {"no Taxisnet entry",
       {{"taxisnet_entry", "missing"}},
       "Δεν βρέθηκε το κουμπί «Σύνδεση μέσω Taxisnet»."},
      {"an entry that leads nowhere",
       {{"taxisnet_entry", "dead"}},
       "Δεν εμφανίστηκε η σύνδεση Taxisnet για τη σχολή οδηγών."},
      {"a refused sign-in",
       {{"taxisnet_refuses", true}},
       "Δεν ολοκληρώθηκε η σύνδεση Taxisnet για τη σχολή οδηγών."},
      {"a callback that stays on its oauth2 address",
       {{"sign_in_callback", "stuck"}},
       "Δεν ολοκληρώθηκε η είσοδος στην υπηρεσία σχολών οδηγών."},
      {"a callback that fails back to the login page",
       {{"sign_in_callback", "fail"}},
       "Δεν ολοκληρώθηκε η είσοδος στην υπηρεσία σχολών οδηγών."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim().reset();
    sim().set_scenario(c.scenario);
    // 2.5 bounds the waits that cannot succeed, such as the one for an entry button that is
    // missing.
    EXPECT_EQ(error_of([&] { steps(2.5).login_to_driving_school(browser()); }), c.error);
  }
}

TEST_F(PortalSignIn, AFormLeftToTheUserGivesTheUsersLimit) {
  // Nobody signs in: the run waits its (here short) by-hand limit, having typed nothing.
  KalvorAutomationTestPeer peer = steps(2, /*fill_credentials=*/false);
  // The same sentence as for a refused sign-in: either way Taxisnet did not finish in time.
  EXPECT_EQ(error_of([&] { peer.login_to_driving_school(browser()); }),
            "Δεν ολοκληρώθηκε η σύνδεση Taxisnet για τη σχολή οδηγών.");
  EXPECT_TRUE(line_shown(BY_HAND_LINE));
  EXPECT_TRUE(sim().state()["sign_ins"].empty());
}

TEST_F(PortalSignIn, NothingIsTypedIntoASignInPageThatIsNotSafe) {
  // Taxisnet here is plain http, and this run's settings do not name it as a test origin.
  Settings unsafe = settings();
  // With this list empty, nothing exempts the simulator's plain http address from the https check.
  unsafe.local_test_origins.clear();
  // Built by hand because steps() offers a limit and the credentials switch but no way to pass
  // other settings.
  KalvorAutomation automation(
      pdf_, "demo", "velmora-demo", true, "Chrome",
      [this](const std::string& line) { lines.push_back(line); }, {}, unsafe);
  EXPECT_EQ(
      error_of([&] { KalvorAutomationTestPeer(automation).login_to_driving_school(browser()); }),
      "Η σελίδα σύνδεσης Taxisnet δεν είναι ασφαλής (https). Οι κωδικοί δεν πληκτρολογήθηκαν.");
  // The run leaves the sign-in page open, so both fields can be inspected. The `value` property
  // holds what was typed, which the HTML attribute would not show.
  for (const char* field : {"j_username", "j_password"}) {
    const webdriver::Element input = browser().find_element(webdriver::By::id, field);
    EXPECT_EQ(browser().element_property(input.id(), "value"), "") << field;
  }
  EXPECT_TRUE(sim().state()["sign_ins"].empty());
}

TEST_F(CandidateList, EachWayToTheList) {
  struct Case {
    const char* name;
    json scenario;
    bool retried;  // opened by address after the action did not lead there
  };
  // The first three cases leave the step less and less to find the action by: the button, then a
  // link, then only the text. In the last two the action is found but the list does not appear in
  // time, which is what brings up the retry line.
  const Case cases[] = {
      {"the data-cy button", json::object(), false},
      {"a hidden button: the link to the list", {{"candidates_action", "hidden_button"}}, false},
      {"only the action's text", {{"candidates_action", "text_only"}}, false},
      {"a button that does nothing", {{"candidates_action", "unresponsive"}}, true},
      {"a list slower than the wait after the click", {{"slow_list", true}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim().reset();
    // Signs in before the scenario is set, so the sign-in runs on an unaltered service and only
    // the way to the list is affected.
    signed_in();
    sim().set_scenario(c.scenario);
    lines.clear();
    EXPECT_EQ(error_of([&] { steps().open_candidates(browser()); }), "(none)");
    EXPECT_EQ(path_of(browser().current_url()), "/driving-school/candidates");
    EXPECT_EQ(lines.front(), "Άνοιγμα «Διαχείριση Υποψήφιων Οδηγών»…");
    EXPECT_EQ(line_shown(RETRY_LINE), c.retried);
  }
}

TEST_F(CandidateList, AListThatNeverComesIsReported) {
  signed_in();
  // The list would take 60 s against a limit of 3, so neither the click nor the opening by address
  // can succeed.
  sim().set_scenario(json{{"slow_list", true}, {"timings", {{"slow_list_ms", 60000}}}});
  EXPECT_EQ(error_of([&] { steps(3).open_candidates(browser()); }),
            "Δεν άνοιξε η «Διαχείριση Υποψήφιων Οδηγών».");
  // The failure may be reported only after the second way has been tried as well.
  EXPECT_TRUE(line_shown(RETRY_LINE));
}

TEST_F(CandidateSearch, FilterPaths) {
  struct Case {
    const char* name;
    json scenario;
    std::string query;
    // UTF-8 bytes as percent escapes, with a space as "+": Λ becomes %CE%9B, and the gap in the
    // two-word name is the "+" between %CF%85 and %CE%95.
    std::string expected_name_in_address;  // form-encoded
  };
  // The first query carries spaces on both sides, while its expected address has none, so the
  // filter must trim before it types.
  const Case cases[] = {
      {"typed, carried into the address by the service", json::object(), "  Παπαδόπουλος ",
       "%CE%A0%CE%B1%CF%80%CE%B1%CE%B4%CF%8C%CF%80%CE%BF%CF%85%CE%BB%CE%BF%CF%82"},
      {"a field that ignores keys takes the value by script",
       {{"search_ignores_keys", true}},
       "Λαΐου",
       "%CE%9B%CE%B1%CE%90%CE%BF%CF%85"},
      {"never written into the address: the filtered list opened by address",
       {{"filter_in_address", false}},
       "Νικολάου Ελένη",
       "%CE%9D%CE%B9%CE%BA%CE%BF%CE%BB%CE%AC%CE%BF%CF%85+%CE%95%CE%BB%CE%AD%CE%BD%CE%B7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim().reset();
    signed_in();
    sim().set_scenario(c.scenario);
    KalvorAutomationTestPeer peer = steps();
    // The filter works on the list page and does not open it, so this has to come first.
    peer.open_candidates(browser());
    std::vector<KalvorAutomation::CandidateLink> links;
    EXPECT_EQ(error_of([&] { links = peer.apply_candidate_filter(browser(), c.query); }), "(none)");
    // Each query matches one record; stopping on any other count also protects the access to
    // links[0].
    ASSERT_EQ(links.size(), 1U);
    EXPECT_TRUE(links[0].href.ends_with("/view")) << links[0].href;
    // Checked in two forms: the raw text shows the encoding, and the decoded value shows that the
    // name survives the round trip.
    const std::string query = split_url(browser().current_url()).query;
    EXPECT_NE(query.find("name=" + c.expected_name_in_address), std::string::npos) << query;
    EXPECT_EQ(form_values(query, "name").back(), trim_white_space(c.query));
    // The same query once more: the address carries it already, the list comes again.
    EXPECT_EQ(peer.apply_candidate_filter(browser(), c.query).size(), 1U);
  }
}

TEST_F(CandidateSearch, FilterFailures) {
  struct Case {
    const char* name;
    json scenario;
    const char* error;
  };
  const Case cases[] = {
      {"a field that refuses keys and script alike",
       {{"search_field", "refuses"}},
       "Δεν ήταν δυνατή η συμπλήρωση του επωνύμου στο φίλτρο μαθητών."},
      {"a service that drops the name from the address it was opened with",
       {{"filter_in_address", false}, {"address_drops_name", true}},
       "Το φίλτρο μαθητών δεν δέχτηκε το επώνυμο."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim().reset();
    signed_in();
    // Already in force when the list opens, so the search field behaves this way from its first
    // appearance.
    sim().set_scenario(c.scenario);
    KalvorAutomationTestPeer peer = steps(3);
    peer.open_candidates(browser());
    EXPECT_EQ(error_of([&] { peer.apply_candidate_filter(browser(), "Παπαδόπουλος"); }), c.error);
  }
}

TEST_F(CandidateSearch, ResultLinksAndTheirOptions) {
  struct Case {
    const char* name;
    json scenario;
    // Inside a row the label is the row's texts joined by single spaces. A card has no row, so the
    // link's own text is used, and an empty link gets a number counted from 1.
    std::vector<std::string> labels;  // of the choice among the two Νικολάου
    // The end of the record's address: "/view" for an existing record, "/create" for one still to
    // be completed.
    const char* suffix;
  };
  const Case cases[] = {
      {"table rows, one link per record",
       json::object(),
       {"Νικολάου Ελένη Κωνσταντίνος 234567897 B", "Νικολάου Δημήτριος Αθανάσιος 345678127 A"},
       "/view"},
      {"two links per record: one option each",
       {{"duplicate_links", true}},
       {"Νικολάου Ελένη Κωνσταντίνος 234567897 B Προβολή",
        "Νικολάου Δημήτριος Αθανάσιος 345678127 A Προβολή"},
       "/view"},
      {"cards outside any row: the link's own text",
       {{"result_layout", "cards"}},
       {"Νικολάου Ελένη", "Νικολάου Δημήτριος"},
       "/view"},
      {"cards with empty links",
       {{"result_layout", "cards_empty"}},
       {"Αποτέλεσμα 1", "Αποτέλεσμα 2"},
       "/view"},
      {"records linked for completion",
       {{"result_links", "create"}},
       {"Νικολάου Ελένη Κωνσταντίνος 234567897 B", "Νικολάου Δημήτριος Αθανάσιος 345678127 A"},
       "/create"},
      {"other bold links in the rows are no results",
       {{"result_links", "with_other"}},
       {},  // the labels hold the other links' texts too; only the count matters
       "/view"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim().reset();
    signed_in();
    sim().set_scenario(c.scenario);
    asked.clear();
    options_seen.clear();
    std::string chosen;
    // Picks the second option, so a step that simply opened the first result would end at 10422
    // and fail the final wait. at() throws if fewer than two were offered.
    answer = [&](UiPrompt& question) -> PromptResponse {
      chosen = question.options.at(1).value;
      return chosen;
    };
    KalvorAutomationTestPeer peer = steps();
    peer.open_candidates(browser());
    // The empty tax number rules out the fallback search, so the surname alone decides.
    ASSERT_TRUE(peer.choose_candidate(browser(), "Νικολάου", ""));
    ASSERT_EQ(asked, std::vector<std::string>{"choice|Επιλογή μαθητή"});
    EXPECT_EQ(messages_seen.back(),
              "Βρέθηκαν περισσότερες από μία εγγραφές. Επιλέξτε τον σωστό μαθητή:");
    const std::vector<PromptOption>& options = options_seen.back();
    // With duplicate links the two records bring four links, yet only two options may be offered.
    ASSERT_EQ(options.size(), 2U);
    if (!c.labels.empty()) {
      EXPECT_EQ(options[0].label, c.labels[0]);
      EXPECT_EQ(options[1].label, c.labels[1]);
    }
    // An option's value is the record's address, for example one ending in "/10422/view", which
    // identifies the record whatever its label says.
    EXPECT_TRUE(options[0].value.ends_with(std::string("/10422") + c.suffix)) << options[0].value;
    EXPECT_TRUE(options[1].value.ends_with(std::string("/10423") + c.suffix)) << options[1].value;
    // The click opened the chosen record (the service routes in the page).
    wait_for_page("return location.pathname.indexOf('/10423/') >= 0;");
  }
}

TEST_F(CandidateSearch, TaxNumberFallbackAndRetries) {
  // One sign-in serves three searches in a row, so the recorded questions have to be cleared
  // between them.
  signed_in();
  KalvorAutomationTestPeer peer = steps();
  peer.open_candidates(browser());

  // The declaration's surname is not the registered one: the tax number finds her.
  answer = [](UiPrompt& question) -> PromptResponse {
    // Agrees to the tax number question only; a question of another kind would get an empty
    // response and also show up in `asked`.
    return question.kind == "yes_no" ? PromptResponse{true} : PromptResponse{};
  };
  ASSERT_TRUE(peer.choose_candidate(browser(), "ΜΑΥΡΟΓΙΑΝΝΗ", "321654987"));
  EXPECT_EQ(asked, std::vector<std::string>{"yes_no|Εναλλακτική αναζήτηση με Α.Φ.Μ."});
  EXPECT_EQ(messages_seen[0],
            "Δεν βρέθηκε αποτέλεσμα με το επώνυμο. Στο PDF αναγνωρίστηκε το Α.Φ.Μ. 321654987. "
            "Θέλετε να γίνει αναζήτηση με αυτό;");
  EXPECT_TRUE(line_shown("Δοκιμή αναζήτησης με το επιβεβαιωμένο Α.Φ.Μ.…"));
  wait_for_page("return location.pathname.indexOf('/10431/') >= 0;");

  // No tax number: two retries, the second finds the candidate.
  asked.clear();
  initials_seen.clear();
  // One answer per expected question. The second is padded with spaces and must still find its
  // candidate.
  std::deque<PromptResponse> answers = {std::string("Ζζζ"), std::string(" Βλάχος ")};
  // Takes `answers` by reference, so refilling the queue for the third search is enough.
  answer = [&](UiPrompt&) {
    PromptResponse next = answers.front();
    answers.pop_front();
    return next;
  };
  // The previous choice left the browser on a record, so the list must be opened again before the
  // next search.
  steps().open_candidates(browser());
  ASSERT_TRUE(peer.choose_candidate(browser(), "Ξξξ", ""));
  EXPECT_EQ(asked,
            (std::vector<std::string>{"text|Δεν βρέθηκε μαθητής", "text|Δεν βρέθηκε μαθητής"}));
  // Each question proposes the name that has just failed: first the original surname, then the
  // first retry.
  EXPECT_EQ(initials_seen, (std::vector<std::string>{"Ξξξ", "Ζζζ"}));
  wait_for_page("return location.pathname.indexOf('/10428/') >= 0;");

  // Nothing found at all.
  answers = {std::string("Ψψψ"), std::string("Ωωω")};
  steps().open_candidates(browser());
  // After two retries without a result the step gives up with an error and asks no third time.
  EXPECT_EQ(error_of([&] { peer.choose_candidate(browser(), "Ξξξ", ""); }),
            "Δεν βρέθηκε μαθητής με τα στοιχεία αναζήτησης.");
  const json searches = sim().state()["searches"];
  // The last name the service saw is the second answer, so that retry was really searched for.
  EXPECT_EQ(searches.back()["name"], "Ωωω");
}

TEST_F(CandidateSearch, ListReRenderedWhileTheChoiceIsOpen) {
  struct Case {
    const char* change;
    const char* error;  // nullptr: the chosen record opens
  };
  // In the reversed list the chosen record has moved to the other place, so it must be found by
  // its address and not by position. Once it is removed, the step has to report that and not open
  // the record now standing first.
  const Case cases[] = {
      {"rerender", nullptr},
      {"reverse", nullptr},
      {"remove_first", "Η επιλεγμένη εγγραφή μαθητή δεν είναι πλέον διαθέσιμη."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    sim().reset();
    signed_in();
    sim().set_scenario(json{{"list_change", c.change}, {"timings", {{"list_change_ms", 1500}}}});
    std::string chosen;
    answer = [&](UiPrompt& question) -> PromptResponse {
      // The user takes their time: the service re-renders the list meanwhile.
      wait_for_page(
          "var r = document.getElementById('results'); return !!r && r.dataset.version === '2';");
      // Taken from the question as it was asked, so it names the record that was first before the
      // list changed.
      chosen = question.options.at(0).value;
      return chosen;
    };
    KalvorAutomationTestPeer peer = steps();
    peer.open_candidates(browser());
    const std::string error = error_of([&] { peer.choose_candidate(browser(), "Νικολάου", ""); });
    // Only the cases without an expected error go on to check which record opened.
    if (c.error) {
      EXPECT_EQ(error, c.error);
    } else {
      EXPECT_EQ(error, "(none)");
      // "/candidates/" is 12 characters long and the ids here have five digits, so an address
      // ending in "/candidates/10422/view" gives "10422".
      const std::string id = chosen.substr(chosen.find("/candidates/") + 12, 5);
      wait_for_page("return location.pathname.indexOf('/" + id + "/') >= 0;");
    }
  }
}

}  // namespace
}  // namespace velmora::automation
