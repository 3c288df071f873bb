// The simulator's pages in real headless Chromium: both services' main paths, and each scenario
// switch changing what the page does. One browser for the whole binary; state reset per test.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "simulator/simulator.h"
#include "tests/support/chrome_for_tests.h"
#include "tests/support/test_files.h"
#include "webdriver/webdriver.h"

namespace velmora::simulator {
namespace {

using nlohmann::json;
using webdriver::By;
using webdriver::Element;
using webdriver::WebDriver;
namespace fs = std::filesystem;

// How long a page is watched to show that something does not happen: what it would do happens at
// once or on its next timer, well within this.
constexpr std::chrono::milliseconds QUIET(600);

// These three are created by SetUpTestSuite and shared by the tests, because starting a browser
// for each one would be slow. The fixture's helpers read them directly, so they work only between
// suite setup and teardown.
std::unique_ptr<Simulator> sim;
std::unique_ptr<WebDriver> browser;
std::unique_ptr<test::TempDir> files;

// Matches a button or link by its complete text, or a submit or button input by its value, with
// surrounding and repeated spaces ignored. The text goes between single quotes, so it must not
// contain one. The path starts with "//", which lets add_button() append it to a container's path.
std::string action_xpath(const std::string& text) {
  return "//*[self::button or self::a or (self::input and (@type='submit' or "
         "@type='button'))][normalize-space(.)='" +
         text + "' or normalize-space(@value)='" + text + "']";
}

class SimulatorBrowserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SimulatorOptions options;
    // A reference into the options, so the values set below are in place when the simulator is
    // built from them.
    Timings& t = options.scenario.timings;
    // Most of these delays are shorter than QUIET (600 ms). That matters to the tests that watch
    // for something not to happen: a delay raised above QUIET could let such a check pass before
    // the page has had its chance to act.
    t.search_debounce_ms = 150;
    t.search_busy_ms = 300;
    t.slow_list_ms = 1500;
    t.render_replace_ms = 300;
    t.late_input_ms = 300;
    t.sms_user_delay_ms = 300;
    t.manual_sign_in_delay_ms = 300;
    t.add_busy_ms = 200;
    t.snack_bar_ms = 5000;
    t.dialog_animation_ms = 120;
    t.overlay_animation_ms = 100;
    t.snack_animation_ms = 100;
    t.entry_delay_ms = 400;
    t.callback_linger_ms = 400;
    t.list_change_ms = 1500;     // long enough to read the first list before it changes
    t.options_change_ms = 1500;  // likewise for the first option labels
    t.late_preview_ms = 60000;   // never within a test: later hand-overs must preview at once
    t.add_rerender_ms = 1000;    // long enough to hold the first button before it is swapped
    sim = std::make_unique<Simulator>(options);
    sim->start();
    files = std::make_unique<test::TempDir>("velmora-sim-browser-");
    // Creates the folder before Chrome is pointed at it and before SaveLinkScenarios iterates over
    // it, since a directory iterator throws on a missing folder.
    fs::create_directories(files->path() / "downloads");
    // The text inside this PDF is repeated where tests compute the expected SHA-256 of the stored
    // file, so a change here must be made there too. The text file below serves as the input that
    // the drop zone must reject.
    write_file("δήλωση θεωρίας.pdf", test::one_page_pdf("Declaration NIKOLAOU 234567897"));
    write_file("notes.txt", "not a PDF");
    browser = test::start_headless_chrome(test::headless_chrome_options({"--incognito"}));
    // Sends downloads into the suite's own folder without a prompt, so that a test can find the
    // saved PDF by looking at the file system.
    browser->execute_cdp(
        "Page.setDownloadBehavior",
        {{"behavior", "allow"}, {"downloadPath", (files->path() / "downloads").string()}});
  }
  static void TearDownTestSuite() {
    // The browser goes first, while the simulator it talks to and the folder it downloads into
    // still exist. The pointer is null if setup stopped before the browser was started.
    if (browser) browser->quit();
    browser.reset();
    sim.reset();
    files.reset();
  }
  // This calls the simulator's own reset() and keeps the object, unlike sim.reset() in the
  // teardown, which destroys it. The browser is left on the page of the previous test, so a test
  // has to navigate before it looks at anything.
  void SetUp() override { sim->reset(); }

  static void write_file(const std::string& name, const std::string& bytes) {
    // Binary mode keeps the bytes exactly as given, which the later hash comparison needs. The
    // temporary stream is closed at the end of the statement, so the file is complete when the
    // method returns.
    std::ofstream(files->path() / name, std::ios::binary) << bytes;
  }
  static std::string path_of(const std::string& name) { return (files->path() / name).string(); }
  WebDriver& d() { return *browser; }

  // Polls until `condition` holds; false when `limit` passes.
  static bool eventually(const std::function<bool()>& condition,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // A steady clock keeps the limit right when the system time is changed. The condition is
    // checked before the first sleep, so a state that already holds costs no waiting. With QUIET
    // as the limit and 50 ms between polls it runs at most 12 times.
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      // A stale or missing element means that the page is being redrawn, so it counts as "not yet"
      // and the next poll looks again. Other exceptions leave the loop and end the test, which is
      // why conditions should look elements up anew instead of holding on to them.
      try {
        if (condition()) return true;
      } catch (const webdriver::StaleElementReferenceError&) {
      } catch (const webdriver::NoSuchElementError&) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  std::vector<Element> displayed(By by, const std::string& selector) {
    std::vector<Element> out;
    // An element can leave the page between the search and the visibility check. It is then
    // skipped, as it is no longer displayed, instead of failing the whole lookup.
    for (auto& e : d().find_elements(by, selector)) {
      try {
        if (e.is_displayed()) out.push_back(e);
      } catch (const webdriver::StaleElementReferenceError&) {
      }
    }
    return out;
  }
  // The one displayed match, waited for.
  Element one(By by, const std::string& selector) {
    std::vector<Element> found;
    // Two matches are waited out just like none, so an overlay that is still closing beside its
    // successor does not end the wait. The vector keeps the result of the last poll, which the
    // failure message and the code below use.
    EXPECT_TRUE(eventually([&] {
      found = displayed(by, selector);
      return found.size() == 1;
    })) << selector
        << ": " << found.size() << " displayed";
    // EXPECT_TRUE only records the failure, and an ASSERT cannot be used in a function that
    // returns a value. The exception ends the test here, before found[0] could be read from an
    // empty vector.
    if (found.size() != 1) throw std::runtime_error("no single displayed " + selector);
    return found[0];
  }
  // Like the program's own click: a click that another element would receive is sent by script.
  void click(const Element& element) {
    try {
      element.click();
    } catch (const webdriver::ElementClickInterceptedError&) {
      // A script click goes to the element itself and not to a point on the screen, so whatever
      // lies over the element does not matter.
      d().execute_script("arguments[0].click();", json::array({element.to_json()}));
    }
  }
  void click_action(const std::string& text) { click(one(By::xpath, action_xpath(text))); }
  // Clicks an action that leads to another address and waits until the browser is there.
  void click_through(const std::string& text) {
    // The address has to be read before the click, or a fast page change would go unnoticed and
    // the wait would run to its limit. Waiting for a heading as well makes sure that the new page
    // has content before the caller searches it. An action that keeps the address fails here.
    const std::string before = url();
    click_action(text);
    EXPECT_TRUE(eventually([&] {
      return url() != before && !d().find_elements(By::css, "h1").empty();
    })) << text;
  }
  std::string url() { return d().current_url(); }
  bool url_contains(const std::string& part) {
    // Waits up to the default ten seconds and reports the outcome without recording a failure, so
    // callers wrap it in ASSERT_TRUE or EXPECT_TRUE.
    return eventually([&] { return url().find(part) != std::string::npos; });
  }
  json file_list(const Element& input) {
    // Asks the page which files the input holds, which is how a test tells accepted keys from
    // dropped ones. The name is the bare file name without its folder, and an input without files
    // gives count 0 and an empty name.
    return d().execute_script(
        "var f = arguments[0].files; return {count: f ? f.length : 0, name: f && f.length ? "
        "f[0].name : ''};",
        json::array({input.to_json()}));
  }
  std::string text_of_page() { return d().find_element(By::css, "body").text(); }

  // --- certification service ---
  void fill_taxisnet() {
    // Takes the credentials from the running simulator's options, so the tests hold no second copy
    // that could drift from what the form expects.
    one(By::css, "[id=\"j_username\"]").send_keys(sim->options().username);
    one(By::css, "[id=\"j_password\"]").send_keys(sim->options().password);
    click_action("Σύνδεση");
  }
  void certification_until_taxisnet() {
    d().navigate(sim->start_url());
    Element radio = one(By::css, "input[type='radio'][name='choice'][value='document']");
    // The radio may already be chosen, as with the document_preselected switch, so it is clicked
    // only when it is not.
    if (!radio.is_selected()) radio.click();
    click_action("Συνέχεια");
    click_action("Συνέχεια");
    one(By::xpath,
        "//button[contains(normalize-space(.), 'ΓΓΠΣΨΔ') and contains(normalize-space(.), "
        "'Taxisnet')]")
        .click();
    // Waits for the sign-in form, so callers can check the address or type at once.
    one(By::css, "[id=\"j_username\"]");
  }
  void certification_until_upload() {
    certification_until_taxisnet();
    fill_taxisnet();
    click_action("Αποστολή");
    // rfind with position 0 tests for a prefix: the browser must be back on the certification
    // service's origin before the loop below looks for its pages.
    EXPECT_TRUE(eventually([&] { return url().rfind(sim->certification_origin(), 0) == 0; }));
    // Goes through however many personal-info pages the scenario has until the upload page shows a
    // file input. The limit of ten ends the loop if that page never comes; callers then fail on
    // the missing input.
    for (int i = 0; i < 10 && d().find_elements(By::css, "input[type='file']").empty(); ++i)
      click_through("Συνέχεια");
  }
  void select_by_label(const std::string& text) {
    // Works for both ways a label can be tied to its radio. The click goes to the label, as a
    // user's would, and the radio is looked up afterwards to prove that the click reached it.
    Element label = one(By::xpath, "//label[contains(normalize-space(.), '" + text + "')]");
    label.click();
    auto nested = label.find_elements(By::css, "input[type='radio']");
    // With a single radio inside the label, that is the one. Otherwise the label's "for" attribute
    // names it, so the attribute must then be present: the optional is dereferenced without a
    // check.
    Element radio = nested.size() == 1
                        ? nested[0]
                        : d().find_element(By::css, "[id=\"" + *label.attribute("for") + "\"]");
    EXPECT_TRUE(radio.is_selected()) << text;
  }
  void certification_until_sms_choice(const std::string& file = "δήλωση θεωρίας.pdf") {
    certification_until_upload();
    // Uses a plain lookup because the native input is hidden behind the styled picker, and one()
    // accepts only displayed elements.
    d().find_element(By::css, "input[type='file'][name='document']").send_keys(path_of(file));
    select_by_label("Ελληνικά");
    click_action("Συνέχεια");
    // Stops with SMS chosen but not submitted, because SimulatedUserTypesTheSmsCode leaves the
    // next step to the simulated user. certification_until_result() presses the button itself.
    select_by_label("Με αποστολή SMS στο κινητό σας");
  }
  void certification_until_result() {
    certification_until_sms_choice();
    click_action("Συνέχεια");
    // The page shows the code it expects, so the test reads it there and types it back, with no
    // telephone involved.
    std::string code = one(By::css, "#demo-code").text();
    one(By::css, "#otp").send_keys(code);
    click_action("Επιβεβαίωση");
  }
  json fetch_in_page(const std::string& href) {
    // The request runs inside the page, so it carries the browser's session cookies, and no-store
    // keeps a cached answer from standing in for a real one. The script's last argument is the
    // callback that ends the asynchronous call. A network failure also calls it, with status -1,
    // so the test gets a value to compare and does not run into a script timeout.
    return d().execute_async_script(R"JS(
      var done = arguments[arguments.length - 1];
      fetch(arguments[0], {credentials: 'include', cache: 'no-store'})
        .then(function (r) { return r.arrayBuffer().then(function (b) {
          done({status: r.status, head: String.fromCharCode.apply(null, new Uint8Array(b.slice(0, 5))), size: b.byteLength});
        }); })
        .catch(function (e) { done({status: -1, head: String(e), size: 0}); });
    )JS",
                                    json::array({href}));
  }

