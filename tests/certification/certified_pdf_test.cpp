// The parts of the certified-PDF step that a real browser cannot be made to produce on cue:
// a data URL that breaks strict Base64, a page that reports a failure without a text, a script
// limit that was "none" before the fetch; and the checks on the file the user picks.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "automation/kalvor_automation.h"
#include "tests/support/chrome_for_tests.h"
#include "tests/support/test_files.h"

namespace velmora::automation {

// Reaches the private steps of one automation object.
class KalvorAutomationTestPeer {
 public:
  // Forwards unchanged, so the path returned or the exception thrown in a test is the private
  // step's own.
  static std::filesystem::path fetch(KalvorAutomation& automation, webdriver::WebDriver& session,
                                     const std::string& url) {
    return automation.download_pdf_through_browser(session, url);
  }
  static std::filesystem::path pick(KalvorAutomation& automation) {
    return automation.pick_verified_pdf_by_hand();
  }
};

namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;
using webdriver::Timeouts;

// Answers only what the in-page fetch asks: the timeouts and one async script.
class ScriptedSession : public webdriver::WebDriver {
 public:
  // What get_timeouts() reports, and so the value that the fetch has to put back when it is done.
  Timeouts earlier;
  // A callable and not a plain value, so that a case can also throw, as the script timeout does.
  // It must be set before a fetch: calling an empty std::function throws std::bad_function_call.
  std::function<nlohmann::json()> async_result;
  // Takes effect from the second set_timeouts() call on. The first one sets the limit for the
  // fetch and has to succeed.
  bool refuse_restore = false;
  // The calls in order: index 0 is the limit for the fetch, index 1 the restored one. A refused
  // call is listed too, because it is stored before the throw.
  std::vector<Timeouts> timeouts_set;
  std::vector<nlohmann::json> script_arguments;

  std::string browser_name() const override { return "chrome"; }
  void set_timeouts(const Timeouts& timeouts) override {
    timeouts_set.push_back(timeouts);
    // The current call is already in the list, so the size is 1 during the first call and 2 during
    // the restore, which is the one refused.
    if (refuse_restore && timeouts_set.size() > 1)
      throw webdriver::UnknownError("unknown error", "refused");
  }
  Timeouts get_timeouts() override { return earlier; }
  nlohmann::json execute_async_script(const std::string&, const nlohmann::json& args) override {
    // Recorded before the result is produced, so a case whose script throws still shows that the
    // script was started once.
    script_arguments.push_back(args);
    return async_result();
  }

