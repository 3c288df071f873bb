// The element waits and clicks against small pages in real headless Chromium, and the private
// Chrome session that a run starts. One browser serves the whole suite: it is the session a
// KalvorAutomation run opened, so every primitive is tested on exactly that kind of session.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "automation/kalvor_automation.h"
#include "automation/waits.h"
#include "test_peer.h"
#include "tests/support/chrome_for_tests.h"
#include "tests/support/test_server.h"

namespace velmora::automation {
namespace {

using webdriver::By;
using webdriver::Element;
using webdriver::WebDriver;

// Compared word for word with the error a run ends in, which tells this planned stop from a real
// failure to start.
constexpr const char* STOP = "Η δοκιμή σταματά μετά το άνοιγμα του browser.";

// A run that stops right after its browser has started, leaving the session for the tests.
class StartOnly : public KalvorAutomation {
 public:
  using KalvorAutomation::KalvorAutomation;

 private:
  // The run reaches this step with its browser started, and the exception carries it out of run()
  // while `driver` still holds the session.
  void open_service(WebDriver&) override { throw AutomationError(STOP); }
};

// What the tests of the Chrome suite share. Members are destroyed in reverse order, so the folder,
// declared first, goes last, after the server and whatever else still uses it.
struct Suite {
  test::TempDir root{"velmora-auto-browser-"};
  test::TestServer server;
  std::vector<std::string> lines;
  std::string run_error;
  std::unique_ptr<StartOnly> automation;
  std::shared_ptr<WebDriver> driver;