  // --- driving-school service ---
  // The suite's start scenario with `patch` on top (sessions and records are kept).
  void use_scenario(const json& patch) {
    // Starts from the suite's scenario each time, so switches do not pile up between calls. A
    // switch that should stay on must be named again, as portal_signed_in is wherever this method
    // is called directly for a signed-in page.
    Scenario s = sim->options().scenario;
    s.merge(patch);
    sim->set_scenario(s);
  }
  // Opens `path` of the driving-school service, signed in by the scenario.
  void open_school(json patch, const std::string& path) {
    // The patch is taken by value so that this key can be added. The scenario has to be set before
    // navigating, because the page that loads is built from it.
    patch["portal_signed_in"] = true;
    use_scenario(patch);
    d().navigate(sim->school_origin() + path);
  }
  // A mark on the page's window: it survives route changes and is lost with a page load.
  void mark_page() { d().execute_script("window.velmoraMark = 'kept';"); }
  // After a page load the property is undefined, so the comparison gives false. Call mark_page()
  // after the last intended load, or the mark is lost for a harmless reason.
  bool same_page() { return d().execute_script("return window.velmoraMark === 'kept';") == true; }
  static bool stale(const Element& e) {
    try {
      // Any command on the element would do as a probe; its answer is ignored. Errors other than
      // staleness are passed on, so a lost browser is not mistaken for a redrawn element.
      e.attribute("id");
      return false;
    } catch (const webdriver::StaleElementReferenceError&) {
      return true;
    }
  }
  // Waits for the page's one displayed heading to contain `text`.
  bool heading(const std::string& text) {
    // Requiring exactly one displayed heading keeps a moment in which old and new route are both
    // in the page from counting as arrival.
    return eventually([&] {
      auto found = displayed(By::css, "h1");
      return found.size() == 1 && found[0].text().find(text) != std::string::npos;
    });
  }
  // Nothing of the kind shows up for a while.
  bool stays_absent(By by, const std::string& selector) {
    // A passing check takes the whole QUIET period, since absence is known only at the end. A
    // failing one returns as soon as a match is displayed.
    return !eventually([&] { return !displayed(by, selector).empty(); }, QUIET);
  }
  static std::string containing(const std::string& text) {
    // Looser than action_xpath(): the text may be part of a longer label, and inputs are not
    // considered. Use it for entries whose words are wrapped in other text.
    return "//*[self::button or self::a][contains(normalize-space(.), '" + text + "')]";
  }
  static std::string encoded(const std::string& text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: UTF-8 bytes above 127 would be negative in a signed char, which
    // isalnum must not receive and which would give a negative index into the digit table.
    for (unsigned char c : text) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
        out.push_back(static_cast<char>(c));
      } else {
        // The two halves of the byte become two hexadecimal digits. The Greek letter "ν" is the
        // bytes CE BD: CE splits into 12 and 14, giving "%CE", and BD follows as "%BD". The digits
        // are upper case because FilterScenarios compares the result with the page's address
        // character by character.
        out += {'%', HEX[c >> 4], HEX[c & 0x0f]};
      }
    }
    return out;
  }
  static std::string list_by_name(const std::string& name) {
    return "/driving-school/candidates?name=" + encoded(name);
  }
  // The candidate id in a record address.
  static std::string record_id(const std::string& href) {
    // The text "/candidates/" is 12 characters long, so the rest begins with the id: an address
    // ending in "/candidates/10421/view" gives "10421/view" and then "10421". The address must
    // contain that part.
    std::string rest = href.substr(href.find("/candidates/") + 12);
    return rest.substr(0, rest.find('/'));
  }
  std::vector<std::string> result_ids() {
    // Keeps the order of the displayed links, which the list_change cases compare. The href
    // property is the resolved address, and a candidate with two links appears twice.
    std::vector<std::string> out;
    for (auto& link : candidate_links())
      out.push_back(record_id(link.property("href").get<std::string>()));
    return out;
  }
  // Clicks `element` by script and lists, as soon as its handlers have run, the classes of every
  // element matching `selector` (closing animations end later, by timer).
  std::vector<std::string> click_and_list(const Element& element, const std::string& selector) {
    // The click and the reading happen in one script, so no timer can run between them and the
    // starting classes of an animation are caught. Two separate commands could arrive after a
    // short animation has ended. An element that is in the page but has display "none" is reported
    // as "hidden".
    json found = d().execute_script(
        "arguments[0].click(); return Array.from(document.querySelectorAll(arguments[1]))"
        ".map(function (e) { return getComputedStyle(e).display === 'none' ? 'hidden' : "
        "e.className; });",
        json::array({element.to_json(), selector}));
    return found.get<std::vector<std::string>>();
  }

  void school_sign_in() {
    d().navigate(sim->driving_school_login_url());
    one(By::xpath,
        "//*[self::button or self::a][contains(normalize-space(.), 'Σύνδεση μέσω Taxisnet')]")
        .click();
    if (eventually([&] { return !displayed(By::css, "[id=\"j_username\"]").empty(); },
                   std::chrono::seconds(2)))
      fill_taxisnet();
    click_action("Αποστολή");
    ASSERT_TRUE(url_contains("/driving-school"));
  }
  // The field of the list as it stands once no search runs: every finished search, the first one
  // included, renders it anew, so a field taken while the spinner turns goes stale under the test.
  Element search_field() {
    EXPECT_TRUE(eventually([&] { return !busy(); }));
    return one(By::css, "input[matinput][name='textSearch'], input[name='textSearch']");
  }
  bool busy() {
    return !displayed(By::css, "mat-spinner, mat-progress-spinner, .mat-mdc-progress-spinner")
                .empty();
  }
  std::vector<Element> candidate_links() {
    // The slash after "candidates" leaves out links to the list itself, and the bold class leaves
    // out ordinary links. An element that fits both selectors is returned once. The history links
    // of the with_other scenario fit too, so there the count is doubled.
    return displayed(By::css,
                     "a.font-weight-bold[href*='/driving-school/candidates/'], "
                     "a.font-weight-bold[href*='/candidates/']");
  }
  void search(const std::string& query) {
    Element field = search_field();
    field.send_keys(query);
    // The spinner may come and go between two polls: the service's own record says the search ran.
    EXPECT_TRUE(eventually([&] {
      // This must come before the wait for the spinner. Right after typing the search has not
      // started yet, because of the 150 ms debounce, so "not busy" would already hold and the
      // caller would read the old list.
      const json searches = sim->state()["searches"];
      return !searches.empty() && searches.back()["name"] == query;
    }));
    // The search is recorded by now, but its results may still be on their way. Once the spinner
    // is gone the list can be read.
    EXPECT_TRUE(eventually([&] { return !busy(); }));
  }
  Element dialog() {
    // One element can fit several of these selectors and still counts once. Since one() wants a
    // single match, this also waits for the dialog to appear after the click that opens it.
    return one(By::css, "mat-dialog-container, .mat-mdc-dialog-container, [role='dialog']");
  }
  void open_record_dialog(const std::string& candidate_id,
                          const std::string& opener = "Μεταφόρτωση") {
    // Opening the record by its address loads a new page, which clears away any dialog, option
    // list or notification left by an earlier scenario in the same test.
    d().navigate(sim->school_origin() + "/driving-school/candidates/" + candidate_id + "/view");
    click_action(opener);
    dialog();
  }
  // Opens the attachment dialog of candidate 10421, signed in by the scenario.
  void dialog_with(json patch) {
    patch["portal_signed_in"] = true;
    use_scenario(patch);
    open_record_dialog("10421");
  }
  std::vector<std::string> option_labels() {
    std::vector<std::string> out;
    // Options exist in the page only while a list is open, so the result is empty when it is
    // closed. The labels come in displayed order, and the tests compare them with the expected
    // list as a whole.
    for (auto& o : displayed(By::css, "mat-option")) out.push_back(o.text());
    return out;
  }
  void choose_type(const std::string& label) {
    // Needs exactly one displayed select. With the two_selects switch there are two, and tests
    // call choose_type_in() with the one they mean.
    choose_type_in(one(By::css, "mat-select[name='selectAttachmentType']"), label);
  }
  // A list that is still closing stays displayed for a moment: wait until only the new one is.
  void choose_type_in(const Element& select, const std::string& label) {
    EXPECT_TRUE(eventually([&] { return d().find_elements(By::css, ".select-pane").empty(); }));
    select.click();
    EXPECT_TRUE(eventually([&] { return !displayed(By::css, "mat-option").empty(); }));
    // Leaves the loop right after the click: choosing closes the list, and reading the remaining
    // options could then fail as stale. The label must match exactly, so a restyled label is not
    // found here.
    for (auto& o : displayed(By::css, "mat-option"))
      if (o.text() == label) return o.click();
    ADD_FAILURE() << "no option " << label;
  }
  Element dropzone_input() {
    // The input may be hidden, so this does not use one(), and it does not wait either: the dialog
    // must already be there. The id prefix is part of the contract, and the unprefixed and
    // extra_disabled scenarios therefore look the inputs up themselves.
    auto inputs = d().find_elements(
        By::css, "gdme-attachment-uploader ngx-dropzone input[type='file'][id^='attachment-']");
    EXPECT_EQ(inputs.size(), 1u);
    // The check above lets the test go on, so at() is used: with no input it throws and ends the
    // test, where [] would read past the end.
    return inputs.at(0);
  }
  Element add_button() {
    // Limited to the dialog because the record page can have a button with the same label, and
    // one() would then see two matches.
    return one(By::xpath, "//mat-dialog-container" + action_xpath("Προσθήκη αρχείου"));
  }
  std::string notifications() {
    std::string out;
    // Joins the text of all displayed notifications, so callers look for a part of it. Several of
    // these selectors can match nested elements of one notification, and its text may then appear
    // more than once.
    for (auto& e : displayed(By::css, "[role='alert'], simple-snack-bar, .mat-mdc-snack-bar-label"))
      out += e.text() + " ";
    return out;
  }
  json attachments_of(const std::string& id) {
    // The local copy keeps the candidates alive while the loop refers to them. An unknown id gives
    // an empty array, the same as a candidate without attachments, so a test that expects none
    // should use an id that exists.
    const json state = sim->state();
    for (const auto& c : state["candidates"])
      if (c["id"] == id) return c["attachments"];
    return json::array();
  }
};