  // Being [[noreturn]] lets the overrides below have a return type and no return statement. A
  // std::logic_error does not match the tests' catch of AutomationError.
  [[noreturn]] static void unexpected() { throw std::logic_error("not used by the fetch"); }
  void navigate(const std::string&) override { unexpected(); }
  std::string current_url() override { unexpected(); }
  std::vector<webdriver::Element> find_elements(webdriver::By, const std::string&) override {
    unexpected();
  }
  webdriver::Element find_element(webdriver::By, const std::string&) override { unexpected(); }
  nlohmann::json execute_script(const std::string&, const nlohmann::json&) override {
    unexpected();
  }
  nlohmann::json execute_cdp(const std::string&, const nlohmann::json&) override { unexpected(); }
  // Does nothing instead of calling unexpected(): an exception leaving a noexcept function would
  // end the whole test program.
  void quit() noexcept override {}
  std::vector<webdriver::Element> find_elements_from(const std::string&, webdriver::By,
                                                     const std::string&) override {
    unexpected();
  }
  webdriver::Element find_element_from(const std::string&, webdriver::By,
                                       const std::string&) override {
    unexpected();
  }
  std::optional<std::string> element_attribute(const std::string&, const std::string&) override {
    unexpected();
  }
  nlohmann::json element_property(const std::string&, const std::string&) override { unexpected(); }
  std::string element_text(const std::string&) override { unexpected(); }
  bool element_displayed(const std::string&) override { unexpected(); }
  bool element_enabled(const std::string&) override { unexpected(); }
  bool element_selected(const std::string&) override { unexpected(); }
  void element_click(const std::string&) override { unexpected(); }
  void element_clear(const std::string&) override { unexpected(); }
  void element_send_keys(const std::string&, const std::string&) override { unexpected(); }
};

// 15 bytes, a multiple of three, so the Base64 form is 20 characters with no padding.
const std::string PDF = "%PDF-1.4\n%%EOF\n";
const std::string PDF_BASE64 = "JVBERi0xLjQKJSVFT0YK";  // the bytes above

// The 90 seconds differ from the 30000 ms that the first test sets as the earlier limit, so a
// mix-up of the two values shows.
Settings settings_for(const fs::path& downloads) {
  Settings settings;
  settings.download_directory = downloads;
  settings.script_timeout_seconds = 90;
  return settings;
}

TEST(InPageFetch, OutcomesOfThePageScript) {
  // Has no final full stop: a text from the page is appended after ": ", and without such a text a
  // "." closes the sentence.
  const std::string failed = "Ο Chrome δεν μπόρεσε να λάβει απευθείας το βεβαιωμένο PDF";
  const std::string invalid = "Η απευθείας λήψη δεν επέστρεψε έγκυρο PDF.";
  struct Case {
    const char* name;
    std::function<nlohmann::json()> result;
    std::string error;  // empty: the PDF is written
  };
  const Case cases[] = {
      {"pdf",
       [] {
         // The URL names no media type and is still accepted. The PDF is recognised by its decoded
         // bytes.
         return nlohmann::json{{"ok", true}, {"dataUrl", "data:;base64," + PDF_BASE64}};
       },
       ""},
      {"http status",
       [] {
         return nlohmann::json{{"ok", false}, {"error", "Error: HTTP 503"}};
       },
       failed + ": Error: HTTP 503"},
      {"failure without text",
       [] {
         // No "error" key at all: the message must still be a whole sentence, with no ": " left
         // hanging at its end.
         return nlohmann::json{{"ok", false}};
       },
       failed + "."},
      {"failure with empty text",
       [] {
         return nlohmann::json{{"ok", false}, {"error", ""}};
       },
       failed + "."},
      {"not an object", [] { return nlohmann::json("done"); }, failed + "."},
      {"script timeout",
       []() -> nlohmann::json { throw webdriver::TimeoutError("script timeout", "slow"); },
       failed + "."},
      {"line break in the Base64",
       [] {
         // Without the line break this is the Base64 of PDF, so a decoder that skips white space
         // would accept it. The strict one has to refuse.
         return nlohmann::json{{"ok", true},
                               {"dataUrl", "data:application/pdf;base64,JVBERi0x\nLjQKJSVFT0YK"}};
       },
       invalid},
      {"no comma",
       [] {
         // The text is valid Base64 of a PDF, so the missing comma is the one thing wrong with it.
         return nlohmann::json{{"ok", true}, {"dataUrl", PDF_BASE64}};
       },
       invalid},
      {"data URL not a text",
       [] {
         // A number in place of the string must end in the same message and not in a JSON type
         // error.
         return nlohmann::json{{"ok", true}, {"dataUrl", 12}};
       },
       invalid},
      {"not a PDF",
       [] {
         // Decodes without fault to the six bytes "<html>", so the refusal has to come from
         // looking at the content.
         return nlohmann::json{{"ok", true}, {"dataUrl", "data:text/html;base64,PGh0bWw+"}};
       },
       invalid},
      {"four bytes",
       [] {
         // The part after the comma decodes to "%PDF", one byte short of the five-byte header
         // "%PDF-".
         return nlohmann::json{{"ok", true}, {"dataUrl", "data:,JVBERg=="}};
       },
       invalid},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.name);
    // A new folder for each case, so the first name of the series is free and the check for
    // leftovers sees this case alone.
    test::TempDir downloads;
    KalvorAutomation automation("/tmp/declaration.pdf", "user", "secret", true, "Chrome", {}, {},
                                settings_for(downloads.path()));
    ScriptedSession session;
    session.earlier.script_ms = 30000;
    session.async_result = entry.result;
    if (entry.error.empty()) {
      const fs::path saved = KalvorAutomationTestPeer::fetch(automation, session, "http://x/d/1");
      // The saved path comes back resolved. Without canonical() the comparison would fail where
      // the temporary folder is reached through a symbolic link.
      EXPECT_EQ(saved, fs::canonical(downloads.path()) / "kalvor_document.pdf");
      EXPECT_EQ(read_file(saved), PDF);
    } else {
      try {
        KalvorAutomationTestPeer::fetch(automation, session, "http://x/d/1");
        // Reached when the fetch returns normally. Without it, a missing error would go unnoticed
        // in this block.
        ADD_FAILURE() << "no error";
      } catch (const AutomationError& error) {
        EXPECT_EQ(error.what(), entry.error);
      }
      EXPECT_TRUE(fs::is_empty(downloads.path())) << "a file was left behind";
    }
    // The 90-second limit for the fetch, then exactly the earlier value back.
    ASSERT_EQ(session.timeouts_set.size(), 2U);
    // The setting is in seconds and the session takes milliseconds: 90 * 1000 = 90000.
    EXPECT_EQ(session.timeouts_set[0].script_ms, 90000);
    // Checked for the failing cases too, so the limit is put back even when the script throws or
    // the answer is refused.
    EXPECT_EQ(session.timeouts_set[1].script_ms, 30000);
    EXPECT_FALSE(session.timeouts_set[1].page_load_ms) << "only the script limit is restored";
    ASSERT_EQ(session.script_arguments.size(), 1U);
    // The URL travels as the single script argument, not inside the script text, and one entry in
    // the list means that there was no second attempt.
    EXPECT_EQ(session.script_arguments[0], nlohmann::json::array({"http://x/d/1"}));
  }
}