  std::filesystem::path downloads() const { return root.path() / "home" / "Downloads" / "Velmora"; }
};
// Set only between SetUpTestSuite and TearDownTestSuite; null outside them.
Suite* suite = nullptr;

// What the page says of a click, after it: whether it set a navigation off. The same table
// for both browsers; the button or link clicked is "#b".
void expect_click_leaves_page_as_the_page_says(WebDriver& driver, KalvorAutomation& automation,
                                               test::TestServer& server) {
  struct Case {
    const char* name;
    std::string body;
    bool leaves;
  };
  // The target of the cases that leave. Its element "next" is how the loop below knows that the
  // browser has arrived.
  server.serve_html("/next", "<!doctype html><title>next</title><p id='next'>next</p>");
  const std::string next = server.url("/next");
  const Case cases[] = {
      {"a button that changes the page in place",
       "<button id='b' onclick=\"this.textContent = 'ok'\">Συνέχεια</button>", false},
      {"a link to another page", "<a id='b' href='" + next + "'>Συνέχεια</a>", true},
      {"a link whose click the page cancels",
       "<a id='b' href='" + next + "' onclick='return false'>Συνέχεια</a>", false},
      {"a link to a part of this page", "<a id='b' href='#part'>Συνέχεια</a><p id='part'>", false},
      {"a link that downloads", "<a id='b' href='" + next + "' download>Συνέχεια</a>", false},
      {"a form sent by its button",
       "<form action='" + next + "'><button id='b'>Συνέχεια</button></form>", true},
      {"a form whose sending the page cancels",
       "<form action='" + next +
           "' onsubmit='return false'><button id='b'>Συνέχεια</button>"
           "</form>",
       false},
      {"a button whose script goes to another page",
       "<button id='b' onclick=\"location.href = '" + next + "'\">Συνέχεια</button>", true},
  };
  KalvorAutomationTestPeer peer(automation);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a page of its own, so nothing a former click changed is left over.
    driver.navigate(server.add_page(c.body));
    peer.click(driver, driver.find_element(webdriver::By::css, "#b"));
    // Asked directly after the click, with no other command in between that could move the page.
    EXPECT_EQ(click_leaves_page(driver), c.leaves);
    // Waiting here also lets the navigation finish before the next case starts its own.
    if (c.leaves) {
      // The next page comes, whatever the click returned before.
      EXPECT_NO_THROW(wait_until(
          driver, [](WebDriver& page) { return page.find_element(webdriver::By::id, "next"); }, 20,
          0.05));
    }
  }
}

// GoogleTest makes a new fixture object for each test, but the browser is started once for the
// suite. Tests therefore inherit whatever page the one before left, and have to load their own
// before they look at anything.
class AutomationBrowser : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    suite = new Suite;
    Settings settings;
    // Both service origins point at the suite's local server.
    settings.certification_origin = suite->server.origin();
    settings.driving_school_origin = suite->server.origin();
    settings.default_timeout_seconds = 2;
    settings.poll_interval_seconds = 0.1;
    settings.pause_scale = 0;
    settings.download_directory = suite->downloads();
    settings.chrome_arguments = test::headless_chrome_arguments();
    suite->automation = std::make_unique<StartOnly>(
        "/x.pdf", "user", "password", true, "Chrome",
        [](const std::string& line) { suite->lines.push_back(line); },
        [](UiPrompt&) { return PromptResponse{}; }, settings);
    // The run is expected to end in STOP. The text is kept rather than checked here, so that a run
    // that failed earlier shows its own message in the first test.
    try {
      suite->automation->run();
    } catch (const AutomationError& error) {
      suite->run_error = error.what();
    }
    // A second owner of the session, next to the automation. It stays null when the run failed
    // before it had a browser.
    suite->driver = suite->automation->driver;
  }
  static void TearDownTestSuite() {
    // The order matters: the browser is ended while its session is still held, then both owners
    // let go of it, and the server and the folder it used go last.
    if (suite->driver) suite->driver->quit();
    suite->driver.reset();
    suite->automation.reset();
    delete suite;  // the server, then the temporary folder
    suite = nullptr;
  }

 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, which would otherwise
  // dereference a null driver.
  void SetUp() override { ASSERT_TRUE(suite->driver) << "the run did not start Chrome"; }

  WebDriver& driver() { return *suite->driver; }
  KalvorAutomationTestPeer peer() { return KalvorAutomationTestPeer(*suite->automation); }
  // Loads a new document, so globals such as `hits` or `clicks` from an earlier page are gone.
  void show(const std::string& body, const std::string& script = {}) {
    driver().navigate(suite->server.add_page(body, script));
  }
  // The text is placed after "return", so it has to be one expression; several steps need a comma
  // expression, such as "(assignment, 1)".
  nlohmann::json js(const std::string& expression) {
    return driver().execute_script("return " + expression + ";");
  }
  std::string id_of(const Element& element) {
    return driver().element_attribute(element.id(), "id").value_or("");
  }
  // The text returned when nothing is thrown differs from the messages the tests expect, so a
  // missing error fails the comparison. Exceptions of other types pass through and fail the test
  // by themselves.
  template <class Action>
  std::string error_of(Action action) {
    try {
      action();
    } catch (const AutomationError& error) {
      return error.what();
    }
    return "(no AutomationError)";
  }
};

// ---------------------------------------------------------------------------------------------

TEST_F(AutomationBrowser, RunOpensAPrivateChromeWhoseDownloadsLandInTheFolder) {
  // Equal to STOP only if the run got as far as open_service; an earlier failure would show its
  // own text here.
  EXPECT_EQ(suite->run_error, STOP);
  // The DevTools commands were accepted: only the browser line.
  EXPECT_EQ(suite->lines, std::vector<std::string>{"Άνοιγμα ιδιωτικού παραθύρου Chrome…"});
  // The automation was made with "password"; once the run is over, even one that ended in an
  // error, the member is empty.
  EXPECT_EQ(suite->automation->password, "");
  EXPECT_EQ(driver().get_timeouts().page_load_ms, 60000);
  EXPECT_EQ(driver().browser_name(), "chrome");

  const std::string pdf = "%PDF-1.4\n% certified test document\n%%EOF\n";
  suite->server.serve("/files/kalvor_test.pdf", test::attachment("kalvor_test.pdf", pdf));
  const std::string link = suite->server.url("/files/kalvor_test.pdf");
  show("<a href=\"" + link + "\">Λήψη</a>");
  peer().click_action(driver(), "Λήψη");
  const std::filesystem::path saved = suite->downloads() / "kalvor_test.pdf";
  wait_until(
      driver(),
      [&](WebDriver&) {
        // The final name alone does not prove a finished download. Chrome keeps unfinished data in
        // a ".crdownload" file, so the folder must hold none of those before the content is
        // compared.
        if (!std::filesystem::exists(saved)) return false;
        for (const auto& entry : std::filesystem::directory_iterator(suite->downloads()))
          if (entry.path().extension() == ".crdownload") return false;
        return true;
      },
      20, 0.1);
  std::ifstream in(saved, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), pdf);
}