// --- certification service ---------------------------------------------------------------------

TEST_F(SimulatorBrowserTest, CertificationMainPathEndsWithACertifiedPdfBehindCookies) {
  certification_until_taxisnet();
  // The form belongs to a different origin than the page that led to it, which shows that the
  // browser was really sent across.
  EXPECT_TRUE(url().rfind(sim->taxisnet_origin(), 0) == 0) << url();
  fill_taxisnet();
  click_action("Αποστολή");
  ASSERT_TRUE(url_contains("/personal_info/"));
  click_through("Συνέχεια");

  // The upload page: one hidden native input behind the styled picker.
  ASSERT_EQ(d().find_elements(By::css, "input[type='file']").size(), 1u);
  Element picker = one(By::xpath,
                       "//*[self::a or self::button or self::label][contains(normalize-space(.), "
                       "'Επιλέξτε αρχείο')]");
  // Follows the picker's "for" attribute to the native input, as a program that sees only the
  // visible control would have to.
  Element input = d().find_element(By::css, "[id=\"" + *picker.attribute("for") + "\"]");
  // A hidden file input still accepts a path through send_keys, so the styled picker never has to
  // open a system file dialog.
  EXPECT_FALSE(input.is_displayed());
  input.send_keys(path_of("δήλωση θεωρίας.pdf"));
  EXPECT_EQ(file_list(input)["name"], "δήλωση θεωρίας.pdf");
  EXPECT_EQ(file_list(input)["count"], 1);
  select_by_label("Ελληνικά");
  click_action("Συνέχεια");

  select_by_label("Με αποστολή SMS στο κινητό σας");
  click_action("Συνέχεια");
  one(By::css, "#otp").send_keys(one(By::css, "#demo-code").text());
  click_action("Επιβεβαίωση");

  Element save = one(By::xpath, action_xpath("Αποθήκευση"));
  // The property gives the absolute address even if the markup holds a relative one, so it can be
  // compared with the origin and fetched as it is.
  std::string href = save.property("href").get<std::string>();
  EXPECT_EQ(href.rfind(sim->certification_origin() + "/document/download/", 0), 0u) << href;
  // Fetched from inside the page because the download depends on the session cookies that the
  // browser holds.
  json fetched = fetch_in_page(href);
  EXPECT_EQ(fetched["status"], 200);
  EXPECT_EQ(fetched["head"], "%PDF-");

  json state = sim->state();
  ASSERT_EQ(state["declarations"].size(), 1u);
  EXPECT_EQ(state["declarations"][0]["file_name"], "δήλωση θεωρίας.pdf");
  // Building the PDF again with the same text gives the expected bytes, so equal hashes show that
  // the upload arrived unchanged.
  EXPECT_EQ(state["declarations"][0]["sha256"],
            sha256_hex(test::one_page_pdf("Declaration NIKOLAOU 234567897")));
  EXPECT_EQ(state["declarations"][0]["language"], "el");
  // The simulator's own record of the certified document is the reference here: a matching size
  // shows that the whole document came through and not just a valid first few bytes.
  EXPECT_EQ(fetched["size"], state["declarations"][0]["certified_size"]);
  // The test typed the credentials itself. TaxisnetManualSignInAndRefusal checks the opposite
  // value.
  EXPECT_EQ(state["sign_ins"][0]["by_simulated_user"], false);
}

TEST_F(SimulatorBrowserTest, CookieNoticeIsDismissedWithEnimerothikaAndStaysAway) {
  sim->set_scenario(json{{"cookie_notice", true}, {"document_preselected", true}});
  d().navigate(sim->start_url());
  EXPECT_TRUE(one(By::css, "input[type='radio'][name='choice'][value='document']").is_selected());
  click_action("Συνέχεια");
  click_action("Ενημερώθηκα");
  EXPECT_TRUE(
      eventually([&] { return displayed(By::xpath, action_xpath("Ενημερώθηκα")).empty(); }));
  click_action("Συνέχεια");
  // Waits for a button of the next page before checking that the notice is absent. Without it, the
  // check below could look at the previous page, where the notice has just been dismissed.
  one(By::xpath, "//button[contains(normalize-space(.), 'ΓΓΠΣΨΔ')]");
  EXPECT_TRUE(displayed(By::xpath, action_xpath("Ενημερώθηκα")).empty())
      << "remembered on the next page";
}

TEST_F(SimulatorBrowserTest, PersonalInfoPagesZeroOrSeveral) {
  for (int pages : {0, 3}) {
    // Each round needs the sign-in form again. A browser that is still signed in at Taxisnet goes
    // straight to the consent page, and the second round would wait for a form that does not come.
    sim->reset();
    sim->set_scenario(json{{"personal_info_pages", pages}});
    certification_until_taxisnet();
    fill_taxisnet();
    click_action("Αποστολή");
    ASSERT_TRUE(eventually([&] { return url().rfind(sim->certification_origin(), 0) == 0; }));
    int seen = 0;
    // The wait for a heading comes first, so the search for a file input looks at a page with
    // content. With three pages the body runs three times and ends on the upload page; with none
    // it does not run. The limit of five ends a flow that shows too many pages and makes the count
    // below fail.
    while (eventually([&] { return !d().find_elements(By::css, "h1").empty(); }) &&
           d().find_elements(By::css, "input[type='file']").empty() && seen < 5) {
      // Makes sure that what is counted really is a personal-info page and not some other step
      // with the same button.
      ASSERT_NE(url().find("/personal_info/"), std::string::npos);
      ++seen;
      click_through("Συνέχεια");
    }
    EXPECT_EQ(seen, pages);
    EXPECT_EQ(d().find_elements(By::css, "input[type='file']").size(), 1u);
  }
}

TEST_F(SimulatorBrowserTest, FileInputScenarios) {
  // Two inputs from the start; or a second one, placed before the picker, once the page has
  // rendered.
  sim->set_scenario(json{{"extra_file_input", "at_load"}});
  certification_until_upload();
  EXPECT_EQ(d().find_elements(By::css, "input[type='file']").size(), 2u);

  sim->set_scenario(json{{"extra_file_input", "after_render"}, {"picker", "container"}});
  d().navigate(sim->certification_origin() + "/document/upload/");
  // Has to be read straight after the load, before the page adds its second input. A wait in front
  // of this line would find two.
  EXPECT_EQ(d().find_elements(By::css, "input[type='file']").size(), 1u);
  EXPECT_TRUE(
      eventually([&] { return d().find_elements(By::css, "input[type='file']").size() == 2; }));
  // The container picker has no "for"; its box holds the real input, which is not the first in the
  // page.
  Element picker = one(By::xpath,
                       "//*[self::a or self::button or self::label][contains(normalize-space(.), "
                       "'Επιλέξτε αρχείο')]");
  EXPECT_FALSE(picker.attribute("for").has_value());
  // The ancestor axis counts outwards from the picker, so [1] is the nearest box that holds a file
  // input, and the search then stays inside that box. A search from the page's root would also
  // find the extra input.
  auto linked = picker.find_elements(By::xpath,
                                     "ancestor::*[.//input[@type='file']][1]//input[@type='file']");
  ASSERT_EQ(linked.size(), 1u);
  EXPECT_EQ(linked[0].attribute("name"), "document");
  // Shows why taking the first input of the page would be wrong in this scenario: the decoy stands
  // in front of the real one.
  EXPECT_FALSE(linked[0] == d().find_elements(By::css, "input[type='file']")[0]);

  // A refusing input drops keys until it is made visible.
  sim->set_scenario(
      json{{"extra_file_input", "none"}, {"picker", "for"}, {"input_refuses_keys", true}});
  d().navigate(sim->certification_origin() + "/document/upload/");
  Element refusing = d().find_element(By::css, "[id=\"document-file\"]");
  // The driver may report an error or the page may drop the keys silently. Both are accepted,
  // since the file count below is what decides.
  try {
    refusing.send_keys(path_of("δήλωση θεωρίας.pdf"));
  } catch (const webdriver::WebDriverError&) {
  }
  EXPECT_EQ(file_list(refusing)["count"], 0);
  // Changes the element in place, so the reference held by the test stays valid and can be used
  // again afterwards. Emptying the value removes any earlier choice, so the count that follows
  // comes from the new attempt alone.
  d().execute_script(
      "var e = arguments[0]; e.hidden = false; e.disabled = false; e.style.display = 'block';"
      "e.style.visibility = 'visible'; e.style.opacity = '1'; e.style.width = '1px'; "
      "e.style.height = '1px';"
      "e.value = '';",
      json::array({refusing.to_json()}));
  refusing.send_keys(path_of("δήλωση θεωρίας.pdf"));
  EXPECT_EQ(file_list(refusing)["count"], 1);

  // A page that replaces its inputs while rendering leaves earlier references stale.
  sim->set_scenario(json{{"input_refuses_keys", false}, {"upload_replaces_inputs", true}});
  d().navigate(sim->certification_origin() + "/document/upload/");
  // Taken right after the load, while the first input is still there. If it were fetched after the
  // replacement it would never go stale, and the wait below would run out.
  Element early = d().find_element(By::css, "input[type='file']");
  EXPECT_TRUE(eventually([&] {
    try {
      early.attribute("name");
      return false;
    } catch (const webdriver::StaleElementReferenceError&) {
      return true;
    }
  }));
  // The replacement leaves one input, not the old and the new side by side, so a fresh lookup is
  // enough to continue.
  EXPECT_EQ(d().find_elements(By::css, "input[type='file']").size(), 1u);
}

