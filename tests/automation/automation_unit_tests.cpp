// The automation core without a browser: text folding, XPath quoting, the wait's timing rules,
// click retries on sequences a browser cannot produce on cue, the prompt signal and the run's
// frame (options, results, credential wipe) over a scripted session.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "automation/kalvor_automation.h"
#include "automation/waits.h"
#include "fake_webdriver.h"
#include "test_peer.h"

namespace velmora::automation {
namespace {

using testing::FakeWebDriver;
using webdriver::By;
using webdriver::Element;
using webdriver::WebDriver;

// A wait that is meant to run out costs a fifth of a second under these settings, polling every
// millisecond. A test whose wait must not run out on a loaded machine sets a longer limit of its
// own, as the page change guard test does with 30 seconds.
Settings quick_settings() {
  Settings s;
  s.default_timeout_seconds = 0.2;
  s.poll_interval_seconds = 0.001;
  s.pause_scale = 0;
  return s;
}

// Only an AutomationError is caught, so another exception type reaches gtest and fails the test.
// When nothing is thrown, the placeholder matches no expected sentence, so one EXPECT_EQ checks
// both that the error was raised and what it says.
std::string error_text(const std::function<void()>& action) {
  try {
    action();
  } catch (const AutomationError& error) {
    return error.what();
  }
  return "(no AutomationError)";
}

// ---------------------------------------------------------------------------------------------
// Folding

TEST(FoldText, Table) {
  struct Case {
    const char* input;
    const char* folded;
  };
  // The second row shows the white space rule: the leading blanks and the trailing blank and tab
  // vanish, while the no-break space and the newline inside each become one plain space. Rows
  // holding nothing but white space fold to the empty string.
  const Case cases[] = {
      {"Δήλωση θεωρητικών μαθημάτων", "ΔΗΛΩΣΗ ΘΕΩΡΗΤΙΚΩΝ ΜΑΘΗΜΑΤΩΝ"},
      {"  Δήλωση\u00a0πρακτικών\nμαθημάτων \t", "ΔΗΛΩΣΗ ΠΡΑΚΤΙΚΩΝ ΜΑΘΗΜΑΤΩΝ"},
      {"τελικός", "ΤΕΛΙΚΟΣ"},              // final sigma
      {"Straße", "STRASSE"},               // full mapping: one letter becomes two
      {"Ϊ ΐ ῳ", "Ι Ι Ω"},                  // diaeresis, tonos and ypogegrammeni dropped
      {"ά", "Α"},                          // precomposed and decomposed alike
      {"α\u0301", "Α"},                    //
      {"a\u2003\u2003b\u3000c", "A B C"},  // other Unicode white space
      {"", ""},                            //
      {" \u00a0\n ", ""},                  // only white space
      {"ΠΙΣΤΟΠΟΙΗΤΙΚΌ.pdf", "ΠΙΣΤΟΠΟΙΗΤΙΚΟ.PDF"},
  };
  for (const Case& c : cases) EXPECT_EQ(fold_text(c.input), c.folded) << c.input;
}

// ---------------------------------------------------------------------------------------------
// XPath texts

TEST(ActionXpath, QuotesEveryText) {
  struct Case {
    const char* text;
    const char* literal;
  };
  // XPath 1.0 literals have no escape character, so a text is wrapped in whichever quote it does
  // not contain. With both kinds present it is cut at the apostrophe: it's "x" becomes the pieces
  // 'it', "'" and 's "x"' inside concat. An apostrophe at the very start leaves an empty first
  // piece.
  const Case cases[] = {
      {"Συνέχεια", "'Συνέχεια'"},         {"O'Brien", "\"O'Brien\""},
      {"say \"hi\"", "'say \"hi\"'"},     {"it's \"x\"", "concat('it', \"'\", 's \"x\"')"},
      {"'\"", "concat('', \"'\", '\"')"}, {"", "''"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(xpath_literal(c.text), c.literal) << c.text;
    // A std::string is needed here because the expected expression below is built with +, which
    // cannot join two C strings.
    const std::string literal = c.literal;
    // The literal appears twice because buttons and links carry their label as text, while an
    // input carries it in its value attribute. normalize-space lets a label match despite line
    // breaks or indentation in the page.
    EXPECT_EQ(KalvorAutomation::action_xpath(c.text),
              "//*[self::button or self::a or (self::input and (@type='submit' or "
              "@type='button'))][normalize-space(.)=" +
                  literal + " or normalize-space(@value)=" + literal + "]");
  }
}

// ---------------------------------------------------------------------------------------------
// wait_until

TEST(WaitUntil, TimeoutZeroEvaluatesOnceThenRaisesTheWebDriverTimeout) {
  FakeWebDriver session;
  int calls = 0;
  // The condition would hold on a second call, so a wait that looked twice would return instead of
  // throwing. The count below confirms that the one look did take place.
  EXPECT_THROW(wait_until(
                   session, [&](WebDriver&) { return ++calls > 1; }, 0, 0.001),
               webdriver::TimeoutError);
  EXPECT_EQ(calls, 1);
}

TEST(WaitUntil, NoSuchElementIsNotYetAndOtherErrorsEndAtOnce) {
  FakeWebDriver session;
  int calls = 0;
  // Raises "no such element" twice, then yields.
  EXPECT_EQ(wait_until(
                session,
                [&](WebDriver&) -> std::string {
                  // Calls one and two throw and count as "not yet"; call three yields the value.
                  // The explicit return type makes the wait work on a std::string rather than a
                  // char pointer.
                  if (++calls < 3) throw webdriver::NoSuchElementError("no such element", "");
                  return "ready";
                },
                5, 0.001),
            "ready");
  EXPECT_EQ(calls, 3);

  // Raises stale element reference on its third call: the wait ends there, unchanged.
  calls = 0;
  // The first two calls return false and keep the wait going, and the third throws. Any caller
  // that wants to survive a stale reference must therefore catch it inside its own condition,
  // before wait_until sees it.
  EXPECT_THROW(wait_until(
                   session,
                   [&](WebDriver&) -> bool {
                     if (++calls == 3)
                       throw webdriver::StaleElementReferenceError("stale element reference", "");
                     return false;
                   },
                   5, 0.001),
               webdriver::StaleElementReferenceError);
  EXPECT_EQ(calls, 3);
}

TEST(WaitUntil, EmptyValuesCountAsNotYet) {
  FakeWebDriver session;
  // The generic lambda runs wait_until once for each value type passed to it. It answers true when
  // the wait timed out and false when the value was accepted; any other exception escapes and
  // fails the test.
  const auto times_out = [&](auto value) {
    try {
      wait_until(
          session, [&](WebDriver&) { return value; }, 0.01, 0.001);
    } catch (const webdriver::TimeoutError&) {
      return true;
    }
    return false;
  };
  EXPECT_TRUE(times_out(false));
  EXPECT_TRUE(times_out(std::string()));
  EXPECT_TRUE(times_out(std::vector<int>()));
  EXPECT_TRUE(times_out(std::optional<int>()));
  // For JSON the rule looks at the content: null, an empty object, false and an empty string all
  // keep the wait going, like their C++ counterparts above.
  EXPECT_TRUE(times_out(nlohmann::json()));
  EXPECT_TRUE(times_out(nlohmann::json::object()));
  EXPECT_TRUE(times_out(nlohmann::json(false)));
  EXPECT_TRUE(times_out(nlohmann::json("")));

  // With a timeout of zero there is a single look, so a zero mistaken for an empty value would
  // raise the timeout at once.
  EXPECT_EQ(wait_until(
                session, [](WebDriver&) { return std::optional<int>(0); }, 0, 0.001),
            0);  // a present zero is a value
  EXPECT_EQ(wait_until(
                session, [](WebDriver&) { return nlohmann::json(0); }, 0, 0.001),
            nlohmann::json(0));
}

// ---------------------------------------------------------------------------------------------
// Element waits and clicks over a scripted session

struct ScriptedClicks : ::testing::Test {
  FakeWebDriver session;
  // The two empty braces are the status line and prompt callbacks, which these tests do without.
  // The peer refers to this object, so it must stay declared after it.
  KalvorAutomation automation{"/x.pdf", "u", "p", true, "Chrome", {}, {}, quick_settings()};
  KalvorAutomationTestPeer peer{automation};
  int finds = 0;

  void SetUp() override {
    // Every look finds one fresh element, as after each re-render of the page.
    session.on_find_elements = [this](By, const std::string&) {
      // The running number makes each look traceable: the first look yields e1, the second e2, so
      // a recorded "click e3" proves that the element came from the third look.
      return std::vector<Element>{session.element("e" + std::to_string(++finds))};
    };
  }
};

TEST_F(ScriptedClicks, StaleAtEachOfThreeClicksReportsTheRefreshingButton) {
  // Each click fails, so the retry loop has to give up by its own limit. The elements are always
  // found, which is why the error speaks of the refreshing button and not of a missing one.
  session.on_click = [](const std::string&) {
    throw webdriver::StaleElementReferenceError("stale element reference", "");
  };
  EXPECT_EQ(error_text([&] { peer.click_action(session, "Συνέχεια"); }),
            "Το κουμπί «Συνέχεια» ανανεωνόταν συνεχώς από τη σελίδα.");
  // The space after "click" keeps records of click_without_page_wait out of the count.
  EXPECT_EQ(session.count("click "), 3);
  EXPECT_EQ(session.commands.back(), "click e3");  // a fresh element at every attempt
}

TEST_F(ScriptedClicks, StaleTwiceThenTheThirdClickLands) {
  session.on_click = [](const std::string& id) {
    // Ids follow the looks, so e1 and e2 go stale and e3 is accepted. This pins the limit from the
    // other side: the third attempt must still be made, and its success must end the loop.
    if (id != "e3") throw webdriver::StaleElementReferenceError("stale element reference", "");
  };
  EXPECT_NO_THROW(peer.click_action(session, "Συνέχεια"));
  EXPECT_EQ(session.count("click "), 3);
}

TEST_F(ScriptedClicks, SecondWaitRunningOutReportsTheWaitNotTheRefresh) {
  // The first look finds e1, whose click goes stale; each later look finds nothing. The second
  // wait then runs out, and the user must read that the element is missing, since no further click
  // was tried.
  session.on_find_elements = [this](By, const std::string&) {
    return ++finds == 1 ? std::vector<Element>{session.element("e1")} : std::vector<Element>{};
  };
  session.on_click = [](const std::string&) {
    throw webdriver::StaleElementReferenceError("stale element reference", "");
  };
  // The limit of 0.05 seconds is passed in because this test has to sit through a complete wait.
  EXPECT_EQ(error_text([&] { peer.click_action(session, "Συνέχεια", 0.05); }),
            "Το στοιχείο «Συνέχεια» δεν βρέθηκε.");
  EXPECT_EQ(session.count("click "), 1);
}

TEST_F(ScriptedClicks, OtherClickErrorsPassThroughWithoutRetry) {
  // This error is neither stale, intercepted nor not interactable, so no retry or fallback
  // applies. It must arrive with its own type and not be turned into an AutomationError.
  session.on_click = [](const std::string&) {
    throw webdriver::UnknownError("unknown error", "boom");
  };
  EXPECT_THROW(peer.click_action(session, "Συνέχεια"), webdriver::UnknownError);
  EXPECT_EQ(session.count("click "), 1);
}

TEST_F(ScriptedClicks, InterceptedOrNotInteractableFallsBackToTheInPageClick) {
  // Both kinds of click: the one that waits for a page and the one for a download.
  for (const bool starts_download : {false, true}) {
    // Kind 0 is an intercepted click and kind 1 an element that is not interactable. With both
    // values of starts_download this makes four rounds.
    for (int kind = 0; kind < 2; ++kind) {
      // The exact list compared below must hold this round's commands alone.
      session.commands.clear();
      // kind is captured by value because the handler stays stored in the session after the loop
      // variable is gone.
      session.on_click = [kind](const std::string&) {
        if (kind == 0)
          throw webdriver::ElementClickInterceptedError("element click intercepted", "");
        throw webdriver::ElementNotInteractableError("element not interactable", "");
      };
      peer.click(session, session.element("e9"), starts_download);
      // The order matters: the preparing script runs first, the native click is tried next, and
      // the click by script comes last, once the native one has failed. Both native forms share
      // the same fallback.
      const std::vector<std::string> expected = {
          "script " + std::string(PREPARE_CLICK_SCRIPT),
          starts_download ? "click_without_page_wait e9" : "click e9",
          "script arguments[0].click();"};
      EXPECT_EQ(session.commands, expected) << kind << starts_download;
    }
  }
}

TEST_F(ScriptedClicks, AClickStartingADownloadNeverUsesThePageWaitingClick) {
  session.on_find_elements = [this](By, const std::string& selector) {
    // Only "Αποθήκευση" is on the page.
    if (selector.find("Αποθήκευση") == std::string::npos) return std::vector<Element>{};
    return std::vector<Element>{session.element("e" + std::to_string(++finds))};
  };
  // The same click_action serves both kinds of click; the last argument selects the one that does
  // not wait for a page.
  peer.click_action(session, "Αποθήκευση", 1.0, /*starts_download=*/true);
  EXPECT_EQ(session.count("click_without_page_wait "), 1);
  // Counting "click e" covers page-waiting clicks on any id this test hands out, and does not
  // match the other command's name.
  EXPECT_EQ(session.count("click e"), 0);
}

// The guard after a click that leaves a page: a click can return before its navigation has
// begun (chromedriver on a loaded machine), and the next step would then act on the page being
// left. It watches the old document until it goes, but only after a click that set a
// navigation off; after one that changes the page in place it makes no look at all.
TEST_F(ScriptedClicks, ThePageChangeGuardWatchesOnlyAfterAClickThatLeavesThePage) {
  struct Case {
    const char* name;
    nlohmann::json leaves;  // what the page says of the click
    int looks_at_the_old_document;
  };
  // Each click costs four looks at the old document: three that still find it and a fourth that
  // finds it gone. Two clicks make 2 * 4 = 8. The last row shows that only a plain false skips the
  // watch; a null answer is treated as if the page were being left.
  const Case cases[] = {
      // Two clicks (Συνέχεια, the provider); the old document stays for three looks each,
      // then goes, as when the navigation begins only after the click returned.
      {"navigation begun or due", true, 2 * 4},
      {"page changed in place", false, 0},
      {"an answer that is no plain no waits as well", nlohmann::json(), 2 * 4},
  };
  // A limit the old document's three looks fit in however loaded the machine.
  Settings settings = quick_settings();
  // With the fixture's 0.2 seconds a slow machine could run out of time before the fourth look,
  // and the exact count below would then fail.
  settings.default_timeout_seconds = 30;
  KalvorAutomation patient{"/x.pdf", "u", "p", true, "Chrome", {}, {}, settings};
  KalvorAutomationTestPeer patient_peer{patient};
  for (const Case& c : cases) {
    session.commands.clear();
    int looks = 0;
    // The root element gets a fixed id, so looks at the old document can be counted apart from the
    // numbered elements. The first selector is answered with nothing, and anything else is found
    // at once.
    session.on_find_elements = [this](By, const std::string& selector) {
      if (selector.find("Ενημερώθηκα") != std::string::npos) return std::vector<Element>{};
      if (selector == "html") return std::vector<Element>{session.element("old-document")};
      return std::vector<Element>{session.element("e" + std::to_string(++finds))};
    };
    // The counter runs on across both clicks: looks 1 to 3 succeed and 4 is stale, then 5 to 7
    // succeed and 8 is stale. Checks of other elements do not advance it, because the id is
    // compared first.
    session.on_displayed = [&looks](const std::string& id) {
      if (id == "old-document" && ++looks % 4 == 0)
        throw webdriver::StaleElementReferenceError("stale element reference", "");
      return true;
    };
    // Only the script asking whether the click leaves the page gets the row's answer; every other
    // script returns null.
    session.on_script = [&c](const std::string& script, const nlohmann::json&) {
      return script == CLICK_LEAVES_PAGE_SCRIPT ? c.leaves : nlohmann::json();
    };
    patient_peer.open_taxisnet(session);
    // Zero is as strict as eight here: after a change in place even one look would fail the row.
    EXPECT_EQ(session.count("displayed old-document"), c.looks_at_the_old_document) << c.name;
    EXPECT_EQ(session.count("click e"), 2) << c.name;
  }
}

TEST_F(ScriptedClicks, WaitUniqueReportsTheLastCountNotTheLargest) {
  // Three matches, then two until the end.
  session.on_find_elements = [this](By, const std::string&) {
    // The first look returns three elements and all later ones return two. A wait that remembered
    // its largest count would report 3 in the message.
    std::vector<Element> found{session.element("a"), session.element("b")};
    if (++finds == 1) found.push_back(session.element("c"));
    return found;
  };
  EXPECT_EQ(error_text([&] { peer.wait_unique(session, By::css, "a", "Σύνδεσμος", 0.05); }),
            "Το στοιχείο «Σύνδεσμος» βρέθηκαν 2 αντί για ένα.");
}

TEST_F(ScriptedClicks, WaitUniquePassesTheBrowsersOwnTimeoutThrough) {
  // The return type must be spelled out: a lambda that only throws is deduced as void and would
  // not fit the handler.
  session.on_find_elements = [](By, const std::string&) -> std::vector<Element> {
    throw webdriver::TimeoutError("timeout", "page load");
  };
  // wait_unique turns the expiry of its own wait into a user sentence, and this error has the same
  // type. It is told apart because it comes out of the lookup itself, and the single search shows
  // that it was not retried either.
  EXPECT_THROW(peer.wait_unique(session, By::css, "a", "Σύνδεσμος", 0.05), webdriver::TimeoutError);
  EXPECT_EQ(session.count("find_elements"), 1);
}

// A lookup that the wait counted as "not yet" (no such element: Firefox's answer for a
// reference it no longer knows) must not turn the wait's own timeout into the raw timeout
// sentence: the user still reads what was not found, or how many were.
TEST_F(ScriptedClicks, WaitUniqueKeepsTheElementsMessageAfterALookupCountedAsNotYet) {
  // Throws on the first numbered call and does nothing after that, so one failed lookup is
  // followed by normal ones.
  const auto missing_once = [](int n) {
    if (n == 1) throw webdriver::NoSuchElementError("no such element", "gone");
  };
  struct Case {
    const char* name;
    // The session is a parameter because each row runs on a fake of its own, which does not exist
    // yet when the table is built.
    std::function<std::vector<Element>(FakeWebDriver&, int)> find;
    std::function<bool(int)> displayed;  // by the number of the display check
    std::string message;
  };
  // In the first row search 1 throws and the later searches are empty, so the result is "not
  // found". In the second row search 1 finds two elements, but the first display check throws and
  // spoils that look; later looks count both and the message says 2.
  const Case cases[] = {
      {"the first search fails, then nothing is found",
       [&](FakeWebDriver&, int n) {
         missing_once(n);
         return std::vector<Element>{};
       },
       [](int) { return true; }, "Το στοιχείο «Σύνδεσμος» δεν βρέθηκε."},
      {"the first display check fails, then two are found each time",
       [](FakeWebDriver& s, int) {
         return std::vector<Element>{s.element("a"), s.element("b")};
       },
       [&](int n) {
         missing_once(n);
         return true;
       },
       "Το στοιχείο «Σύνδεσμος» βρέθηκαν 2 αντί για ένα."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh session and fresh counters let each row's "first" call mean the first of that row.
    FakeWebDriver scripted;
    int searches = 0;
    int checks = 0;
    scripted.on_find_elements = [&](By, const std::string&) {
      return c.find(scripted, ++searches);
    };
    scripted.on_displayed = [&](const std::string&) { return c.displayed(++checks); };
    EXPECT_EQ(error_text([&] { peer.wait_unique(scripted, By::css, "a", "Σύνδεσμος", 0.05); }),
              c.message);
    // A second search proves that the failed lookup did not end the wait, so the message comes
    // from a later look.
    EXPECT_GE(searches, 2);
  }
}

TEST_F(ScriptedClicks, WaitUniqueSkipsAnElementGoingStaleWhileAsked) {
  // The stale element comes first on purpose: the check must go on to the next one. Because
  // wait_until ends on a stale reference, the skip has to happen for each element inside
  // wait_unique's condition.
  session.on_find_elements = [this](By, const std::string&) {
    return std::vector<Element>{session.element("gone"), session.element("kept")};
  };
  session.on_displayed = [](const std::string& id) {
    if (id == "gone") throw webdriver::StaleElementReferenceError("stale element reference", "");
    return true;
  };
  EXPECT_EQ(peer.wait_unique(session, By::css, "a", "x").id(), "kept");
}

// ---------------------------------------------------------------------------------------------
// The prompt signal

TEST(UiPromptSignal, AnswerWrittenOnOneThreadIsSeenByTheWaitingWorker) {
  // The atomic pointer hands over the address of a prompt living on the worker's stack. A non-null
  // value means that the prompt is fully built.
  std::atomic<UiPrompt*> asked{nullptr};
  PromptResponse answer;
  std::thread worker([&] {
    UiPrompt question("choice", "Είδος δήλωσης", "Επιλέξτε:", {{"Θεωρία", "theory"}});
    asked = &question;
    question.completed.wait();
    // The answer is copied out before the lambda ends, because the prompt is destroyed with it.
    answer = question.response;
  });
  while (asked.load() == nullptr) std::this_thread::yield();
  UiPrompt& prompt = *asked.load();
  // Nobody has set the signal yet, so the timed wait must run its 20 milliseconds and answer
  // false.
  EXPECT_FALSE(prompt.completed.wait_for(std::chrono::milliseconds(20)));
  // The response has to be written before set(): the signal is what makes it visible to the
  // worker. After set() the prompt must not be touched again, since the worker may already have
  // left the scope that owns it.
  prompt.response = std::string("theory");
  prompt.completed.set();
  // Joining first makes the read of answer below free of a race with the worker's write.
  worker.join();
  EXPECT_EQ(text_of(answer), "theory");
  EXPECT_TRUE(is_yes(PromptResponse(true)));
  // Consent must be the boolean true. The text "true" does not count, and neither does a prompt
  // left without an answer.
  EXPECT_FALSE(is_yes(PromptResponse(std::string("true"))));
  EXPECT_FALSE(is_yes(PromptResponse()));
}

// The worker's prompt lives on its stack: once the answer is seen, the prompt (and the
// signal in it) may be destroyed at once, while the window's thread is still inside set().
// Under AddressSanitizer or ThreadSanitizer a notification after the unlock shows up here as
// a use of freed memory or a race.
TEST(UiPromptSignal, AWorkerMayDestroyThePromptAsSoonAsTheAnswerIsSeen) {
  // The dangerous moment, between the answer becoming visible and set() returning, is very short,
  // so many rounds are needed to hit it.
  for (int round = 0; round < 2000; ++round) {
    auto prompt = std::make_unique<UiPrompt>("yes_no", "Ερώτηση", "Συνέχεια;");
    // The other thread gets a plain pointer of its own, because the unique_ptr is reset here while
    // that thread may still be running.
    UiPrompt* asked = prompt.get();
    std::thread window([asked] {
      asked->response = true;
      asked->completed.set();
    });
    // The worker polls, as a run that also watches for cancellation would, and drops the
    // prompt the moment the answer is there.
    while (!prompt->completed.wait_for(std::chrono::microseconds(0))) {
    }
    EXPECT_TRUE(is_yes(prompt->response));
    // The prompt is destroyed before the join on purpose. Joining first would let set() finish and
    // hide the case under test.
    prompt.reset();
    window.join();
  }
}

// ---------------------------------------------------------------------------------------------
// The run's frame over a scripted session

class TempFolder {
 public:
  TempFolder() {
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable string,
    // and its result points into that same buffer. Assigning it to path_ makes the copy that
    // outlives the constructor.
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-auto-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    // The overload taking an error code does not throw on a failed removal; an exception leaving a
    // destructor would end the whole test program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs the real run() with the browser launches and page steps replaced by recorders. What remains
// under test is the frame: the order of steps, prompts, events, session options, and what is left
// behind after success or failure.
class ScriptedRun : public KalvorAutomation {
 public:
  using KalvorAutomation::KalvorAutomation;

  // Not an owner: the fake belongs to the pointer handed to run(), so this stays usable only while
  // the run or its result keeps the driver. It is null until a launch happens.
  FakeWebDriver* session = nullptr;
  // Being set or empty also tells which of the two browsers was launched.
  std::optional<webdriver::ChromeOptions> chrome;
  std::optional<webdriver::FirefoxOptions> firefox;
  std::vector<std::string> steps;
  // Compared with each step's name; left empty it matches none and the run goes through.
  std::string failing_step;
  bool webdriver_failure = false;  // the failing step raises a WebDriver timeout instead
  // A copy taken during the run, needed because the original is empty by the time a test can look.
  std::string password_seen_by_authenticate;
  // False stands for an upload that was stopped without an error, as opposed to a failing step,
  // which throws.
  bool upload_answer = true;
  std::string upload_type;
  std::function<void(FakeWebDriver&)> prepare;

 private:
  std::unique_ptr<WebDriver> make_session() {
    auto fake = std::make_unique<FakeWebDriver>();
    session = fake.get();
    // Runs before run() receives the session, so a scripted refusal is in place for the very first
    // command.
    if (prepare) prepare(*fake);
    return fake;
  }
  std::unique_ptr<WebDriver> launch_chrome(const webdriver::ChromeOptions& o) override {
    chrome = o;
    return make_session();
  }
  std::unique_ptr<WebDriver> launch_firefox(const webdriver::FirefoxOptions& o) override {
    firefox = o;
    return make_session();
  }
  void step(const std::string& name) {
    // The name is recorded before any throw, so after a failure the last entry is the step that
    // failed.
    steps.push_back(name);
    if (name == failing_step && webdriver_failure)
      throw webdriver::TimeoutError("timeout", "page load");
    if (name == failing_step) throw AutomationError("Απέτυχε το βήμα " + name + ".");
  }
  void open_service(WebDriver&) override { step("open_service"); }
  void open_taxisnet(WebDriver&) override { step("open_taxisnet"); }
  void authenticate(WebDriver&) override {
    // Copied before step() may throw, so the value is there even when this step is the failing
    // one.
    password_seen_by_authenticate = password;
    step("authenticate");
  }
  void authorize(WebDriver&) override { step("authorize"); }
  void advance_to_upload(WebDriver&) override { step("advance_to_upload"); }
  void upload_pdf(WebDriver&) override { step("upload_pdf"); }
  void choose_sms(WebDriver&) override { step("choose_sms"); }
  std::filesystem::path save_verified_pdf(WebDriver&) override {
    step("save_verified_pdf");
    return "/downloads/kalvor_document.pdf";
  }
  bool upload_to_candidate(WebDriver&, const std::filesystem::path& pdf,
                           const std::string& type) override {
    step("upload_to_candidate");
    // Checks the handover between steps: the path returned by save_verified_pdf, or given to an
    // upload-only run, must arrive here unchanged.
    EXPECT_EQ(pdf, "/downloads/kalvor_document.pdf");
    // Set after step(), so a failing upload leaves the type empty, while a stopped one still
    // records it.
    upload_type = type;
    return upload_answer;
  }
};

// Shared ground for the run tests: a temporary home, the status lines, and the prompts with their
// scripted answers. The callbacks built in make() point back to this fixture, so a run must not
// outlive it.
struct RunFrame : ::testing::Test {
  TempFolder home;
  std::vector<std::string> lines;
  std::vector<std::string> asked;  // kinds of the prompts asked
  std::vector<PromptResponse> answers;

  std::unique_ptr<ScriptedRun> make(const std::string& browser) {
    Settings settings = quick_settings();
    // Neither folder exists yet at this point; creating both is left to the run.
    settings.download_directory = home.path() / "Downloads" / "Velmora";
    settings.chrome_arguments = {"--headless=new"};
    return std::make_unique<ScriptedRun>(
        "/x.pdf", "user", "s3cret-password", true, browser,
        [this](const std::string& line) { lines.push_back(line); },
        [this](UiPrompt& p) -> PromptResponse {
          asked.push_back(p.kind);
          // The choice must offer theory first and practice second. at() is used because a failed
          // EXPECT does not stop the function, and a missing option should then throw rather than
          // read out of range.
          if (p.kind == "choice") {
            EXPECT_EQ(p.options.size(), 2u);
            EXPECT_EQ(p.options.at(0).value, "theory");
            EXPECT_EQ(p.options.at(1).value, "practice");
          }
          // Answers are used up from the front. Once they run out, each further prompt gets an
          // empty response, the same as a question closed without an answer.
          PromptResponse answer = answers.empty() ? PromptResponse{} : answers.front();
          if (!answers.empty()) answers.erase(answers.begin());
          return answer;
        },
        settings);
  }
};

TEST_F(RunFrame, OutcomesAndTheCredentialWipe) {
  struct Case {
    const char* name;
    std::vector<PromptResponse> answers;
    bool upload_answer;
    std::vector<std::string> expected_prompts;
    bool uploaded;
    const char* message;
    const char* upload_type;
  };
  // An unknown choice such as "both" is treated like a cancelled one, and the empty upload type
  // shows that the upload was never entered. In "upload stopped" the type is recorded, because
  // there the upload itself gave up.
  const Case cases[] = {
      {"declined", {false}, true, {"yes_no"}, false, DECLINED_MESSAGE, ""},
      {"no answer", {PromptResponse{}}, true, {"yes_no"}, false, DECLINED_MESSAGE, ""},
      {"choice cancelled",
       {true, PromptResponse{}},
       true,
       {"yes_no", "choice"},
       false,
       CANCELLED_MESSAGE,
       ""},
      {"unknown choice",
       {true, std::string("both")},
       true,
       {"yes_no", "choice"},
       false,
       CANCELLED_MESSAGE,
       ""},
      {"upload stopped",
       {true, std::string("theory")},
       false,
       {"yes_no", "choice"},
       false,
       CANCELLED_MESSAGE,
       "theory"},
      {"uploaded",
       {true, std::string("practice")},
       true,
       {"yes_no", "choice"},
       true,
       UPLOADED_MESSAGE,
       "practice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one fixture, so lines and prompts left by the previous run have to go first.
    lines.clear();
    asked.clear();
    answers = c.answers;
    auto run = make("Chrome");
    run->upload_answer = c.upload_answer;
    const AutomationResult result = run->run();
    // The result and the run refer to the same session, so either can be used to reach the open
    // browser afterwards.
    EXPECT_EQ(result.driver.get(), run->session);
    EXPECT_EQ(run->driver.get(), run->session);
    EXPECT_EQ(result.verified_pdf, "/downloads/kalvor_document.pdf");
    EXPECT_EQ(result.uploaded_to_student, c.uploaded);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(asked, c.expected_prompts);
    EXPECT_EQ(run->upload_type, c.upload_type);
    // Together with the two checks below this fixes the time of the wipe: the password is still
    // whole at the login step and gone once run() has returned.
    EXPECT_EQ(run->password_seen_by_authenticate, "s3cret-password");
    EXPECT_EQ(run->username, "");
    EXPECT_EQ(run->password, "");
    EXPECT_FALSE(run->session->quit_called);  // the browser stays open for the window
    // Asserted, not expected, because the next lines index into the vector.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Άνοιγμα ιδιωτικού παραθύρου Chrome…");
    EXPECT_EQ(lines[1],
              "Η ψηφιακή βεβαίωση ολοκληρώθηκε. Επιλέξτε αν θέλετε μεταφόρτωση στον μαθητή…");
  }
}

TEST_F(RunFrame, AFailingStepLeavesUnchangedWithTheBrowserKeptAndCredentialsWiped) {
  // The chosen steps lie at different points: the first one, one in the middle, the saving, and
  // the upload that follows the prompts. The answers are set again for each, since a run that
  // fails early leaves them unused.
  for (const char* failing :
       {"open_service", "authorize", "save_verified_pdf", "upload_to_candidate"}) {
    SCOPED_TRACE(failing);
    answers = {true, std::string("theory")};
    auto run = make("Chrome");
    run->failing_step = failing;
    // The sentence equals the one thrown by step(), so the frame adds nothing to it and replaces
    // nothing.
    EXPECT_EQ(error_text([&] { run->run(); }), std::string("Απέτυχε το βήμα ") + failing + ".");
    EXPECT_EQ(run->steps.back(), failing);
    // A run that throws returns no result, so its own driver member is the remaining way to the
    // browser.
    ASSERT_NE(run->driver, nullptr);
    EXPECT_EQ(run->driver.get(), run->session);
    EXPECT_FALSE(run->session->quit_called);
    EXPECT_EQ(run->username, "");
    EXPECT_EQ(run->password, "");
  }
  // A WebDriver error passes through with its own type, also wiping.
  auto run = make("Chrome");
  run->webdriver_failure = true;
  run->failing_step = "authenticate";
  EXPECT_THROW(run->run(), webdriver::TimeoutError);
  EXPECT_EQ(run->password, "");
}

TEST_F(RunFrame, TypedEventsTellEachOutcomeAndTheStageAFailureEndedIn) {
  using K = RunEventKind;
  struct Case {
    const char* name;
    std::vector<PromptResponse> answers;
    bool upload_answer;
    std::string failing_step;
    bool webdriver_failure;
    std::vector<K> kinds;
    RunStage stage;  // of the failure, when there is one
    std::string message;
  };
  // Rows without a failure carry browser_start merely to fill the field; it is not compared. The
  // last row differs from the other failures: a WebDriver timeout is reported with a fixed page
  // message, whereas an AutomationError keeps its own sentence.
  const Case cases[] = {
      {"declined",
       {false},
       true,
       "",
       false,
       {K::started, K::pdf_saved, K::upload_declined},
       RunStage::browser_start,
       ""},
      {"choice cancelled",
       {true, PromptResponse{}},
       true,
       "",
       false,
       {K::started, K::pdf_saved, K::stopped},
       RunStage::browser_start,
       ""},
      {"upload stopped at a question",
       {true, std::string("theory")},
       false,
       "",
       false,
       {K::started, K::pdf_saved, K::declaration_type, K::stopped},
       RunStage::browser_start,
       ""},
      {"uploaded",
       {true, std::string("practice")},
       true,
       "",
       false,
       {K::started, K::pdf_saved, K::declaration_type, K::uploaded},
       RunStage::browser_start,
       ""},
      {"certification fails",
       {},
       true,
       "authorize",
       false,
       {K::started, K::failed},
       RunStage::certification,
       "Απέτυχε το βήμα authorize."},
      {"saving fails",
       {},
       true,
       "save_verified_pdf",
       false,
       {K::started, K::failed},
       RunStage::certified_pdf,
       "Απέτυχε το βήμα save_verified_pdf."},
      {"upload fails",
       {true, std::string("theory")},
       true,
       "upload_to_candidate",
       false,
       {K::started, K::pdf_saved, K::declaration_type, K::failed},
       RunStage::identity,
       "Απέτυχε το βήμα upload_to_candidate."},
      {"page timeout",
       {},
       true,
       "open_taxisnet",
       true,
       {K::started, K::failed},
       RunStage::certification,
       MESSAGE_PAGE_TIMEOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answers = c.answers;
    auto run = make("Chrome");
    run->upload_answer = c.upload_answer;
    run->failing_step = c.failing_step;
    run->webdriver_failure = c.webdriver_failure;
    std::vector<RunEvent> events;
    run->report = [&](const RunEvent& event) { events.push_back(event); };
    // Failing rows throw out of run(), but this test is about the events sent before that. An
    // unexpected exception still shows up, as a wrong list of kinds.
    try {
      run->run();
    } catch (...) {
    }
    std::vector<K> kinds;
    for (const RunEvent& event : events) {
      kinds.push_back(event.kind);
      EXPECT_EQ(event.declaration, "/x.pdf");
      if (event.kind == K::started) {
        EXPECT_EQ(event.browser, "Chrome");
      } else if (event.kind == K::pdf_saved) {
        EXPECT_EQ(event.certified_pdf, "/downloads/kalvor_document.pdf");
      } else if (event.kind == K::declaration_type) {
        // The event holds the bare type, so it is wrapped to compare with the scripted answer.
        // Index 1 is the choice, because index 0 answered the yes or no question.
        EXPECT_EQ(PromptResponse(event.declaration_type), c.answers.at(1));
      } else if (event.kind == K::failed) {
        EXPECT_EQ(event.stage, c.stage);
        EXPECT_EQ(event.message, c.message);
      }
    }
    // The whole sequence is compared, so a missing, doubled or misplaced event fails. In each
    // failing row the failure is the last event.
    EXPECT_EQ(kinds, c.kinds);
  }
}

TEST_F(RunFrame, AnUploadOnlyNeverOpensTheCertificationService) {
  struct Case {
    const char* name;
    std::vector<PromptResponse> answers;
    bool upload_answer;
    std::vector<RunEventKind> kinds;
    bool uploaded;
    const char* message;
    bool reaches_upload;
  };
  using K = RunEventKind;
  // One answer per row is enough, because the yes or no question is not asked and the first prompt
  // is already the choice of type.
  const Case cases[] = {
      {"uploaded",
       {std::string("practice")},
       true,
       {K::started, K::pdf_saved, K::declaration_type, K::uploaded},
       true,
       UPLOADED_ONLY_MESSAGE,
       true},
      {"type not chosen",
       {PromptResponse{}},
       true,
       {K::started, K::pdf_saved, K::stopped},
       false,
       CANCELLED_MESSAGE,
       false},
      {"stopped in the upload",
       {std::string("theory")},
       false,
       {K::started, K::pdf_saved, K::declaration_type, K::stopped},
       false,
       CANCELLED_MESSAGE,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answers = c.answers;
    asked.clear();
    auto run = make("Chrome");
    run->upload_only = true;
    // The PDF to upload takes the place of the declaration. It is the same path that the scripted
    // upload expects to receive.
    run->pdf_path = "/downloads/kalvor_document.pdf";
    run->upload_answer = c.upload_answer;
    std::vector<RunEvent> events;
    run->report = [&](const RunEvent& event) { events.push_back(event); };
    const AutomationResult result = run->run();
    EXPECT_EQ(result.uploaded_to_student, c.uploaded);
    EXPECT_EQ(result.message, c.message);
    // No saving step ran, so this is the given PDF passed through to the result.
    EXPECT_EQ(result.verified_pdf, "/downloads/kalvor_document.pdf");
    EXPECT_EQ(asked, std::vector<std::string>{"choice"});  // no "upload now?" question
    // Not one certification step: only the upload, when the type was chosen.
    EXPECT_EQ(run->steps, c.reaches_upload ? std::vector<std::string>{"upload_to_candidate"}
                                           : std::vector<std::string>{});
    std::vector<K> kinds;
    for (const RunEvent& event : events) kinds.push_back(event.kind);
    EXPECT_EQ(kinds, c.kinds);
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(events[0].upload_only);
    // pdf_saved is reported for an upload-only run as well, naming the PDF it was given.
    EXPECT_EQ(events[1].certified_pdf, "/downloads/kalvor_document.pdf");
    EXPECT_EQ(run->password, "");
  }
}

TEST_F(RunFrame, StepsRunInOrderWithTheCertifiedPdf) {
  answers = {false};
  auto run = make("Chrome");
  run->run();
  // An exact comparison, so an added, dropped or swapped step fails here.
  const std::vector<std::string> expected = {"open_service", "open_taxisnet",     "authenticate",
                                             "authorize",    "advance_to_upload", "upload_pdf",
                                             "choose_sms",   "save_verified_pdf"};
  EXPECT_EQ(run->steps, expected);  // declined: the driving-school side is never reached
}

TEST_F(RunFrame, ChromeSessionOptionsAndPageLoadLimit) {
  answers = {false};
  auto run = make("Chrome");
  run->run();
  // Asserted because the options are dereferenced below.
  ASSERT_TRUE(run->chrome);
  EXPECT_FALSE(run->firefox);
  // canonical() needs an existing folder and resolves symbolic links, so the comparisons below
  // demand that the run hands the browser the resolved path.
  const auto folder = std::filesystem::canonical(home.path() / "Downloads" / "Velmora");
  EXPECT_TRUE(std::filesystem::is_directory(folder));  // parents created along with it
  // The private window flag comes first and the arguments from the settings follow it.
  const std::vector<std::string> args = {"--incognito", "--headless=new"};
  EXPECT_EQ(run->chrome->arguments, args);
  // The objects are compared as a whole, so an extra preference fails as much as a missing one.
  const nlohmann::json prefs = {{"credentials_enable_service", false},
                                {"profile.password_manager_enabled", false},
                                {"download.default_directory", folder.string()},
                                {"download.prompt_for_download", false},
                                {"download.directory_upgrade", true},
                                {"plugins.always_open_pdf_externally", true}};
  EXPECT_EQ(run->chrome->prefs, prefs);
  EXPECT_EQ(run->chrome->download_directory, folder);
  // A page may take 60 seconds to load; the value is in milliseconds.
  EXPECT_EQ(run->session->timeouts.page_load_ms, 60000);
  EXPECT_EQ(run->session->count("cdp Browser.setDownloadBehavior"), 1);
  EXPECT_EQ(run->session->count("cdp Page.setDownloadBehavior"), 1);
}

TEST_F(RunFrame, AnyOtherBrowserNameStartsFirefox) {
  // The name must be exactly "Chrome": a small first letter or a trailing space is already another
  // name, and so is an empty one.
  for (const char* name : {"Firefox", "", "chrome", "Chrome "}) {
    SCOPED_TRACE(name);
    lines.clear();
    answers = {false};
    auto run = make(name);
    run->run();
    EXPECT_FALSE(run->chrome);
    ASSERT_TRUE(run->firefox);
    const auto folder = std::filesystem::canonical(home.path() / "Downloads" / "Velmora");
    const nlohmann::json prefs = {
        {"browser.privatebrowsing.autostart", true},
        {"signon.rememberSignons", false},
        {"browser.download.folderList", 2},
        {"browser.download.dir", folder.string()},
        {"browser.download.useDownloadDir", true},
        {"browser.helperApps.neverAsk.saveToDisk", "application/pdf"},
        {"browser.download.always_ask_before_handling_new_types", true},
        {"pdfjs.disabled", true}};
    EXPECT_EQ(run->firefox->prefs, prefs);
    // The DevTools commands that set up downloads belong to the Chrome path; Firefox gets its
    // folder through the preferences above.
    EXPECT_EQ(run->session->count("cdp "), 0);
    // The status line names the browser that was really started, whatever name was passed in.
    EXPECT_EQ(lines.at(0), "Άνοιγμα ιδιωτικού παραθύρου Firefox…");
  }
}

TEST_F(RunFrame, AFileInTheWayOfTheDownloadFolderStopsBeforeAnyBrowser) {
  std::filesystem::create_directories(home.path() / "Downloads");
  // An output stream creates no folders, hence the line above. The temporary stream closes at the
  // end of this statement, leaving a plain file where the run needs a folder.
  std::ofstream(home.path() / "Downloads" / "Velmora") << "not a folder";
  auto run = make("Chrome");
  EXPECT_THROW(run->run(), std::filesystem::filesystem_error);
  EXPECT_FALSE(run->chrome);
  EXPECT_EQ(run->driver, nullptr);
  // Even the first status line is missing, so the folder is prepared before the user is told that
  // a window opens.
  EXPECT_TRUE(lines.empty());
}

TEST_F(RunFrame, PageLoadLimitRefusedLeavesTheBrowserForTheWindow) {
  auto run = make("Chrome");
  // The session does not exist until run() launches it, so the refusal is installed through the
  // hook.
  run->prepare = [](FakeWebDriver& fake) {
    fake.on_set_timeouts = [] { throw webdriver::InvalidArgumentError("invalid argument", ""); };
  };
  EXPECT_THROW(run->run(), webdriver::InvalidArgumentError);
  EXPECT_NE(run->driver, nullptr);  // started: the window must be able to close it
  // The limit is set before the first step, so a refusal means that no page was opened.
  EXPECT_TRUE(run->steps.empty());
  EXPECT_EQ(run->password, "");
}

TEST(ChromeDownloads, OneStatusLineOnlyWhenBothCommandsAreRefused) {
  struct Case {
    bool browser_accepts;
    bool page_accepts;
    std::size_t lines;
  };
  // All four combinations: one accepted command is enough to stay silent, whichever of the two it
  // is.
  const Case cases[] = {{false, false, 1}, {true, false, 0}, {false, true, 0}, {true, true, 0}};
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    KalvorAutomation automation(
        "/x.pdf", "", "", true, "Chrome", [&](const std::string& line) { lines.push_back(line); },
        {}, quick_settings());
    FakeWebDriver session;
    std::vector<nlohmann::json> sent;
    session.on_cdp = [&](const std::string& command, const nlohmann::json& params) {
      // Recorded before the possible refusal, so a rejected command appears in the list as well.
      sent.push_back({{"cmd", command}, {"params", params}});
      const bool accepts =
          command == "Browser.setDownloadBehavior" ? c.browser_accepts : c.page_accepts;
      if (!accepts) throw webdriver::UnknownError("unknown error", "refused");
      return nlohmann::json::object();
    };
    KalvorAutomationTestPeer(automation).configure_chrome_downloads(session, "/dl");
    // Both commands are expected in every row and in this order: the second is sent even when the
    // first was accepted, and a refused first does not stop it. Only the Browser command asks for
    // events.
    const std::vector<nlohmann::json> expected = {
        {{"cmd", "Browser.setDownloadBehavior"},
         {"params", {{"behavior", "allow"}, {"downloadPath", "/dl"}, {"eventsEnabled", true}}}},
        {{"cmd", "Page.setDownloadBehavior"},
         {"params", {{"behavior", "allow"}, {"downloadPath", "/dl"}}}}};
    EXPECT_EQ(sent, expected);
    ASSERT_EQ(lines.size(), c.lines);
    if (c.lines == 1) {
      EXPECT_EQ(lines[0],
                "Ο Chrome δεν δέχτηκε την αρχική ρύθμιση λήψεων. Θα χρησιμοποιηθεί η απευθείας "
                "ασφαλής λήψη του PDF.");
    }
  }
}

}  // namespace
}  // namespace velmora::automation