TEST_F(AutomationBrowser, ClickLeavesPageAsThePageSays) {
  expect_click_leaves_page_as_the_page_says(driver(), *suite->automation, suite->server);
}

TEST_F(AutomationBrowser, ActionXpathMatchesExactTextsAndQuotesEveryText) {
  // The texts differ in ways that matter to the match: b1 has line breaks and spaces around its
  // text and i3 has spaces in its value, yet both should match. The text field i2 and the div d1
  // carry action texts without being actions.
  show(R"(
    <button id="b1">
        Συνέχεια  
    </button>
    <input id="i1" type="submit" value="Συνέχεια">
    <button id="b2">Συνέχεια τώρα</button>
    <input id="i2" type="text" value="Συνέχεια">
    <input id="i3" type="button" value=" Άκυρο ">
    <a id="a1" href="#">O'Brien</a>
    <button id="b3">say "hi"</button>
    <button id="b4">it's "x"</button>
    <div id="d1">Πίσω</div>)");
  struct Case {
    const char* text;
    std::set<std::string> ids;
  };
  // XPath 1.0 has no escape inside a string literal, so a text with both kinds of quote, like
  // b4's, cannot be written as one literal. The two injection-like texts must match nothing: if a
  // quote ended the literal early, their "or" would select elements.
  const Case cases[] = {
      {"Συνέχεια", {"b1", "i1"}}, {"Συνέχεια τώρα", {"b2"}},
      {"συνέχεια", {}},                          // exact in case
      {"Συνεχεια", {}},                          // and in accents
      {"Άκυρο", {"i3"}},          {"Πίσω", {}},  // not an action element
      {"O'Brien", {"a1"}},        {"say \"hi\"", {"b3"}},
      {"it's \"x\"", {"b4"}},     {"x' or '1'='1", {}},  // no way out of the literal
      {"') or true() or ('", {}},
  };
  for (const Case& c : cases) {
    // Sets are compared, so document order plays no part, while an extra match still shows.
    std::set<std::string> ids;
    for (const Element& e :
         driver().find_elements(By::xpath, KalvorAutomation::action_xpath(c.text)))
      ids.insert(id_of(e));
    EXPECT_EQ(ids, c.ids) << c.text;
  }
}