TEST_F(SimulatorBrowserTest, LanguageRadioBehindLabelFor) {
  sim->set_scenario(json{{"language_label", "for"}});
  certification_until_upload();
  Element label = one(By::xpath, "//label[contains(normalize-space(.), 'Ελληνικά')]");
  // With no radio inside the label, select_by_label() has to take its other branch and follow the
  // "for" attribute, which is what this scenario is there to exercise.
  EXPECT_TRUE(label.find_elements(By::css, "input[type='radio']").empty());
  EXPECT_EQ(label.attribute("for"), "language-el");
  select_by_label("Ελληνικά");
}

TEST_F(SimulatorBrowserTest, SaveLinkScenarios) {
  // Without href: the click still downloads the certified PDF.
  sim->set_scenario(json{{"save_link", "no_href"}});
  certification_until_result();
  Element save = one(By::xpath, action_xpath("Αποθήκευση"));
  // An anchor without the attribute has an empty href property, so a program cannot fetch the
  // document by address and must click.
  EXPECT_EQ(save.property("href"), "");
  save.click();
  fs::path downloads = files->path() / "downloads";
  EXPECT_TRUE(eventually([&] {
    // Chrome writes an unfinished download under another extension, so a .pdf file means that the
    // download is complete. The folder is shared by the suite and not emptied between tests.
    for (const auto& entry : fs::directory_iterator(downloads))
      if (entry.path().extension() == ".pdf") return true;
    return false;
  }));
  EXPECT_EQ(sim->state()["downloads"][0]["status"], 200);

  // An HTTP error behind the link.
  sim->reset();
  sim->set_scenario(json{{"save_link", "http_error"}});
  certification_until_result();
  json fetched =
      fetch_in_page(one(By::xpath, action_xpath("Αποθήκευση")).property("href").get<std::string>());
  // The link looks normal in this scenario; the failure shows only when it is followed, so its
  // status has to be checked before the content is used.
  EXPECT_EQ(fetched["status"], 503);

  // Never there.
  sim->reset();
  sim->set_scenario(json{{"save_link", "never"}});
  certification_until_result();
  // One second is enough to show that the link does not come, where the default limit would cost
  // ten seconds on each successful run.
  EXPECT_FALSE(eventually([&] { return !displayed(By::xpath, action_xpath("Αποθήκευση")).empty(); },
                          std::chrono::seconds(1)));
  // The document was certified although no link is shown, so a missing link must not be read as a
  // failed certification.
  EXPECT_TRUE(sim->state()["declarations"][0]["certified"].get<bool>());
}

TEST_F(SimulatorBrowserTest, SimulatedUserTypesTheSmsCode) {
  sim->set_scenario(json{{"sms_user", true}});
  certification_until_sms_choice();
  // Nothing more is clicked here: the simulated user presses "Συνέχεια" and types the code.
  one(By::xpath, action_xpath("Αποθήκευση"));
  EXPECT_TRUE(sim->state()["declarations"][0]["certified"].get<bool>());
}

TEST_F(SimulatorBrowserTest, TaxisnetManualSignInAndRefusal) {
  sim->set_scenario(json{{"manual_sign_in", true}});
  certification_until_taxisnet();
  // Nothing is typed by the test: the simulated user signs in.
  click_action("Αποστολή");
  ASSERT_TRUE(url_contains("/personal_info/"));
  // The count of one together with by_simulated_user shows that the form was sent once, and not by
  // the test.
  json sign_ins = sim->state()["sign_ins"];
  ASSERT_EQ(sign_ins.size(), 1u);
  EXPECT_EQ(sign_ins[0]["by_simulated_user"], true);
  EXPECT_EQ(sign_ins[0]["ok"], true);

  sim->reset();
  sim->set_scenario(json{{"taxisnet_refuses", true}});
  certification_until_taxisnet();
  fill_taxisnet();
  // Waits for the refusal first. The absence of the consent button means something only after the
  // form has been answered; before that it would be absent in any case.
  EXPECT_TRUE(eventually([&] { return !displayed(By::css, "#login-error").empty(); }));
  one(By::css, "[id=\"j_username\"]");
  EXPECT_TRUE(displayed(By::xpath, action_xpath("Αποστολή")).empty());
}

// --- driving-school service --------------------------------------------------------------------

TEST_F(SimulatorBrowserTest, SchoolMainPathAddsTheAttachment) {
  d().navigate(sim->driving_school_login_url());
  one(By::xpath, containing("Σύνδεση μέσω Taxisnet")).click();
  one(By::css, "[id=\"j_username\"]");
  // The sign-in page can be recognised by these two parts of its address, and both are checked
  // here so that a program may rely on them.
  EXPECT_NE(url().find("oauth2"), std::string::npos);
  EXPECT_NE(url().find("login"), std::string::npos);
  fill_taxisnet();
  click_action("Αποστολή");
  ASSERT_TRUE(url_contains("/driving-school"));
  // Compares the whole address: nothing of the sign-in, such as a code in the query, may be left
  // in it.
  EXPECT_EQ(url(), sim->school_origin() + "/driving-school");

  // From here on every step is a route of the one page.
  ASSERT_TRUE(heading("Αρχική"));
  mark_page();
  one(By::css, "button[data-cy='driving-licenses-btn']").click();
  ASSERT_TRUE(url_contains("/driving-school/candidates"));
  search("νικολαου");
  // The query is typed in small letters without an accent and must appear in the address exactly
  // like that, as percent-encoded UTF-8: "ν" is %CE%BD and the final "υ" is %CF%85. The rows found
  // below spell the name with a capital and an accent, so the match ignores both.
  EXPECT_NE(url().find("name=%CE%BD%CE%B9%CE%BA%CE%BF%CE%BB%CE%B1%CE%BF%CF%85"), std::string::npos)
      << url();
  auto links = candidate_links();
  ASSERT_EQ(links.size(), 2u);
  for (auto& link : links) {
    EXPECT_NE(link.property("href").get<std::string>().find("/view"), std::string::npos);
    // The nearest table row around the link holds the candidate's other details, which is where a
    // program can verify whom the link belongs to.
    EXPECT_NE(link.find_element(By::xpath, "ancestor::tr[1]").text().find("Νικολάου"),
              std::string::npos);
  }
  // Read before the click, because the link goes stale once the route changes. The address is used
  // again below to find the stored attachment.
  std::string href = links[1].property("href").get<std::string>();
  links[1].click();
  ASSERT_TRUE(url_contains("/view"));
  EXPECT_EQ(url(), href);

  click_action("Μεταφόρτωση");
  Element container = dialog();
  EXPECT_EQ(container.find_elements(By::css, "gdme-upload-attachment-modal").size(), 1u);
  EXPECT_EQ(container.attribute("role"), "dialog");
  EXPECT_NE(container.attribute("class")->find("mat-mdc-dialog-container"), std::string::npos);
  // Nothing has been chosen yet. The button is checked again after the type and after the file,
  // which shows that it takes both to enable it.
  EXPECT_FALSE(add_button().is_enabled());
  one(By::css, "gdme-upload-attachment-modal mat-select[name='selectAttachmentType']").click();
  EXPECT_TRUE(eventually([&] { return !displayed(By::css, "mat-option").empty(); }));
  EXPECT_EQ(option_labels(), default_attachment_types());
  // The option list is drawn outside the dialog's element, so a search limited to the dialog finds
  // no options. That is why the helpers look for mat-option in the whole page.
  EXPECT_TRUE(container.find_elements(By::css, "mat-option").empty())
      << "options live in the overlay";
  const std::string theory = "Βεβαίωση Παρακολούθησης Θεωρητικών Μαθημάτων Κ.Ο.Κ.";
  for (auto& o : displayed(By::css, "mat-option")) {
    if (o.text() == theory) {
      o.click();
      break;
    }
  }
  // Waiting until the list has gone keeps its overlay from covering the controls that are used
  // next.
  EXPECT_TRUE(eventually([&] { return displayed(By::css, "mat-option").empty(); }));
  EXPECT_FALSE(add_button().is_enabled());

  dropzone_input().send_keys(path_of("δήλωση θεωρίας.pdf"));
  Element preview = one(By::css, "ngx-dropzone-preview ngx-dropzone-label");
  // The preview is the page's sign that it has taken the file; before it appears, the button's
  // state says nothing about the file.
  EXPECT_EQ(preview.text(), "δήλωση θεωρίας.pdf");
  EXPECT_TRUE(add_button().is_enabled());
  add_button().click();
  EXPECT_TRUE(eventually([&] { return displayed(By::css, "mat-dialog-container").empty(); }));
  EXPECT_TRUE(eventually(
      [&] { return notifications().find("Το αρχείο προστέθηκε επιτυχώς.") != std::string::npos; }));
  EXPECT_TRUE(same_page()) << "no page was loaded on the way";

  // The id comes from the link that was clicked, so this also proves that the attachment went to
  // the chosen candidate and not to the other one with the same surname.
  json stored = attachments_of(record_id(href));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["file_name"], "δήλωση θεωρίας.pdf");
  EXPECT_EQ(stored[0]["type_label"], theory);
  EXPECT_EQ(stored[0]["sha256"], sha256_hex(test::one_page_pdf("Declaration NIKOLAOU 234567897")));
}