TEST(InPageFetch, RestoresAnUnlimitedScriptLimitAndIgnoresARefusal) {
  test::TempDir downloads;
  KalvorAutomation automation("/tmp/declaration.pdf", "user", "secret", true, "Chrome", {}, {},
                              settings_for(downloads.path()));
  ScriptedSession session;
  // There is no number to put back here, so the restore has to send the "unlimited" flag itself.
  session.earlier.script_unlimited = true;
  // The restore throws UnknownError, yet the fetch must still return the saved file: a limit that
  // cannot be put back does not undo a good download.
  session.refuse_restore = true;
  session.async_result = [] {
    return nlohmann::json{{"ok", true}, {"dataUrl", "data:application/pdf;base64," + PDF_BASE64}};
  };
  // The first two names of the series are taken, so the new file gets "(2)" and the older ones
  // keep their content.
  write_file(downloads.path() / "kalvor_document.pdf", "older");
  write_file(downloads.path() / "kalvor_document (1).pdf", "older");

  const fs::path saved = KalvorAutomationTestPeer::fetch(automation, session, "https://x/d");
  EXPECT_EQ(saved.filename(), "kalvor_document (2).pdf");
  EXPECT_EQ(read_file(saved), PDF);
  EXPECT_EQ(read_file(downloads.path() / "kalvor_document.pdf"), "older");
  ASSERT_EQ(session.timeouts_set.size(), 2U);
  EXPECT_TRUE(session.timeouts_set[1].script_unlimited);
}

TEST(InPageFetch, AllNamesTakenOrFolderMissing) {
  test::TempDir downloads;
  ScriptedSession session;
  session.async_result = [] {
    return nlohmann::json{{"ok", true}, {"dataUrl", "data:application/pdf;base64," + PDF_BASE64}};
  };
  {
    // The "missing" folder is never created, so the download itself succeeds and the failure comes
    // from saving. The inner block ends this object before the second one is built.
    KalvorAutomation automation("/tmp/declaration.pdf", "user", "secret", true, "Chrome", {}, {},
                                settings_for(downloads.path() / "missing"));
    try {
      KalvorAutomationTestPeer::fetch(automation, session, "https://x/d");
      ADD_FAILURE() << "no error";
    } catch (const AutomationError& error) {
      EXPECT_STREQ(error.what(), "Το νέο ψηφιακά βεβαιωμένο PDF δεν μπόρεσε να αποθηκευτεί.");
    }
  }
  // Occupies every name of the series, so the second fetch fails while choosing a name. Its
  // message differs from that of a failed write.
  for (int index = 0; index < VERIFIED_PDF_NAME_COUNT; ++index)
    std::ofstream(downloads.path() / verified_pdf_name(index)).put('x');
  KalvorAutomation automation("/tmp/declaration.pdf", "user", "secret", true, "Chrome", {}, {},
                              settings_for(downloads.path()));
  try {
    KalvorAutomationTestPeer::fetch(automation, session, "https://x/d");
    ADD_FAILURE() << "no error";
  } catch (const AutomationError& error) {
    EXPECT_STREQ(error.what(), "Δεν βρέθηκε διαθέσιμο όνομα για το νέο ψηφιακά βεβαιωμένο PDF.");
  }
}