// That the message tells the last look's count, not the largest, is shown with a scripted
// session (WaitUniqueReportsTheLastCountNotTheLargest): in a browser, two elements removed
// while a look checks them one by one can count as one, which the wait then rightly takes.
TEST_F(AutomationBrowser, WaitUniqueOnLatePagesDuplicatesAndReplacedElements) {
  struct Case {
    const char* name;
    std::string body;
    std::string script;
    double timeout;
    std::string expected_id;  // empty: expected_error
    std::string expected_error;
  };
  // A timeout of 0 still gives one look, as the first case finds "shown" with it. In the
  // replacement case v1 gives way to v2 at 250 ms and v2 to v3 at 600 ms; only v3 is displayed, so
  // the wait of 3 has to survive references that go stale under it. The last two cases run out
  // with two displayed elements and with none, which give different messages.
  const Case cases[] = {
      {"hidden and displayed duplicates",
       "<a class='t' id='hidden' style='display:none'>x</a><a class='t' id='shown'>x</a>", "", 0,
       "shown", ""},
      {"renders late", "",
       "setTimeout(() => document.body.insertAdjacentHTML('beforeend', \"<a class='t' "
       "id='late'>x</a>\"), 500);",
       3, "late", ""},
      {"replaced while waited on", "<a class='t' id='v1' style='display:none'>x</a>",
       "setTimeout(() => { document.getElementById('v1').outerHTML = \"<a class='t' id='v2' "
       "style='display:none'>x</a>\"; }, 250);"
       "setTimeout(() => { document.getElementById('v2').outerHTML = \"<a class='t' "
       "id='v3'>x</a>\"; }, 600);",
       3, "v3", ""},
      {"two displayed to the end", "<a class='t'>x</a><a class='t'>x</a>", "", 0.6, "",
       "Το στοιχείο «Σύνδεσμος» βρέθηκαν 2 αντί για ένα."},
      {"none", "<a class='other'>x</a>", "", 0, "", "Το στοιχείο «Σύνδεσμος» δεν βρέθηκε."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    show(c.body, c.script);
    if (c.expected_id.empty()) {
      EXPECT_EQ(
          error_of([&] { peer().wait_unique(driver(), By::css, "a.t", "Σύνδεσμος", c.timeout); }),
          c.expected_error);
    } else {
      EXPECT_EQ(id_of(peer().wait_unique(driver(), By::css, "a.t", "Σύνδεσμος", c.timeout)),
                c.expected_id);
    }
  }
}

TEST_F(AutomationBrowser, ClicksThroughOverlaysAndReportsMissingActions) {
  // Listens in the capture phase on the document, so a click is counted before it reaches its
  // target. Clicks are kept by the target's id, which shows where each one really landed.
  const std::string counters =
      "window.hits = {}; document.addEventListener('click', e => { const id = e.target.id || "
      "'none'; hits[id] = (hits[id] || 0) + 1; }, true);";

  // An overlay over the button: the browser refuses the click, the in-page click lands.
  show(
      "<button id='go' onclick='this.dataset.done=1'>Συνέχεια</button>"
      "<div id='cover' style='position:fixed;inset:0;background:rgba(0,0,0,.3)'></div>",
      counters);
  peer().click_action(driver(), "Συνέχεια");
  // Dataset values are strings, hence "1" and not 1.
  EXPECT_EQ(js("document.getElementById('go').dataset.done"), "1");
  // No click was counted on the cover, so the button did not get its click by way of the overlay.
  EXPECT_EQ(js("hits.cover || 0"), 0);

  // A button that renders late is waited for and clicked once.
  show("", counters +
               "setTimeout(() => document.body.insertAdjacentHTML('beforeend', \"<input "
               "id='late' type='submit' value='Αποστολή'>\"), 400);");
  peer().click_action(driver(), "Αποστολή", 3);
  // The button appears after 400 ms, within the limit of 3. A count of 2 would mean that the click
  // was repeated after it had already landed.
  EXPECT_EQ(js("hits.late"), 1);

  // A missing action names its text.
  show("<button>Άλλο</button>");
  EXPECT_EQ(error_of([&] { peer().click_action(driver(), "Λείπει", 0.3); }),
            "Το στοιχείο «Λείπει» δεν βρέθηκε.");

  // A reference the page replaced: the click raises stale element reference unchanged.
  show("<div id='box'><button id='old'>Συνέχεια</button></div>");
  // Taken before the page swaps the button, so that it refers to the node that is about to go.
  const Element old = peer().wait_unique(driver(), By::css, "#old", "κουμπί");
  // The new button has the same id and text but is another node; finding it again would succeed,
  // while the old reference cannot. The comma expression makes the script return 1.
  js("(document.getElementById('box').innerHTML = \"<button id='old'>Συνέχεια</button>\", 1)");
  // This error must not be answered with the in-page click used for a covered button, since the
  // element it names is no longer in the page.
  EXPECT_THROW(peer().click(driver(), old), webdriver::StaleElementReferenceError);
}

TEST_F(AutomationBrowser, CookieNoticeIsClickedOnlyWhenExactlyOneShows) {
  struct Case {
    const char* name;
    std::string body;
    int clicks;
  };
  // Hidden copies do not count, so one displayed and one hidden still gives a click. With two
  // displayed the choice would be a guess, and neither is clicked.
  const Case cases[] = {
      {"one", "<button class='n'>Ενημερώθηκα</button>", 1},
      {"one displayed, one hidden",
       "<button class='n'>Ενημερώθηκα</button><button class='n' "
       "style='display:none'>Ενημερώθηκα</button>",
       1},
      {"two displayed",
       "<button class='n'>Ενημερώθηκα</button><a class='n' href='#'>Ενημερώθηκα</a>", 0},
      {"none", "<p>Χωρίς ειδοποίηση</p>", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // preventDefault keeps the "#" link from changing the address, so a click on it would leave no
    // trace but the count.
    show(c.body,
         "window.clicks = 0; document.querySelectorAll('.n').forEach(b => "
         "b.addEventListener('click', e => { e.preventDefault(); clicks++; }));");
    // Called without an error check in the cases with no notice or two as well: neither may throw,
    // because an exception here would fail the test.
    peer().dismiss_cookie_notice(driver());
    EXPECT_EQ(js("clicks"), c.clicks);
  }
}

TEST_F(AutomationBrowser, RadioByLabelWithAndWithoutFor) {
  // A click on a label makes the browser send a second click to its radio, and for a nested radio
  // that one bubbles back through the label. Testing the target counts only clicks on the label
  // itself, so a nested radio gives 1 and not 2.
  const std::string count_label_clicks =
      "window.labelClicks = 0; document.querySelectorAll('label').forEach(l => "
      "l.addEventListener('click', e => { if (e.target === l) labelClicks++; }));";
  struct Case {
    const char* name;
    std::string body;
    std::string label;
    std::string expected_error;  // empty: #r is selected afterwards
    int label_clicks;
  };
  // Labels are matched by a part of their text: "SMS" finds "Με SMS στο κινητό", and finds two
  // labels in the case that also has "SMS και email". One nested radio is enough to tell what a
  // label selects; with two, the "for" attribute decides, and without it the label is refused
  // before a click. A radio already selected is left alone, with 0 clicks. The disabled radio
  // shows that the result is checked after the click: the label is clicked once, the radio stays
  // unselected, and that is reported.
  const Case cases[] = {
      {"nested radio", "<label><input type='radio' name='g' id='r'> Ελληνικά</label>", "Ελληνικά",
       "", 1},
      {"for attribute, radio hidden elsewhere",
       "<input type='radio' name='g' id='r' style='display:none'><label for='r'>Με SMS "
       "στο κινητό</label>",
       "SMS", "", 1},
      {"already selected", "<label><input type='radio' name='g' id='r' checked> Ελληνικά</label>",
       "Ελληνικά", "", 0},
      {"two nested radios and a for",
       "<label for='r'><input type='radio' name='g' hidden><input type='radio' name='h' hidden> "
       "Β</label>"
       "<input type='radio' name='k' id='r'>",
       "Β", "", 1},
      {"two nested radios without for",
       "<label><input type='radio' name='g' id='r'><input type='radio' name='h'> Επιλογή "
       "Β</label>",
       "Επιλογή Β", "Δεν βρέθηκε το radio button «Επιλογή Β».", 0},
      {"label click does not select",
       "<label for='r'>Ελληνικά</label><input type='radio' name='g' id='r' disabled>", "Ελληνικά",
       "Δεν επιλέχθηκε το «Ελληνικά».", 1},
      {"two displayed labels",
       "<label><input type='radio' name='g' id='r'> SMS</label><label><input type='radio' "
       "name='g'> SMS και email</label>",
       "SMS", "Το στοιχείο «SMS» βρέθηκαν 2 αντί για ένα.", 0},
      {"no label", "<p>SMS</p>", "SMS", "Το στοιχείο «SMS» δεν βρέθηκε.", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    show(c.body, count_label_clicks);
    if (c.expected_error.empty()) {
      peer().select_radio_by_label(driver(), c.label);
      EXPECT_EQ(js("document.getElementById('r').checked"), true);
    } else {
      EXPECT_EQ(error_of([&] { peer().select_radio_by_label(driver(), c.label); }),
                c.expected_error);
    }
    // Checked after errors too: an ambiguous or missing label must be refused without touching the
    // page.
    EXPECT_EQ(js("labelClicks"), c.label_clicks);
  }

  // A "for" that names no element: the look-up's own error.
  show("<label for='missing'><input type='radio'><input type='radio'> Β</label>");
  // The two nested radios send the search to the "for" attribute, and its failed look-up comes out
  // as the WebDriver error instead of an AutomationError with a message for the user.
  EXPECT_THROW(peer().select_radio_by_label(driver(), "Β"), webdriver::NoSuchElementError);
}

// ---------------------------------------------------------------------------------------------
// The Firefox branch of the run: its own browser, started the same way.

TEST(AutomationFirefox, RunOpensAPrivateFirefoxWhoseDownloadsLandInTheFolder) {
  const test::TempDir root("velmora-auto-firefox-");  // declared first: removed after the browser
  test::TestServer server;
  std::vector<std::string> lines;
  Settings settings;
  settings.certification_origin = server.origin();
  settings.download_directory = root.path() / "Downloads" / "Velmora";
  settings.firefox_headless = true;
  // The run's profile template goes here, not into the user's cache.
  settings.firefox_profile_cache = root.path() / "cache";
  // Any name but exactly "Chrome" takes Firefox.
  StartOnly automation(
      "/x.pdf", "user", "password", true, "Firefox",
      [&](const std::string& line) { lines.push_back(line); }, {}, settings);
  try {
    // A run that returned normally would skip the handler and its check, so the line after it
    // records a failure.
    automation.run();
    ADD_FAILURE() << "the run went past its stop";
  } catch (const AutomationError& error) {
    EXPECT_EQ(std::string(error.what()), STOP);
  }
  // Fatal, because the next line dereferences the driver.
  ASSERT_TRUE(automation.driver);
  WebDriver& driver = *automation.driver;
  EXPECT_EQ(lines, std::vector<std::string>{"Άνοιγμα ιδιωτικού παραθύρου Firefox…"});
  EXPECT_EQ(driver.browser_name(), "firefox");
  EXPECT_EQ(driver.get_timeouts().page_load_ms, 60000);

  const std::string pdf = "%PDF-1.4\n% firefox test document\n%%EOF\n";
  server.serve("/files/ff_test.pdf", test::attachment("ff_test.pdf", pdf));
  driver.navigate(
      server.add_page("<a id='get' href='" + server.url("/files/ff_test.pdf") + "'>Λήψη</a>"));
  // The click the save step makes on a download.
  KalvorAutomationTestPeer(automation).click(driver, driver.find_element(By::id, "get"), true);
  const std::filesystem::path saved = settings.download_directory / "ff_test.pdf";
  wait_until(
      driver,
      [&](WebDriver&) {
        // Firefox can put an empty file under the final name while the data still goes to a
        // ".part" file beside it. The download counts as finished once the named file has content
        // and no ".part" is left.
        if (!std::filesystem::exists(saved) || std::filesystem::file_size(saved) == 0) return false;
        for (const auto& entry : std::filesystem::directory_iterator(settings.download_directory))
          if (entry.path().extension() == ".part") return false;
        return true;
      },
      20, 0.1);
  std::ifstream in(saved, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), pdf);

  // Runs the same table as the Chrome suite, so both browsers must give the same answer for each
  // kind of click.
  expect_click_leaves_page_as_the_page_says(driver, automation, server);
  driver.quit();

  // One template, complete, for this Firefox, that names none of the run's folders.
  std::vector<std::filesystem::path> kept;
  for (const auto& entry : std::filesystem::directory_iterator(settings.firefox_profile_cache))
    kept.push_back(entry.path());
  // Fatal, because kept[0] below does not exist when the cache is empty.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].filename().string().starts_with("profile-")) << kept[0];
  EXPECT_EQ(kept[0].filename().string().find(".partial"), std::string::npos) << kept[0];
  EXPECT_FALSE(std::filesystem::exists(kept[0] / "user.js"));
  std::ifstream prefs(kept[0] / "prefs.js");
  const std::string prefs_text((std::istreambuf_iterator<char>(prefs)),
                               std::istreambuf_iterator<char>());
  // A missing or unreadable prefs.js reads as empty text, in which the search below would find
  // nothing and pass.
  EXPECT_NE(prefs_text, "");
  // The download folder and the cache both lie under root, so looking for its path covers the two
  // of them.
  EXPECT_EQ(prefs_text.find(root.path().string()), std::string::npos);
}

}  // namespace
}  // namespace velmora::automation