TEST_F(SimulatorBrowserTest, SchoolRoutesRenderInOnePageAndRenderTheirElementsAnew) {
  // Every route also opens from its address.
  const std::pair<const char*, const char*> deep_links[] = {
      {"/driving-school", "Αρχική"},
      {"/driving-school/candidates", "Διαχείριση Υποψήφιων Οδηγών"},
      {"/driving-school/candidates/10425/view", "Λαΐου"},
      {"/driving-school/candidates/10425/create", "Λαΐου"},
      {"/driving-school/candidates/10425/history", "Ιστορικό υποψηφίου"},
  };
  for (const auto& [path, title] : deep_links) {
    // Each address is opened with a full page load, unlike the route changes later in the test, so
    // the service must be able to start on any of these routes.
    open_school({}, path);
    EXPECT_TRUE(heading(title)) << path;
  }

  // Toolbar, result and back links change the route without loading a page.
  open_school({}, "/driving-school");
  ASSERT_TRUE(heading("Αρχική"));
  // Set after the last page load of this test. The check at the end then covers every step in
  // between, including the two steps back in the browser's history.
  mark_page();
  one(By::xpath, "//header//a[normalize-space(.)='Διαχείριση Υποψήφιων Οδηγών']").click();
  ASSERT_TRUE(heading("Διαχείριση Υποψήφιων Οδηγών"));
  EXPECT_EQ(url(), sim->driving_school_candidates_url());
  // search_field() waits until the first search is over. A field taken earlier would go stale
  // through that search, and the staleness check below would prove nothing about the search made
  // by the test.
  Element first_field = search_field();
  Element first_results = one(By::css, "#results[data-version='1']");

  // A finished search renders the field and the list anew; the typed value stays.
  search("Λαΐου");
  EXPECT_TRUE(eventually([&] { return candidate_links().size() == 1; }));
  // Both old references are dead after one search, so a program must look up the field and the
  // results again each time it has searched.
  EXPECT_TRUE(stale(first_field));
  EXPECT_TRUE(stale(first_results));
  Element field = search_field();
  EXPECT_EQ(field.property("value"), "Λαΐου");

  candidate_links()[0].click();
  ASSERT_TRUE(heading("Λαΐου"));
  EXPECT_EQ(url(), sim->school_origin() + "/driving-school/candidates/10425/view");
  EXPECT_TRUE(stale(field));
  one(By::xpath, containing("Επιστροφή στη λίστα")).click();
  ASSERT_TRUE(heading("Διαχείριση Υποψήφιων Οδηγών"));
  // The link back leads to the plain list, without the filter. The history steps below reach the
  // filtered one, because its address still carries the name.
  EXPECT_EQ(url(), sim->driving_school_candidates_url());

  // The browser's back button is followed twice: the record, then the filtered list.
  d().execute_script("history.back();");
  EXPECT_TRUE(heading("Λαΐου"));
  d().execute_script("history.back();");
  EXPECT_TRUE(heading("Διαχείριση Υποψήφιων Οδηγών"));
  // The filter has to be rebuilt from the address: the list is down to one link again, and the
  // field below shows the name that nobody has typed on this view.
  EXPECT_TRUE(eventually([&] { return !busy() && candidate_links().size() == 1; }));
  EXPECT_NE(url().find("?name="), std::string::npos);
  EXPECT_EQ(search_field().property("value"), "Λαΐου");

  // A switch set while the app is open applies from its next route, as from a next page.
  use_scenario({{"portal_signed_in", true}, {"result_layout", "cards"}});
  one(By::xpath, "//header//a[normalize-space(.)='Αρχική']").click();
  ASSERT_TRUE(heading("Αρχική"));
  one(By::css, "button[data-cy='driving-licenses-btn']").click();
  ASSERT_TRUE(heading("Διαχείριση Υποψήφιων Οδηγών"));
  EXPECT_TRUE(eventually([&] { return !busy() && !displayed(By::css, ".result-card").empty(); }));
  // The whole walk, the new result layout included, took place without a page load, so the changed
  // switch was picked up by the running app.
  EXPECT_TRUE(same_page());
}

TEST_F(SimulatorBrowserTest, SchoolSignInShortcuts) {
  // Already signed in at Taxisnet: the consent page comes at once.
  certification_until_upload();
  d().navigate(sim->driving_school_login_url());
  one(By::xpath, containing("Σύνδεση μέσω Taxisnet")).click();
  click_action("Αποστολή");
  EXPECT_TRUE(url_contains("/driving-school"));
  // A single recorded sign-in shows that the second service reused the first one's session at
  // Taxisnet.
  EXPECT_EQ(sim->state()["sign_ins"].size(), 1u) << "no second form";

  // An already signed-in portal: the login address leads straight in.
  sim->reset();
  sim->set_scenario(json{{"portal_signed_in", true}});
  d().navigate(sim->driving_school_login_url());
  EXPECT_EQ(url(), sim->school_origin() + "/driving-school");
}

TEST_F(SimulatorBrowserTest, SchoolSignInScenarios) {
  const std::string home = sim->school_origin() + "/driving-school";
  const std::string entry = containing("Σύνδεση μέσω Taxisnet");
  // Ends the session at the driving-school service only. Taxisnet still remembers the user, so the
  // scenarios after the "late" one press the consent button without filling in the form again.
  auto sign_out = [&] {
    d().navigate(sim->school_origin() + "/driving-school/logout");
    EXPECT_EQ(url(), sim->driving_school_login_url());
  };

  // No entry at all: not in the page, not even hidden.
  use_scenario({{"taxisnet_entry", "missing"}});
  d().navigate(sim->driving_school_login_url());
  // Waits for the heading, so the text searched below is that of a finished page and not of an
  // empty one.
  one(By::css, "h1");
  // Searches the page's whole markup and not only displayed elements, so an entry that is present
  // but hidden would fail the check.
  EXPECT_EQ(d().execute_script("return document.documentElement.outerHTML;")
                .get<std::string>()
                .find("Σύνδεση μέσω Taxisnet"),
            std::string::npos);

  // An entry that does nothing.
  use_scenario({{"taxisnet_entry", "dead"}});
  d().navigate(sim->driving_school_login_url());
  one(By::xpath, entry).click();
  // Watches the address for the QUIET period. The expected outcome is a timeout, so this line
  // takes its full 600 ms.
  EXPECT_FALSE(eventually([&] { return url() != sim->driving_school_login_url(); }, QUIET));

  // A late entry works once it is there; this sign-in fills the form (Taxisnet remembers it).
  use_scenario({{"taxisnet_entry", "late"}});
  d().navigate(sim->driving_school_login_url());
  one(By::xpath, entry).click();
  fill_taxisnet();
  click_action("Αποστολή");
  EXPECT_TRUE(eventually([&] { return url() == home; }));
  EXPECT_TRUE(heading("Αρχική"));

  // The callback lingers as a page of the app, then moves into the service without a load.
  use_scenario({{"sign_in_callback", "linger"}});
  sign_out();
  one(By::xpath, entry).click();
  click_action("Αποστολή");
  EXPECT_TRUE(eventually([&] { return url() == home; }));
  EXPECT_TRUE(heading("Αρχική"));
  // The navigation entry keeps the address from which the document was loaded, while route changes
  // alter only the address shown. The browser is at the home address by now, yet the entry still
  // names the callback, so the last step happened without a load.
  EXPECT_NE(d().execute_script("return performance.getEntriesByType('navigation')[0].name;")
                .get<std::string>()
                .find("/driving-school/oauth2/callback?code="),
            std::string::npos)
      << "the page was loaded at the callback address";

  // A callback page that stays, though its session works.
  use_scenario({{"sign_in_callback", "stuck"}});
  sign_out();
  one(By::xpath, entry).click();
  click_action("Αποστολή");
  EXPECT_TRUE(heading("Ολοκλήρωση σύνδεσης"));
  EXPECT_NE(url().find("/driving-school/oauth2/callback?code="), std::string::npos);
  EXPECT_TRUE(stays_absent(By::xpath, "//h1[contains(., 'Αρχική')]"));
  EXPECT_TRUE(d().find_elements(By::css, "#toolbar-links a").empty()) << "no way on from there";
  // Opening the home address directly works, so the session was created even though the callback
  // page did not move on. A program can get past that page in this way.
  d().navigate(home);
  EXPECT_TRUE(heading("Αρχική"));

  // A callback that sends the browser back to the login page, signed out.
  use_scenario({{"sign_in_callback", "fail"}});
  sign_out();
  one(By::xpath, entry).click();
  click_action("Αποστολή");
  EXPECT_TRUE(eventually([&] { return url() == sim->driving_school_login_url(); }));
  one(By::xpath, entry);
  // Tries the home address to prove that no session exists: the service answers with the login
  // page, where the stuck callback above let the browser in.
  d().navigate(home);
  EXPECT_EQ(url(), sim->driving_school_login_url());

  // Taxisnet sends the browser straight back: nothing is pressed there.
  use_scenario({{"taxisnet_straight_back", true}});
  // Counted before the attempt, because the "late" scenario has already recorded a sign-in in this
  // test. An unchanged count afterwards shows that no form was sent.
  const std::size_t forms = sim->state()["sign_ins"].size();
  d().navigate(sim->driving_school_login_url());
  one(By::xpath, entry).click();
  EXPECT_TRUE(eventually([&] { return url() == home; }));
  EXPECT_EQ(sim->state()["sign_ins"].size(), forms);
}

TEST_F(SimulatorBrowserTest, CandidatesActionScenarios) {
  open_school({{"candidates_action", "unresponsive"}}, "/driving-school");
  one(By::css, "button[data-cy='driving-licenses-btn']").click();
  // Passes when the address stays the same for the whole QUIET period after the click.
  EXPECT_FALSE(
      eventually([&] { return url() != sim->school_origin() + "/driving-school"; }, QUIET));

  open_school({{"candidates_action", "hidden_button"}}, "/driving-school");
  ASSERT_TRUE(heading("Αρχική"));
  // The check is about what is displayed, since a hidden button cannot be clicked. The link that
  // follows is the other way to the same list.
  EXPECT_TRUE(displayed(By::css, "button[data-cy='driving-licenses-btn']").empty());
  auto links = displayed(By::css, "a[href$='/candidates'], a[href$='candidates']");
  ASSERT_FALSE(links.empty());
  links[0].click();
  EXPECT_TRUE(url_contains("/driving-school/candidates"));

  // Only the words lead to the list: no data-cy button, no link to ".../candidates" anywhere.
  open_school({{"candidates_action", "text_only"}}, "/driving-school");
  ASSERT_TRUE(heading("Αρχική"));
  mark_page();
  // Counts elements whether they are displayed or not, so a hidden shortcut would be noticed as
  // well. It is called on the home page, the list and a record, which together cover the routes of
  // this walk.
  auto shortcuts = [&] {
    return d()
        .find_elements(By::css, "[data-cy='driving-licenses-btn'], a[href$='candidates']")
        .size();
  };
  EXPECT_EQ(shortcuts(), 0u);
  one(By::xpath, containing("Υποψήφιων Οδηγών")).click();
  ASSERT_TRUE(heading("Διαχείριση Υποψήφιων Οδηγών"));
  EXPECT_EQ(url(), sim->driving_school_candidates_url());
  EXPECT_EQ(shortcuts(), 0u);
  d().navigate(sim->school_origin() + "/driving-school/candidates/10421/view");
  ASSERT_TRUE(heading("Παπαδόπουλος"));
  EXPECT_EQ(shortcuts(), 0u);
  one(By::xpath, containing("Υποψήφιων Οδηγών")).click();
  EXPECT_TRUE(heading("Διαχείριση Υποψήφιων Οδηγών"));

  open_school({{"slow_list", true}}, "/driving-school/candidates");
  // Must be read at once, while the 1500 ms delay is still running. The call to search_field() at
  // the end waits for the spinner to go, so it cannot come first.
  EXPECT_TRUE(busy());
  EXPECT_TRUE(d().find_elements(By::css, "input[name='textSearch']").empty());
  search_field();
}