TEST(FilePrompt, ChecksTheChosenFile) {
  test::TempDir folder;
  // Accepted picks are compared as resolved paths, so the expected ones have to start from the
  // resolved folder.
  const fs::path base = fs::canonical(folder.path());
  write_file(base / "Certified.PDF", PDF);
  // The files here separate the checks: this one has the right name and wrong content, while
  // report.txt has the right content and the wrong extension.
  write_file(base / "notes.pdf", "just some text");
  write_file(base / "short.pdf", "%PDF");
  write_file(base / "report.txt", PDF);
  fs::create_directory(base / "folder.pdf");
  fs::create_symlink(base / "Certified.PDF", base / "link.pdf");

  const std::string invalid = "Το επιλεγμένο αρχείο δεν είναι έγκυρο PDF.";
  struct Case {
    const char* name;
    // An empty string and an empty PromptResponse are different answers, but both mean that no
    // file was chosen and give the same message.
    PromptResponse answer;
    std::string error;  // empty: accepted
    // The default lets the refused cases leave this out. It is read for accepted files alone.
    fs::path expected = {};
  };
  const Case cases[] = {
      {"upper-case extension", (base / "Certified.PDF").string(), "", base / "Certified.PDF"},
      {"symbolic link resolved", (base / "link.pdf").string(), "", base / "Certified.PDF"},
      {"text named .pdf", (base / "notes.pdf").string(), invalid},
      {"four bytes", (base / "short.pdf").string(), invalid},
      {"other extension", (base / "report.txt").string(), invalid},
      {"folder", (base / "folder.pdf").string(), invalid},
      {"missing", (base / "gone.pdf").string(), invalid},
      {"cancelled", std::string(), "Δεν επιλέχθηκε το νέο ψηφιακά βεβαιωμένο PDF."},
      {"nothing", PromptResponse{}, "Δεν επιλέχθηκε το νέο ψηφιακά βεβαιωμένο PDF."},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.name);
    // Declared before the automation object, whose callback keeps a reference to it.
    std::vector<std::string> asked;
    KalvorAutomation automation(
        "/tmp/declaration.pdf", "user", "secret", true, "Chrome", {},
        [&](UiPrompt& question) {
          asked.push_back(question.kind + "|" + question.title + "|" + question.message);
          return entry.answer;
        },
        settings_for(base));
    if (entry.error.empty()) {
      EXPECT_EQ(KalvorAutomationTestPeer::pick(automation), entry.expected);
    } else {
      try {
        KalvorAutomationTestPeer::pick(automation);
        ADD_FAILURE() << "no error";
      } catch (const AutomationError& error) {
        EXPECT_EQ(error.what(), entry.error);
      }
    }
    // Exactly one question, also after a bad choice: a refused file ends the step with an error
    // instead of asking again.
    EXPECT_EQ(asked, std::vector<std::string>{
                         "file|Εντοπισμός βεβαιωμένου PDF|Δεν εντοπίστηκε αυτόματα η λήψη. "
                         "Επιλέξτε χειροκίνητα το νέο ψηφιακά βεβαιωμένο PDF που αποθηκεύτηκε."});
  }
}

// No shell is involved between the prompt and the program, so the step has to expand "~" itself,
// here from HOME.
TEST(FilePrompt, TildeStandsForTheHomeFolder) {
  test::TempDir home;
  const fs::path base = fs::canonical(home.path());
  write_file(base / "signed.pdf", PDF);
  const char* saved_home = std::getenv("HOME");
  // Copied at once, since the setenv() below may invalidate the pointer from getenv(). After that
  // saved_home serves just to tell whether HOME was set.
  const std::string previous = saved_home ? saved_home : "";
  ::setenv("HOME", base.c_str(), 1);
  KalvorAutomation automation(
      "/tmp/declaration.pdf", "user", "secret", true, "Chrome", {},
      [](UiPrompt&) { return PromptResponse{std::string("~/signed.pdf")}; }, settings_for(base));
  fs::path picked;
  // Catches a throw from the pick, so the lines below still restore HOME for the tests that
  // follow.
  EXPECT_NO_THROW(picked = KalvorAutomationTestPeer::pick(automation));
  // An unset HOME is unset again and not left as an empty string, which programs may treat
  // differently.
  if (saved_home) {
    ::setenv("HOME", previous.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  EXPECT_EQ(picked, base / "signed.pdf");
}

}  // namespace
}  // namespace velmora::automation