TEST_F(SimulatorBrowserTest, FilterScenarios) {
  // The address never carries the filter, but opening it by address filters the list.
  open_school({{"filter_in_address", false}}, "/driving-school/candidates");
  search("Παπαδόπουλος");
  // search() returns only after the simulator has recorded the search and the spinner has gone, so
  // an address without the name at this point is not just a late update.
  EXPECT_EQ(url(), sim->driving_school_candidates_url());
  EXPECT_EQ(candidate_links().size(), 1u);
  d().navigate(sim->driving_school_candidates_url() +
               "?name=%CE%BD%CE%B9%CE%BA%CE%BF%CE%BB%CE%AC%CE%BF%CF%85");
  EXPECT_TRUE(eventually([&] { return !busy() && candidate_links().size() == 2; }));
  EXPECT_EQ(search_field().property("value"), "νικολάου");

  // The name is in the address by the time the spinner of its search appears.
  open_school({}, "/driving-school/candidates");
  // The page's first search shows a spinner too. It has to be over before the observer is
  // installed, or the observer would record the address of that search.
  EXPECT_TRUE(eventually([&] { return !busy() && !candidate_links().empty(); }));
  // Polling from the test could miss the short moment between the spinner's appearance and the
  // address change. The observer runs in the page as soon as the spinner is added, notes the query
  // part of the address once and then disconnects, so later changes cannot overwrite it.
  d().execute_script(R"JS(
    window.velmoraSpinnerAddress = null;
    new MutationObserver(function (changes, observer) {
      if (!document.querySelector('mat-spinner')) return;
      window.velmoraSpinnerAddress = location.search;
      observer.disconnect();
    }).observe(document.body, {childList: true, subtree: true});
  )JS");
  search("Οικονόμου");
  EXPECT_EQ(d().execute_script("return window.velmoraSpinnerAddress;"),
            "?name=" + encoded("Οικονόμου"));
  EXPECT_EQ(candidate_links().size(), 1u);

  // Calls the value setter of the input prototype, so a setter placed on the element itself is
  // passed by. Setting a value by script fires no events, so input, change and keyup are sent
  // afterwards for handlers that wait for them. The returned value shows whether the field kept
  // it.
  const std::string set_by_script =
      "var f = arguments[0]; Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "
      "'value').set.call(f, arguments[1]);"
      "['input', 'change'].forEach(function (n) { f.dispatchEvent(new Event(n, {bubbles: true})); "
      "});"
      "f.dispatchEvent(new KeyboardEvent('keyup', {key: 'Unidentified', bubbles: true}));"
      "return f.value;";

  // A field that drops typed keys still takes a value set by script with its events.
  open_school({{"search_ignores_keys", true}}, "/driving-school/candidates");
  Element field = search_field();
  field.send_keys("Βλάχος");
  EXPECT_EQ(field.property("value"), "");
  d().execute_script(set_by_script, json::array({field.to_json(), "Βλάχος"}));
  EXPECT_TRUE(url_contains("name=%CE%92%CE%BB%CE%AC%CF%87%CE%BF%CF%82"));
  EXPECT_TRUE(eventually([&] { return !busy() && candidate_links().size() == 1; }));
  EXPECT_EQ(sim->state()["searches"].back()["name"], "Βλάχος");

  // A field that refuses both: its value never becomes the query; the address still filters.
  sim->reset();
  open_school({{"search_field", "refuses"}}, "/driving-school/candidates");
  field = search_field();
  field.send_keys("Βλάχος");
  EXPECT_EQ(field.property("value"), "");
  // The script returns what the field holds after its events have run, so an empty string means
  // that the page put the value back.
  EXPECT_EQ(d().execute_script(set_by_script, json::array({field.to_json(), "Βλάχος"})), "");
  d().navigate(sim->school_origin() + list_by_name("Βλάχος"));
  EXPECT_TRUE(eventually([&] { return !busy() && candidate_links().size() == 1; }));
  // The reset at the start of this part emptied the record, so these are the searches of this
  // scenario alone.
  const json searches = sim->state()["searches"];
  EXPECT_EQ(searches.back()["name"], "Βλάχος");
  for (const auto& s : searches) EXPECT_TRUE(s["name"] == "" || s["name"] == "Βλάχος") << s.dump();

  // The name leaves the address right after loading; the list is still filtered by it.
  open_school({{"address_drops_name", true}}, list_by_name("Νικολάου"));
  EXPECT_TRUE(eventually([&] { return url() == sim->driving_school_candidates_url(); }));
  EXPECT_TRUE(eventually([&] { return !busy() && candidate_links().size() == 2; }));
  EXPECT_EQ(search_field().property("value"), "Νικολάου");

  // A tax number finds its candidate, the one registered under another surname too.
  open_school({}, "/driving-school/candidates");
  search("812345671");
  ASSERT_EQ(candidate_links().size(), 1u);
  EXPECT_EQ(candidate_links()[0].text(), "Βλάχος");
  d().navigate(sim->school_origin() + list_by_name("ΜΑΥΡΟΓΙΑΝΝΗ"));
  // Counts as a finished search without results: the spinner is gone and the message is there. An
  // empty list alone could also mean that the results have not arrived yet.
  EXPECT_TRUE(eventually([&] { return !busy() && displayed(By::css, ".no-results").size() == 1; }));
  d().navigate(sim->driving_school_candidates_url() + "?name=321654987");
  EXPECT_TRUE(
      eventually([&] { return !busy() && result_ids() == std::vector<std::string>{"10431"}; }));
}

TEST_F(SimulatorBrowserTest, ResultLayoutScenarios) {
  const std::string nikolaou = list_by_name("Νικολάου");
  open_school({{"duplicate_links", true}}, nikolaou);
  // Two candidates with two links each make four. The check below shows that neighbouring links
  // share one address, so counting links is not the same as counting candidates.
  EXPECT_TRUE(eventually([&] { return !busy() && candidate_links().size() == 4; }));
  auto links = candidate_links();
  EXPECT_EQ(links[0].property("href"), links[1].property("href"));

  for (const std::string layout : {"cards", "cards_empty"}) {
    open_school({{"result_layout", layout}}, nikolaou);
    EXPECT_TRUE(eventually([&] { return !busy() && candidate_links().size() == 2; })) << layout;
    for (auto& link : candidate_links()) {
      // Cards have no table row around the link, so code that reads the candidate's details from
      // the nearest row must be ready for this exception.
      EXPECT_THROW(link.find_element(By::xpath, "ancestor::tr[1]"), webdriver::NoSuchElementError);
      // Compares two truth values: the link must have no text in "cards_empty" and must have some
      // in "cards".
      EXPECT_EQ(link.text().empty(), layout == "cards_empty") << layout;
    }
  }

  // Links to the record's other address, which shows the record as well.
  open_school({{"result_links", "create"}}, nikolaou);
  EXPECT_TRUE(eventually([&] { return !busy() && candidate_links().size() == 2; }));
  for (auto& link : candidate_links())
    EXPECT_TRUE(link.property("href").get<std::string>().ends_with("/create"));
  candidate_links()[0].click();
  EXPECT_TRUE(heading("Υποψήφιος οδηγός: Νικολάου"));
  one(By::xpath, action_xpath("Μεταφόρτωση"));

  // Another bold link before each record link leads to a page without uploads.
  for (const std::string layout : {"table", "cards"}) {
    open_school({{"result_links", "with_other"}, {"result_layout", layout}}, nikolaou);
    EXPECT_TRUE(eventually([&] { return !busy() && candidate_links().size() == 4; })) << layout;
    links = candidate_links();
    // The links alternate, starting with the other one: indexes 0 and 2 end in "/history", 1 and 3
    // in "/view". Taking the first bold link would therefore open the wrong page.
    for (std::size_t i = 0; i < links.size(); ++i)
      EXPECT_TRUE(
          links[i].property("href").get<std::string>().ends_with(i % 2 ? "/view" : "/history"))
          << layout << " " << i;
  }
  // The links still come from the last round of the loop, the one with cards. The first of them is
  // a history link, as just checked.
  candidate_links()[0].click();
  EXPECT_TRUE(heading("Ιστορικό υποψηφίου: Νικολάου"));
  EXPECT_TRUE(displayed(By::xpath, action_xpath("Μεταφόρτωση")).empty());
}

TEST_F(SimulatorBrowserTest, ResultListChangesOnceAfterItIsShown) {
  // The Νικολάου search lists 10422, then 10423.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"rerender", {"10422", "10423"}},
      {"reverse", {"10423", "10422"}},
      {"remove_first", {"10423"}},
  };
  for (const auto& [change, after] : cases) {
    // The change comes 1500 ms after the list is shown. The first links have to be collected
    // within that time, which is why they are selected by the version number of the results and
    // not merely by being displayed.
    open_school({{"list_change", change}}, list_by_name("Νικολάου"));
    std::vector<Element> first;
    EXPECT_TRUE(eventually([&] {
      first = displayed(By::css, "#results[data-version='1'] a.font-weight-bold");
      return first.size() == 2;
    })) << change;
    // The higher version number marks the replaced list. Waiting for it avoids comparing the ids
    // of the first list, which in the "rerender" case would look the same.
    EXPECT_TRUE(eventually([&] {
      return !d().find_elements(By::css, "#results[data-version='2']").empty();
    })) << change;
    // Also holds when the ids and their order are unchanged: the elements are new, so links
    // collected before the change cannot be clicked any more.
    for (auto& link : first) EXPECT_TRUE(stale(link)) << change;
    EXPECT_EQ(result_ids(), after) << change;
  }
}

TEST_F(SimulatorBrowserTest, OverlaysAnimateInAndStayWhileAnimatingOut) {
  // The animations are lengthened from the suite's 100 and 120 ms to 400 ms, which gives the
  // lookups time to find elements halfway through.
  use_scenario({{"portal_signed_in", true},
                {"timings",
                 {{"dialog_animation_ms", 400},
                  {"overlay_animation_ms", 400},
                  {"snack_animation_ms", 400}}}});
  d().navigate(sim->school_origin() + "/driving-school/candidates/10421/view");
  const std::string containers = "mat-dialog-container";

  // The dialog opens with its enter animation and reaches its open state.
  auto opening = click_and_list(one(By::xpath, action_xpath("Μεταφόρτωση")), containers);
  ASSERT_EQ(opening.size(), 1u);
  EXPECT_NE(opening[0].find("mdc-dialog--opening"), std::string::npos) << opening[0];
  // Waits for the end of the enter animation, so that the steps below start from a dialog at rest.
  EXPECT_TRUE(eventually([&] {
    return !d().find_elements(By::css, "mat-dialog-container.mdc-dialog--open").empty();
  }));

  // The option list: an option chosen, the list stays in the page while it closes.
  one(By::css, "mat-select[name='selectAttachmentType']").click();
  EXPECT_TRUE(eventually([&] { return displayed(By::css, "mat-option").size() == 7; }));
  auto panes = click_and_list(displayed(By::css, "mat-option")[0], ".select-pane");
  // One pane is left in the page after the choice, already marked as leaving. This is the state
  // that choose_type_in() waits out before it opens a list again.
  ASSERT_EQ(panes.size(), 1u);
  EXPECT_NE(panes[0].find("anim-leave"), std::string::npos) << panes[0];
  EXPECT_TRUE(eventually([&] { return d().find_elements(By::css, "mat-option").empty(); }));

  // A second snack-bar dismisses the first, which animates out beside it.
  json snacks = d().execute_script(R"JS(
    var input = arguments[0];
    ['first.txt', 'second.txt'].forEach(function (name) {
      var t = new DataTransfer();
      t.items.add(new File(['not a PDF'], name, {type: 'text/plain'}));
      input.files = t.files;
      input.dispatchEvent(new Event('change', {bubbles: true}));
    });
    return Array.from(document.querySelectorAll('mat-snack-bar-container')).map(function (e) {
      return e.className + ' | ' + e.textContent;
    });
  )JS",
                                   json::array({dropzone_input().to_json()}));
  // Both files are handed over in one script, so the first notification has had no time to leave.
  // The container in front is the older one, already closing, while the second is opening.
  ASSERT_EQ(snacks.size(), 2u) << snacks.dump();
  EXPECT_NE(snacks[0].get<std::string>().find("mdc-snackbar--closing"), std::string::npos);
  EXPECT_NE(snacks[0].get<std::string>().find("first.txt"), std::string::npos);
  EXPECT_NE(snacks[1].get<std::string>().find("mdc-snackbar--opening"), std::string::npos);
  EXPECT_TRUE(eventually([&] {
    return d().find_elements(By::css, "mat-snack-bar-container").size() == 1 &&
           notifications().find("second.txt") != std::string::npos;
  }));

  // Cancelled, the dialog is still in the page and displayed while it animates out.
  auto closing = click_and_list(one(By::xpath, "//mat-dialog-container" + action_xpath("Ακύρωση")),
                                containers);
  // A dialog that is closing is still found by a search of the page, so its presence does not mean
  // that it is open. Tests that need it gone have to wait for that.
  ASSERT_EQ(closing.size(), 1u);
  EXPECT_NE(closing[0].find("mdc-dialog--closing"), std::string::npos) << closing[0];
  EXPECT_TRUE(eventually([&] { return d().find_elements(By::css, containers).empty(); }));
}

TEST_F(SimulatorBrowserTest, AttachmentTypeAndDropZoneScenarios) {
  // Custom types; the add button stays disabled until the type is chosen again after the file.
  const std::vector<std::string> types = {"Άλλο",
                                          "Βεβαίωση Παρακολούθησης Πρακτικών Μαθημάτων Επιβατικού",
                                          "Βεβαίωση Παρακολούθησης Πρακτικών Μαθημάτων Δικύκλου"};
  dialog_with({{"attachment_types", types}, {"add_stays_disabled", true}});
  one(By::css, "mat-select[name='selectAttachmentType']").click();
  EXPECT_TRUE(eventually([&] { return option_labels() == types; }));
  // Takes the second custom type; the same entry is chosen again further down, so it is the
  // repeated choice that enables the button and not a different type.
  displayed(By::css, "mat-option")[1].click();
  dropzone_input().send_keys(path_of("δήλωση θεωρίας.pdf"));
  one(By::css, "ngx-dropzone-preview");
  EXPECT_FALSE(
      eventually([&] { return add_button().is_enabled(); }, std::chrono::milliseconds(300)));
  // Choosing the type after the file was taken is what enables the button here. The wait before
  // this line showed that the file alone had not done it.
  choose_type(types[1]);
  EXPECT_TRUE(eventually([&] { return add_button().is_enabled(); }));

  // The DevTools hand-over reaches the drop zone's input through the dialog component.
  dialog_with({});
  // Node numbers exist for the DevTools protocol only after the document was requested. Depth -1
  // asks for the whole tree and pierce includes shadow roots and frames.
  json root = d().execute_cdp("DOM.getDocument", {{"depth", -1}, {"pierce", true}});
  json node = d().execute_cdp(
      "DOM.querySelector",
      {{"nodeId", root["root"]["nodeId"]},
       {"selector",
        "gdme-upload-attachment-modal ngx-dropzone input[type='file'][id^='attachment-']"}});
  // The protocol reports node 0 when the selector matches nothing, so this has to hold before the
  // number is used.
  ASSERT_GT(node["nodeId"].get<int>(), 0);
  d().execute_cdp("DOM.setFileInputFiles",
                  {{"nodeId", node["nodeId"]}, {"files", {path_of("δήλωση θεωρίας.pdf")}}});
  // The file was set without sending keys, and the preview shows that the drop zone noticed it all
  // the same.
  EXPECT_NE(one(By::css, "ngx-dropzone-preview").text().find("δήλωση θεωρίας.pdf"),
            std::string::npos);

  // A rejection with colons in its reason; a file that is no PDF is rejected too.
  const std::string reason = "Το αρχείο είναι μη αποδεκτό: υπογραφή: μη έγκυρη (κωδικός 12:30)";
  dialog_with({{"rejection", reason}});
  dropzone_input().send_keys(path_of("δήλωση θεωρίας.pdf"));
  // Compares the complete reason. It contains three colons besides the one in the time of its
  // code, so a text cut at any of them would not match.
  EXPECT_TRUE(eventually([&] { return notifications().find(reason) != std::string::npos; }));
  EXPECT_TRUE(displayed(By::css, "ngx-dropzone-preview").empty());
  dialog_with({});
  dropzone_input().send_keys(path_of("notes.txt"));
  EXPECT_TRUE(eventually([&] { return notifications().find("μη αποδεκτό") != std::string::npos; }));

  // An error notification after adding, and nothing stored.
  dialog_with({{"error_after_add", true}});
  choose_type(default_attachment_types()[2]);
  dropzone_input().send_keys(path_of("δήλωση θεωρίας.pdf"));
  one(By::css, "ngx-dropzone-preview");
  add_button().click();
  // The dialog closes here just as it does after a success. Only the notification and the stored
  // attachments tell the two apart.
  EXPECT_TRUE(eventually([&] { return displayed(By::css, "mat-dialog-container").empty(); }));
  EXPECT_TRUE(eventually([&] { return notifications().find("Σφάλμα") != std::string::npos; }));
  // No earlier scenario in this test has pressed the add button, so an empty list really belongs
  // to this failed attempt.
  EXPECT_TRUE(attachments_of("10421").empty());
}

TEST_F(SimulatorBrowserTest, OptionListScenarios) {
  const std::string select_css = "mat-select[name='selectAttachmentType']";
  const std::string theory = default_attachment_types()[1];

  // Already open when the dialog appears.
  dialog_with({{"options_open_at_start", true}});
  // Nothing is clicked before this line; the labels can be read only because the list is open
  // already. Clicking the select first, as choose_type_in() does, would act on an open list.
  EXPECT_TRUE(eventually([&] { return option_labels() == default_attachment_types(); }));
  EXPECT_EQ(d().find_element(By::css, select_css).attribute("aria-expanded"), "true");

  // Two selects: the first is a copy whose choice does not count.
  dialog_with({{"two_selects", true}});
  auto selects = displayed(By::css, select_css);
  ASSERT_EQ(selects.size(), 2u);
  choose_type_in(selects[0], theory);
  dropzone_input().send_keys(path_of("δήλωση θεωρίας.pdf"));
  one(By::css, "ngx-dropzone-preview");
  // The file has been taken and a type chosen, but in the first select. The button enables only
  // after the same choice in the second one, so it is the file plus the second select that counts.
  EXPECT_FALSE(add_button().is_enabled());
  choose_type_in(selects[1], theory);
  EXPECT_TRUE(eventually([&] { return add_button().is_enabled(); }));

  // An empty list.
  dialog_with({{"no_attachment_types", true}});
  one(By::css, select_css).click();
  // Waits for the open panel, so that finding no options means an empty list and not one that has
  // yet to open.
  one(By::css, ".mat-mdc-select-panel");
  EXPECT_TRUE(d().find_elements(By::css, "mat-option").empty());

  // Options re-created while the list is open: the same options written differently, or without
  // the ones about attendance. The chosen restyled option still records the service's label.
  for (const std::string labels : {"restyled", "chosen_removed"}) {
    dialog_with({{"option_labels", labels}});
    one(By::css, select_css).click();
    std::vector<Element> first;
    // Holds on to the options of the first version, which are replaced after 1500 ms. The version
    // number in the selector makes sure that no later option gets in.
    EXPECT_TRUE(eventually([&] {
      first = displayed(By::css, ".mat-mdc-select-panel[data-version='1'] mat-option");
      return first.size() == default_attachment_types().size();
    })) << labels;
    one(By::css, ".mat-mdc-select-panel[data-version='2']");
    for (auto& option : first) EXPECT_TRUE(stale(option)) << labels;
    std::vector<std::string> now = option_labels();
    if (labels == "chosen_removed") {
      // There are seven default types, and the three that contain the word for attendance are left
      // out, so four remain. The loop below checks that none of the remaining labels has the word.
      EXPECT_EQ(now.size(), default_attachment_types().size() - 3);
      for (const auto& label : now) EXPECT_EQ(label.find("Παρακολούθησης"), std::string::npos);
      continue;
    }
    ASSERT_EQ(now.size(), default_attachment_types().size());
    for (std::size_t i = 0; i < now.size(); ++i) {
      EXPECT_NE(now[i], default_attachment_types()[i]);
      // The restyled label differs as text but is equal after folding, so a program has to compare
      // folded texts to find it. An exact comparison, as in choose_type_in(), would miss it.
      EXPECT_EQ(fold_text(now[i]), fold_text(default_attachment_types()[i])) << now[i];
    }
    displayed(By::css, "mat-option")[1].click();
    dropzone_input().send_keys(path_of("δήλωση θεωρίας.pdf"));
    EXPECT_TRUE(eventually([&] { return add_button().is_enabled(); }));
    add_button().click();
    EXPECT_TRUE(eventually([&] { return attachments_of("10421").size() == 1; }));
    // The stored label is the service's own and not the restyled one that was clicked, so the
    // result must be compared with the default list.
    EXPECT_EQ(attachments_of("10421")[0]["type_label"], theory);
  }
}

TEST_F(SimulatorBrowserTest, PreviewScenarios) {
  const std::string name = "δήλωση θεωρίας.pdf";
  // Pairs a preview scenario with the test that its label has to pass, since two of the three show
  // something other than the plain file name.
  struct Case {
    const char* preview;
    std::function<bool(const std::string&)> shows;
  };
  const Case cases[] = {
      {"normal", [&](const std::string& t) { return t == name; }},
      {"long_text",
       [&](const std::string& t) { return t != name && t.find(name) != std::string::npos; }},
      {"other_case",
       [&](const std::string& t) { return t != name && fold_text(t) == fold_text(name); }},
  };
  for (const auto& c : cases) {
    dialog_with({{"preview", c.preview}});
    dropzone_input().send_keys(path_of(name));
    EXPECT_TRUE(c.shows(one(By::css, "ngx-dropzone-preview ngx-dropzone-label").text()))
        << c.preview;
  }

  dialog_with({{"preview", "never"}});
  dropzone_input().send_keys(path_of(name));
  EXPECT_TRUE(stays_absent(By::css, "ngx-dropzone-preview"));

  // Late for the first hand-over only.
  dialog_with({{"preview", "first_late"}});
  dropzone_input().send_keys(path_of(name));
  // The first preview is set to come after 60 seconds, far beyond QUIET and the default limit of
  // ten. A preview seen after the next line can therefore only come from the second hand-over.
  EXPECT_TRUE(stays_absent(By::css, "ngx-dropzone-preview"));
  dropzone_input().send_keys(path_of(name));
  // one() also proves that there is a single preview, although the file was handed over twice.
  EXPECT_EQ(one(By::css, "ngx-dropzone-preview ngx-dropzone-label").text(), name);
}

TEST_F(SimulatorBrowserTest, AddButtonScenarios) {
  const std::string theory = default_attachment_types()[1];
  // The type comes before the file, and the wait for the preview makes sure that the file was
  // taken. After this the state of the add button depends on the scenario alone.
  auto type_and_file = [&] {
    choose_type(theory);
    dropzone_input().send_keys(path_of("δήλωση θεωρίας.pdf"));
    one(By::css, "ngx-dropzone-preview");
  };

  // Disabled for good, the type chosen again or not.
  dialog_with({{"add_button", "never_enables"}});
  type_and_file();
  choose_type(theory);
  EXPECT_FALSE(eventually([&] { return add_button().is_enabled(); }, QUIET));

  // Once enabled, the button is swapped for a fresh one, which works.
  dialog_with({{"add_button", "rerendered"}});
  type_and_file();
  // The button is swapped after 1000 ms, so it must be picked up without delay for the staleness
  // check below to see the change.
  Element first = add_button();
  EXPECT_TRUE(first.is_enabled());
  EXPECT_TRUE(eventually([&] { return stale(first); }));
  // Looks the button up again, since the reference from before the swap cannot be clicked any
  // more.
  add_button().click();
  EXPECT_TRUE(eventually([&] { return attachments_of("10421").size() == 1; }));

  // The select leaves with the file, so the type cannot be chosen again.
  dialog_with({{"select_gone_after_file", true}, {"add_stays_disabled", true}});
  type_and_file();
  // Searches for the element itself and not for its display: the select has left the dialog, so
  // there is nothing to choose from a second time.
  EXPECT_TRUE(d().find_elements(By::css, "mat-dialog-container mat-select").empty());
  EXPECT_FALSE(add_button().is_enabled());

  // A failure shown inside the dialog, which stays open; nothing more is stored.
  dialog_with({{"error_in_dialog", true}});
  type_and_file();
  add_button().click();
  EXPECT_TRUE(eventually(
      [&] { return dialog().text().find("Σφάλμα: η αποθήκευση απέτυχε.") != std::string::npos; }));
  EXPECT_TRUE(stays_absent(By::css, "simple-snack-bar"));
  EXPECT_EQ(displayed(By::css, "mat-dialog-container").size(), 1u);
  // The one attachment was stored in the "rerendered" scenario above, since changing the scenario
  // keeps the records. The failed attempt has added nothing to it.
  EXPECT_EQ(attachments_of("10421").size(), 1u);
}

TEST_F(SimulatorBrowserTest, RecordButtonAndDropZoneInputVariants) {
  // Decoy buttons of other sections come first; only the last "Μεταφόρτωση" opens the dialog.
  open_school({{"upload_buttons", "two_uploads"}, {"dropzone_input", "extra_disabled"}},
              "/driving-school/candidates/10425/view");
  // Both buttons must be there before one is picked by its position; with a single one rendered,
  // the index would mean something else.
  EXPECT_TRUE(
      eventually([&] { return displayed(By::xpath, action_xpath("Μεταφόρτωση")).size() == 2; }));
  click(displayed(By::xpath, action_xpath("Μεταφόρτωση"))[0]);
  EXPECT_TRUE(displayed(By::css, "mat-dialog-container").empty());
  click(displayed(By::xpath, action_xpath("Μεταφόρτωση"))[1]);
  dialog();
  auto inputs = d().find_elements(
      By::css, "gdme-attachment-uploader ngx-dropzone input[type='file'][id^='attachment-']");
  // dropzone_input() expects a single input and cannot be used here. The disabled one comes first,
  // so a program has to choose by state and not by position.
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_FALSE(inputs[0].is_enabled());
  inputs[1].send_keys(path_of("δήλωση θεωρίας.pdf"));
  one(By::css, "ngx-dropzone-preview");

  open_school({{"upload_buttons", "both_labels"}, {"dropzone_input", "unprefixed"}},
              "/driving-school/candidates/10425/view");
  // Before the dialog opens there is exactly one element with this label on the page. With the
  // dialog open there would be two, and one() would fail.
  one(By::xpath, action_xpath("Προσθήκη αρχείου"));
  click_action("Μεταφόρτωση");
  dialog();
  // None of the inputs has the usual id prefix, so the narrow selector finds nothing and a program
  // has to fall back to the wider one used next.
  EXPECT_TRUE(
      d().find_elements(
             By::css, "gdme-attachment-uploader ngx-dropzone input[type='file'][id^='attachment-']")
          .empty());
  auto plain =
      d().find_elements(By::css, "gdme-attachment-uploader ngx-dropzone input[type='file']");
  ASSERT_EQ(plain.size(), 1u);
  plain[0].send_keys(path_of("δήλωση θεωρίας.pdf"));
  one(By::css, "ngx-dropzone-preview");

  // The only opener carries the add button's label.
  open_school({{"upload_buttons", "add_label_only"}}, "/driving-school/candidates/10425/view");
  ASSERT_TRUE(heading("Λαΐου"));
  EXPECT_TRUE(displayed(By::xpath, action_xpath("Μεταφόρτωση")).empty());
  click_action("Προσθήκη αρχείου");
  dialog();
  // One is the opener on the page, the other the button inside the dialog. This is the reason why
  // add_button() searches below the dialog container.
  EXPECT_EQ(displayed(By::xpath, action_xpath("Προσθήκη αρχείου")).size(), 2u);

  // No opener at all, and one that opens nothing.
  open_school({{"upload_buttons", "none"}}, "/driving-school/candidates/10425/view");
  ASSERT_TRUE(heading("Λαΐου"));
  // The section's title is displayed, so the missing buttons are a property of the scenario and
  // not of a page that is still rendering.
  one(By::xpath, "//h2[normalize-space(.)='Επισυναπτόμενα αρχεία']");
  EXPECT_TRUE(displayed(By::xpath, action_xpath("Μεταφόρτωση")).empty());
  EXPECT_TRUE(displayed(By::xpath, action_xpath("Προσθήκη αρχείου")).empty());
  open_school({{"upload_buttons", "dead"}}, "/driving-school/candidates/10425/view");
  click_action("Μεταφόρτωση");
  EXPECT_TRUE(stays_absent(By::css, "mat-dialog-container"));

  // Every input of the drop zone disabled: nothing is taken.
  dialog_with({{"dropzone_input", "all_disabled"}});
  inputs = d().find_elements(By::css, "gdme-attachment-uploader ngx-dropzone input[type='file']");
  ASSERT_FALSE(inputs.empty());
  for (auto& input : inputs) EXPECT_FALSE(input.is_enabled());
  // A disabled input may make the driver raise an error or may ignore the keys. Either is
  // accepted; the missing preview is the actual check.
  try {
    inputs.back().send_keys(path_of("δήλωση θεωρίας.pdf"));
  } catch (const webdriver::WebDriverError&) {
  }
  EXPECT_TRUE(stays_absent(By::css, "ngx-dropzone-preview"));

  // A hidden input drops what it is handed until a script exposes it.
  dialog_with({{"dropzone_refuses_hidden", true}});
  Element hidden = dropzone_input();
  hidden.send_keys(path_of("δήλωση θεωρίας.pdf"));
  EXPECT_TRUE(stays_absent(By::css, "ngx-dropzone-preview"));
  // Alters the existing element, so the same reference can be used for the second attempt. The
  // file is handed over again because the page dropped the first one and does not remember it.
  d().execute_script(
      "var e = arguments[0]; e.hidden = false; e.disabled = false; e.style.display = 'block';"
      "e.style.visibility = 'visible'; e.style.opacity = '1'; e.style.width = '1px'; "
      "e.style.height = '1px';",
      json::array({hidden.to_json()}));
  hidden.send_keys(path_of("δήλωση θεωρίας.pdf"));
  EXPECT_EQ(one(By::css, "ngx-dropzone-preview ngx-dropzone-label").text(), "δήλωση θεωρίας.pdf");
}

}  // namespace
}  // namespace velmora::simulator
