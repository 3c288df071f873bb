// The candidate upload without a browser: the text rules (addresses, form data, attachment
// types) as tables, and the prompt logic of the upload and the search over scripted steps. The
// pages themselves are driven for real in the browser tests; the few paths a browser cannot
// produce on cue (a button that goes stale exactly at its click, odd DevTools replies) are
// scripted here.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

#include "automation/candidate_rules.h"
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
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Text rules

TEST(CandidateRules, WhiteSpaceTrimAndCollapse) {
  // The two expected columns keep apart two rules: trimming touches nothing but the ends, while
  // collapsing also turns each run of blanks inside the text into one space.
  struct Case {
    const char* input;
    const char* trimmed;
    const char* collapsed;
  };
  // A no-break space (U+00A0) and an em space (U+2003) count as white space here, so a check
  // limited to ASCII blanks would fail the second and fourth rows. In the third row trimming keeps
  // the three spaces and the newline with tab between the words; collapsing leaves one space at
  // each place.
  const Case cases[] = {
      {"  Παπαδόπουλος  ", "Παπαδόπουλος", "Παπαδόπουλος"},
      {"\u00a0\tΝικολάου\n", "Νικολάου", "Νικολάου"},
      {" Νικολάου   Ελένη\n\t234567897 ", "Νικολάου   Ελένη\n\t234567897",
       "Νικολάου Ελένη 234567897"},
      {"\u2003", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim_white_space(c.input), c.trimmed) << c.input;
    EXPECT_EQ(collapse_white_space(c.input), c.collapsed) << c.input;
  }
}

TEST(CandidateRules, SplitUrl) {
  struct Case {
    const char* url;
    UrlParts parts;
  };
  const Case cases[] = {
      {"https://host.gr/driving-school/candidates?name=a&x=1#top",
       {"https", "host.gr", "/driving-school/candidates", "name=a&x=1", "top"}},
      {"http://127.0.0.1:8443/driving-school/candidates",
       {"http", "127.0.0.1:8443", "/driving-school/candidates", "", ""}},
      {"/driving-school/candidates?name=b", {"", "", "/driving-school/candidates", "name=b", ""}},
      {"about:blank", {"about", "", "blank", "", ""}},
      {"https://host.gr?name=c", {"https", "host.gr", "", "name=c", ""}},
      {"", {"", "", "", "", ""}},
  };
  // Each part is compared on its own, so that a failure names the part that was cut wrongly, with
  // the address beside it.
  for (const Case& c : cases) {
    const UrlParts parts = split_url(c.url);
    EXPECT_EQ(parts.scheme, c.parts.scheme) << c.url;
    EXPECT_EQ(parts.netloc, c.parts.netloc) << c.url;
    EXPECT_EQ(parts.path, c.parts.path) << c.url;
    EXPECT_EQ(parts.query, c.parts.query) << c.url;
    EXPECT_EQ(parts.fragment, c.parts.fragment) << c.url;
  }
}

TEST(CandidateRules, FormValuesOfAQuery) {
  struct Case {
    const char* query;
    // The values expected for the key "name", in the order they stand in the query. Pairs with
    // other keys leave no gap: "name=first&page=2&name=last" gives two values, not three.
    std::vector<std::string> names;
  };
  // Splitting at "&" and "=" has to come before decoding, or an escaped separator inside a value
  // would cut it. Decoding covers keys as well: %65 is the letter "e", so "nam%65" reads as
  // "name". An escape without two hex digits is no error, and its characters pass through
  // unchanged.
  const Case cases[] = {
      {"name=%CE%9D%CE%B9%CE%BA%CE%BF%CE%BB%CE%AC%CE%BF%CF%85", {"Νικολάου"}},
      {"name=Νικολάου", {"Νικολάου"}},      // raw UTF-8 as some browsers show it
      {"name=Maria+Papa", {"Maria Papa"}},  // "+" is a space
      {"name=a%2Bb", {"a+b"}},              // an escaped plus stays a plus
      {"name=first&page=2&name=last", {"first", "last"}},
      {"page=2&name", {}},        // a pair without "=" says nothing
      {"name=&x=1", {}},          // nor one with an empty value
      {"name=100%&x", {"100%"}},  // a broken escape is kept as written
      {"name=%zz%4", {"%zz%4"}},
      {"nam%65=escaped", {"escaped"}},  // the key is decoded too
      {"Name=other", {}},               // keys are compared exactly
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(form_values(c.query, "name"), c.names) << c.query;
}

TEST(CandidateRules, FormEncodingOfAQuery) {
  struct Case {
    const char* text;
    const char* encoded;
  };
  // Greek text is escaped byte by byte from its UTF-8 form: Ν is the two bytes CE 9D and becomes
  // %CE%9D. A space becomes "+", which is why a real plus must be written %2B. Letters, digits and
  // "-", "_", "." and "~" stay as they are.
  const Case cases[] = {
      {"Νικολάου", "%CE%9D%CE%B9%CE%BA%CE%BF%CE%BB%CE%AC%CE%BF%CF%85"},
      {"Παπα Γιώργος", "%CE%A0%CE%B1%CF%80%CE%B1+%CE%93%CE%B9%CF%8E%CF%81%CE%B3%CE%BF%CF%82"},
      {"123456783", "123456783"},
      {"a-b_c.d~e", "a-b_c.d~e"},
      {"O'Brien&name=x/y?#", "O%27Brien%26name%3Dx%2Fy%3F%23"},
      {"a+b%", "a%2Bb%25"},
  };
  // The fixed strings pin the exact spelling of the address, and the second check pins the round
  // trip. Should either function change its treatment of "+" or "%" alone, the two would no longer
  // agree.
  for (const Case& c : cases) {
    EXPECT_EQ(form_encode(c.text), c.encoded) << c.text;
    // Whatever the text, the address it makes reads back as the same text.
    EXPECT_EQ(form_values(std::string("name=") + form_encode(c.text), "name"),
              std::vector<std::string>{c.text});
  }
}

TEST(CandidateRules, CredentialsAreTypedOnlyOverHttpsOrOnANamedTestOrigin) {
  // An origin is scheme, host and port together. Naming port 8444 here says nothing about port
  // 8445, nor about the same host without a port.
  const std::vector<std::string> local = {"http://127.0.0.1:8444"};
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://www1.gsis.gr/oauth2server/login.jsp", true},
      {"HTTPS://www1.gsis.gr/login", true},
      {"http://www1.gsis.gr/oauth2server/login.jsp", false},
      {"http://127.0.0.1:8444/oauth2/login?tx=1", true},
      {"http://127.0.0.1:8445/oauth2/login?tx=1", false},  // another local port
      {"http://127.0.0.1/oauth2/login", false},
      {"http://127.0.0.1:8444.evil.example/x", false},
      {"file:///tmp/login.html", false},
      {"data:text/html,<input id=j_password>", false},
      {"about:blank", false},
      {"https:///no-host", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(credentials_may_be_typed(c.url, local), c.allowed) << c.url;
  // With an empty list the address accepted above is refused: the exception for http comes from
  // the caller's list and is not built in for local hosts.
  EXPECT_FALSE(credentials_may_be_typed("http://127.0.0.1:8444/login", {}));
}

TEST(CandidateRules, CompactLabel) {
  // Upper-casing, dropping accents and removing everything but letters and digits lets differently
  // typed labels meet in one form: "Κ.Ο.Κ." becomes ΚΟΚ, and a final "ς" becomes the same Σ as any
  // other sigma.
  EXPECT_EQ(compact_label("Βεβαίωση Παρακολούθησης Θεωρητικών Μαθημάτων Κ.Ο.Κ."),
            "ΒΕΒΑΙΩΣΗΠΑΡΑΚΟΛΟΥΘΗΣΗΣΘΕΩΡΗΤΙΚΩΝΜΑΘΗΜΑΤΩΝΚΟΚ");
  // Digits survive, so a year in a label still tells two labels apart after the hyphen, brackets
  // and comma have gone.
  EXPECT_EQ(compact_label("  βεβαίωση-παρακολούθησης (ΜΟΤΟ), 2024 "),
            "ΒΕΒΑΙΩΣΗΠΑΡΑΚΟΛΟΥΘΗΣΗΣΜΟΤΟ2024");
  // A label of nothing but punctuation becomes empty, the same as no label at all.
  EXPECT_EQ(compact_label("…·;!"), "");
}

TEST(CandidateRules, WhatANoticeSaysOfTheAdd) {
  struct Case {
    const char* notice;
    AddNotice reading;
  };
  // Words of failure must outweigh words of success, because the negative forms contain the
  // positive ones: "Unsuccessful" holds "successful", "ανεπιτυχής" holds "επιτυχής", and "δεν
  // προστέθηκε" holds the verb of the first row. A notice with neither kind, such as one saying
  // that loading continues, stays undecided and is not taken for a success.
  const Case cases[] = {
      {"Το αρχείο προστέθηκε επιτυχώς.", AddNotice::success},
      {"ΕΠΙΤΥΧΗΣ ΚΑΤΑΧΩΡΙΣΗ", AddNotice::success},
      {"File uploaded successfully", AddNotice::success},
      {"Σφάλμα: η αποθήκευση απέτυχε.", AddNotice::failure},
      {"Η μεταφόρτωση απέτυχε", AddNotice::failure},
      {"Αποτυχία μεταφόρτωσης", AddNotice::failure},
      {"ΣΦΑΛΜΑΤΟΣ ΔΙΑΚΟΜΙΣΤΗ", AddNotice::failure},
      {"Δεν ήταν δυνατή η αποθήκευση.", AddNotice::failure},
      {"δεν  ειναι  δυνατη η προσθήκη", AddNotice::failure},
      {"Απαιτείται σύνδεση.", AddNotice::failure},
      {"Η εγγραφή δεν βρέθηκε.", AddNotice::failure},
      {"Δεν επιτρέπεται η ενέργεια.", AddNotice::failure},
      {"Internal Server Error", AddNotice::failure},
      {"Upload FAILED", AddNotice::failure},
      {"401 Unauthorized", AddNotice::failure},
      {"403 Forbidden", AddNotice::failure},
      {"404 Not Found", AddNotice::failure},
      {"Η μεταφόρτωση δεν ήταν επιτυχής: ανεπιτυχής αποθήκευση", AddNotice::failure},
      {"Το αρχείο δεν προστέθηκε.", AddNotice::failure},
      {"Unsuccessful upload", AddNotice::failure},
      {"Η φόρτωση συνεχίζεται…", AddNotice::undecided},
      {"", AddNotice::undecided},
  };
  for (const Case& c : cases) EXPECT_EQ(read_add_notice(c.notice), c.reading) << c.notice;
}

TEST(CandidateRules, MatchingAttachmentTypes) {
  // The order matters, since the expected results are zero-based positions in this list: the
  // theory certificate stands at 1, and the two practice certificates, for car and for motorcycle,
  // at 2 and 3.
  const std::vector<std::string> usual = {
      "Ιατρική Γνωμάτευση",
      "Βεβαίωση Παρακολούθησης Θεωρητικών Μαθημάτων Κ.Ο.Κ.",
      "Βεβαίωση Παρακολούθησης Πρακτικών Μαθημάτων Επιβατικού Αυτοκινήτου",
      "Βεβαίωση Παρακολούθησης Πρακτικών Μαθημάτων Δικύκλου",
      "Αστυνομική Ταυτότητα ή Διαβατήριο",
      "Λοιπά Δικαιολογητικά",
  };
  struct Case {
    const char* name;
    std::vector<std::string> labels;
    const char* type;
    // Positions of all the fitting labels, in ascending order. Several may fit, and none is an
    // ordinary empty result, not an error.
    std::vector<std::size_t> fitting;
  };
  // The theory rows ask for the two leading words together with ΚΟΚ or ΜΟΤΟ; the practice rows ask
  // for ΠΡΑΚΤΙΚ and a vehicle as well. Theory is recognised by what a label contains and not by
  // what it lacks, so a label about practical lessons that also carries ΚΟΚ still fits it. A type
  // name that is not known follows the practice rule.
  const Case cases[] = {
      {"theory in the usual list", usual, "theory", {1}},
      {"practice in the usual list: car and motorcycle", usual, "practice", {2, 3}},
      {"any other type follows the practice rule", usual, "something", {2, 3}},
      {"accents, case and punctuation make no difference",
       {"ΒΕΒΑΙΩΣΗ  παρακολουθησης θεωρητικων Κ Ο Κ",
        "βεβαιωση παρακολουθησης πρακτικων "
        "μαθηματων ΕΠΙΒΑΤΙΚΟΥ"},
       "theory",
       {0}},
      {"theory: ΜΟΤΟ without ΚΟΚ fits", {"Βεβαίωση Παρακολούθησης Θεωρίας ΜΟΤΟ"}, "theory", {0}},
      {"theory does not exclude a label naming practical lessons",
       {"Βεβαίωση Παρακολούθησης Πρακτικών Μαθημάτων ΚΟΚ"},
       "theory",
       {0}},
      {"practice needs a vehicle", {"Βεβαίωση Παρακολούθησης Πρακτικών Μαθημάτων"}, "practice", {}},
      {"practice needs ΠΡΑΚΤΙΚ", {"Βεβαίωση Παρακολούθησης Επιβατικού"}, "practice", {}},
      {"both leading words are needed",
       {"Παρακολούθηση Θεωρίας ΚΟΚ", "Βεβαίωση ΚΟΚ"},
       "theory",
       {}},
      {"two fitting at 1 and 4 of six",
       {"Άλλο", "Βεβαίωση Παρακολούθησης ΚΟΚ", "Άλλο", "Άλλο", "ΒΕΒΑΙΩΣΗ ΠΑΡΑΚΟΛΟΥΘΗΣΗΣ ΜΟΤΟ",
        "Άλλο"},
       "theory",
       {1, 4}},
      {"stems take any ending", {"Βεβαιώσεις Παρακολουθήσεως ΚΟΚ"}, "theory", {}},
      {"an empty list", {}, "theory", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(matching_attachment_options(c.labels, c.type), c.fitting) << c.name;
}

// ---------------------------------------------------------------------------------------------
// The upload sequence and the surname confirmation, over scripted steps

Settings quick_settings() {
  // Waits stay real but short: at one poll per millisecond, 0.2 seconds leaves room for at most
  // about 200 polls. A condition that is never met therefore costs a fraction of a second and not
  // the usual timeout.
  Settings s;
  s.default_timeout_seconds = 0.2;
  s.poll_interval_seconds = 0.001;
  // The zeros take out the pauses and settling times, which matter to a live page but would only
  // slow down scripted steps that answer at once.
  s.pause_scale = 0;
  s.add_outcome_settle_seconds = 0;
  s.record_check_timeout_seconds = 0;
  return s;
}

// Replaces the steps that read the PDF or drive the browser, and leaves the base class its own
// part: the size check, the surname confirmation, the order of the steps and the reported events.
// The overrides can be private because the base class reaches them by virtual call.
class ScriptedUpload : public KalvorAutomation {
 public:
  using KalvorAutomation::KalvorAutomation;

  // Handed out by read_candidate_identity, so a test must set it before it starts the upload.
  pdf_identity::CandidateIdentity identity;
  // The answer of choose_candidate; false plays a search that ended without a record being opened.
  bool candidate_found = true;
  // One entry per call, in call order. It is not cleared between uploads, so a test that uploads
  // twice has to empty it itself.
  std::vector<std::string> steps;
  std::string searched_query, searched_tax_id, dialog_passed, type_passed, label_passed;

 private:
  pdf_identity::CandidateIdentity read_candidate_identity(const fs::path&) override {
    steps.push_back("read_identity");
    return identity;
  }
  void login_to_driving_school(WebDriver&) override { steps.push_back("login"); }
  void open_candidates(WebDriver&) override { steps.push_back("open_candidates"); }
  bool choose_candidate(WebDriver&, const std::string& query, const std::string& tax) override {
    steps.push_back("choose_candidate");
    searched_query = query;
    searched_tax_id = tax;
    return candidate_found;
  }
  // The element carries an id found nowhere else, so that the next step can show it received this
  // very dialog.
  Element open_upload_dialog(WebDriver& d) override {
    steps.push_back("open_upload_dialog");
    return Element(&d, "dialog-1");
  }
  // The label is the same whatever type is asked for. A test that passes "practice" and still sees
  // this theory label at the upload knows that the label came from this return value and was not
  // worked out again from the type.
  std::string select_attachment_type(WebDriver&, const Element& dialog,
                                     const std::string& type) override {
    steps.push_back("select_attachment_type");
    dialog_passed = dialog.id();
    type_passed = type;
    return "Βεβαίωση Παρακολούθησης Θεωρητικών Μαθημάτων Κ.Ο.Κ.";
  }
  void upload_verified_pdf(WebDriver&, const Element&, const fs::path&,
                           const std::string& label) override {
    steps.push_back("upload_verified_pdf");
    label_passed = label;
  }
};

// A folder no other test process can share: a name made of GoogleTest's time seed and an object
// address came out the same in two processes started together (AddressSanitizer's heap hands out
// the same addresses), and one test then removed the other's folder.
fs::path private_folder() {
  // mkdtemp overwrites the six X characters in the buffer it is given, so the pattern has to be a
  // writable string that outlives the call. The same string then holds the name of the folder that
  // was created.
  std::string pattern = (fs::temp_directory_path() / "velmora-upload-unit-XXXXXX").string();
  // Without this check a failure would return the unchanged pattern, and tests running side by
  // side would all work in that one path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// GoogleTest builds a new fixture for each test, so folder, records and answers start fresh. The
// automation is declared last and so destroyed first, while the members its callbacks reach
// through "this" still exist.
struct UploadSequence : ::testing::Test {
  fs::path folder = private_folder();
  std::vector<std::string> lines;
  std::vector<std::string> asked;  // "kind|title|initial"
  std::vector<std::string> messages;
  // Taken from the front, one per prompt. When they run out, a prompt gets an empty
  // PromptResponse, which the code under test reads as the user closing the question.
  std::vector<PromptResponse> answers;
  FakeWebDriver session;
  std::unique_ptr<ScriptedUpload> automation;

  void SetUp() override {
    fs::create_directories(folder);
    // The declaration's path is only a name here: no such file is written, as the step that would
    // read it is scripted. It comes back in the reported events.
    automation = std::make_unique<ScriptedUpload>(
        folder / "declaration.pdf", "user", "pw", true, "Chrome",
        [this](const std::string& line) { lines.push_back(line); },
        [this](UiPrompt& p) -> PromptResponse {
          // Kind, title and pre-filled text go into one string, so a single vector comparison
          // checks which questions came, in what order and with what default. The long message is
          // kept apart for the test that checks its wording.
          asked.push_back(p.kind + "|" + p.title + "|" + p.initial);
          messages.push_back(p.message);
          // The answer is copied out before the front element is erased; a reference to it would
          // dangle after the erase.
          PromptResponse answer = answers.empty() ? PromptResponse{} : answers.front();
          if (!answers.empty()) answers.erase(answers.begin());
          return answer;
        },
        quick_settings());
  }
  void TearDown() override { fs::remove_all(folder); }

  fs::path pdf_of_size(std::uintmax_t size) {
    const fs::path path = folder / "kalvor_document.pdf";
    // The stream is a temporary, closed at the end of this statement, so the nine bytes of the
    // header are on disk before the size is changed.
    std::ofstream(path, std::ios::binary) << std::string("%PDF-1.4\n");
    // Growing the file fills it with zero bytes, so a file of three mebibytes costs no writing
    // here. Each call reuses the same name and replaces the earlier file.
    fs::resize_file(path, size);
    return path;
  }
  bool upload(const fs::path& pdf, const std::string& type = "theory") {
    return KalvorAutomationTestPeer(*automation).upload_to_candidate(session, pdf, type);
  }
};

TEST_F(UploadSequence, SizeLimitIsCheckedBeforeAnythingElse) {
  automation->identity = {"ΠΑΠΑΔΟΠΟΥΛΟΣ", "123456783", pdf_identity::SOURCE_PDF_TEXT};
  // The confirmed surname, without which the upload would stop at the prompt and return false for
  // a reason unrelated to size.
  answers = {std::string("ΠΑΠΑΔΟΠΟΥΛΟΣ")};
  // 3 × 1024 × 1024 = 3,145,728, so the limit is inclusive and the next byte is the first one
  // refused.
  EXPECT_TRUE(upload(pdf_of_size(3'145'728)));  // exactly three mebibytes passes

  // The accepted upload has left lines and steps behind; without clearing them the checks for
  // emptiness below would fail. The session's commands need no clearing, because the scripted
  // steps send none.
  lines.clear();
  automation->steps.clear();
  try {
    upload(pdf_of_size(3'145'729));
    FAIL() << "a file one byte over the limit was accepted";
  } catch (const AutomationError& error) {
    EXPECT_STREQ(error.what(),
                 "Το ψηφιακά βεβαιωμένο PDF είναι μεγαλύτερο από το όριο των 3 MB της υπηρεσίας "
                 "σχολών οδηγών.");
  }
  // Even the line about reading the PDF is missing: the size is checked before the first message,
  // the first step and any prompt, so the user is not questioned about a file that cannot be sent.
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(automation->steps.empty());
  EXPECT_TRUE(session.commands.empty());
}

TEST_F(UploadSequence, AMissingCertifiedPdfIsAFileSystemErrorNotAnAutomationError) {
  // The folder exists but nothing has been written into it, so the path is sure to be missing. The
  // error keeps its own type, and a caller that catches AutomationError alone will not catch it.
  EXPECT_THROW(upload(folder / "gone.pdf"), fs::filesystem_error);
}

TEST_F(UploadSequence, WholeSequenceInOrderWithTheLabelHandedOn) {
  automation->identity = {"ΝΙΚΟΛΑΟΥ", "234567897", pdf_identity::SOURCE_PDF_TEXT};
  // Ordinary blanks and a no-break space surround the surname; both must be gone before it is used
  // as a query.
  answers = {std::string("  Νικολάου \u00a0")};
  EXPECT_TRUE(upload(pdf_of_size(1000), "practice"));
  // Comparing the whole vector catches a missing, repeated or misplaced step at once. Reading and
  // confirming the identity come before the login, so a user who cancels there has not opened the
  // service.
  EXPECT_EQ(automation->steps,
            (std::vector<std::string>{"read_identity", "login", "open_candidates",
                                      "choose_candidate", "open_upload_dialog",
                                      "select_attachment_type", "upload_verified_pdf"}));
  EXPECT_EQ(automation->searched_query, "Νικολάου");  // trimmed
  EXPECT_EQ(automation->searched_tax_id, "234567897");
  EXPECT_EQ(automation->dialog_passed, "dialog-1");
  EXPECT_EQ(automation->type_passed, "practice");
  // This is the label returned by select_attachment_type, carried over to the upload step, and not
  // the "practice" that was asked for.
  EXPECT_EQ(automation->label_passed, "Βεβαίωση Παρακολούθησης Θεωρητικών Μαθημάτων Κ.Ο.Κ.");
  // Two lines are all there is, because the scripted steps in between write nothing. The second
  // one appears after the upload step has returned.
  EXPECT_EQ(lines, (std::vector<std::string>{"Ανάγνωση στοιχείων μαθητή από το PDF…",
                                             "Η μεταφόρτωση στον μαθητή ολοκληρώθηκε."}));
}

TEST_F(UploadSequence, TheConfirmedIdentityAndTheTargetAreTypedEvents) {
  struct Case {
    const char* name;
    pdf_identity::CandidateIdentity identity;
    std::vector<PromptResponse> answers;
    std::string surname;
    std::string source;
  };
  // The source says where the confirmed surname came from. Left as it was read, it keeps the
  // source of the reading; once changed it becomes SOURCE_TYPED, even when the change only
  // corrects a digit in ΛΑΙ0Υ. A search by tax number has an empty surname and keeps the reading's
  // source, since the number itself was read and not typed.
  const Case cases[] = {
      {"confirmed as read",
       {"ΝΙΚΟΛΑΟΥ", "234567897", pdf_identity::SOURCE_PDF_TEXT},
       {std::string("ΝΙΚΟΛΑΟΥ")},
       "ΝΙΚΟΛΑΟΥ",
       pdf_identity::SOURCE_PDF_TEXT},
      {"corrected by the user",
       {"ΛΑΙ0Υ", "567812340", pdf_identity::SOURCE_OCR},
       {std::string(" Λαΐου ")},
       "Λαΐου",
       SOURCE_TYPED},
      {"searched by tax number",
       {"", "567812340", pdf_identity::SOURCE_OCR},
       {std::string(""), true},
       "",
       pdf_identity::SOURCE_OCR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    automation->identity = c.identity;
    answers = c.answers;
    std::vector<RunEvent> events;
    // The callback holds a reference to the vector of this turn, so it has to be set anew in each
    // turn, before the upload.
    automation->report = [&](const RunEvent& event) { events.push_back(event); };
    EXPECT_TRUE(upload(pdf_of_size(1000), "theory"));
    // An ASSERT and not an EXPECT, because the lines below index both events and would read past
    // the end if one were missing.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, RunEventKind::identity_confirmed);
    EXPECT_EQ(events[0].surname, c.surname);
    EXPECT_EQ(events[0].tax_number, c.identity.tax_id);
    EXPECT_EQ(events[0].identity_source, c.source);
    EXPECT_EQ(events[1].kind, RunEventKind::upload_target);
    EXPECT_EQ(events[1].attachment_type, "Βεβαίωση Παρακολούθησης Θεωρητικών Μαθημάτων Κ.Ο.Κ.");
    // Both events name the declaration given to the constructor, not the certified PDF passed to
    // the upload.
    for (const RunEvent& event : events) EXPECT_EQ(event.declaration, folder / "declaration.pdf");
  }
}

TEST_F(UploadSequence, NoCandidateChosenEndsWithoutTheFinalLine) {
  automation->identity = {"ΝΙΚΟΛΑΟΥ", "", pdf_identity::SOURCE_PDF_TEXT};
  automation->candidate_found = false;
  answers = {std::string("ΝΙΚΟΛΑΟΥ")};
  EXPECT_FALSE(upload(pdf_of_size(1000)));
  // The last step is the search itself: no upload dialog is opened when there is no record to open
  // it on.
  EXPECT_EQ(automation->steps.back(), "choose_candidate");
  // The opening line stays, but the line saying that the upload is complete must not appear when
  // nothing was uploaded.
  EXPECT_EQ(lines, std::vector<std::string>{"Ανάγνωση στοιχείων μαθητή από το PDF…"});
}

TEST_F(UploadSequence, SurnameConfirmation) {
  // The pre-filled text is appended to this prefix in each row. Where nothing was read the prefix
  // stands alone, meaning an empty input field.
  const std::string surname_prompt = "text|Επιβεβαίωση επωνύμου|";
  const std::string tax_prompt = "yes_no|Αναζήτηση με Α.Φ.Μ.|";
  struct Case {
    const char* name;
    pdf_identity::CandidateIdentity identity;
    std::vector<PromptResponse> answers;
    std::vector<std::string> prompts;
    std::optional<std::string> query;  // nullopt: the user gave up
    // The part of the message in brackets, which tells the user how the surname was obtained. It
    // follows the identity's source and not the answer given.
    const char* note;
  };
  // Blanks count as no surname at all. With a tax number they lead to a second question, and only
  // yes to it gives a query: "   " and then true searches for 567812340. No, or a closed question,
  // gives up. Without a tax number there is nothing else to offer, so the second question is not
  // asked.
  const Case cases[] = {
      {"read from text, confirmed",
       {"ΛΑΙΟΥ", "567812340", "pdf_text"},
       {std::string("ΛΑΙΟΥ")},
       {surname_prompt + "ΛΑΙΟΥ"},
       "ΛΑΙΟΥ",
       "από το κείμενο του PDF"},
      {"corrected, blanks trimmed",
       {"ΛΑΙ0Υ", "567812340", "ocr"},
       {std::string("  Λαΐου\t")},
       {surname_prompt + "ΛΑΙ0Υ"},
       "Λαΐου",
       "με τοπικό ελληνικό OCR"},
      {"cancelled",
       {"ΛΑΙΟΥ", "567812340", "pdf_text"},
       {PromptResponse{}},
       {surname_prompt + "ΛΑΙΟΥ"},
       std::nullopt,
       "από το κείμενο του PDF"},
      {"blanks with a tax number, yes searches by it",
       {"", "567812340", "ocr"},
       {std::string("   "), true},
       {surname_prompt, tax_prompt},
       "567812340",
       "με τοπικό ελληνικό OCR"},
      {"blanks with a tax number, no gives up",
       {"", "567812340", "ocr"},
       {std::string(" "), false},
       {surname_prompt, tax_prompt},
       std::nullopt,
       "με τοπικό ελληνικό OCR"},
      {"blanks with a tax number, closed question gives up",
       {"", "567812340", "none"},
       {std::string(""), PromptResponse{}},
       {surname_prompt, tax_prompt},
       std::nullopt,
       "χωρίς αυτόματη αναγνώριση"},
      {"blanks without a tax number give up at once",
       {"", "", "none"},
       {std::string("  ")},
       {surname_prompt},
       std::nullopt,
       "χωρίς αυτόματη αναγνώριση"},
      {"a typed surname with nothing read",
       {"", "", "none"},
       {std::string("Βλάχος")},
       {surname_prompt},
       "Βλάχος",
       "χωρίς αυτόματη αναγνώριση"},
  };
  for (const Case& c : cases) {
    // One automation serves all the rows, so the records of the previous row are emptied first and
    // any answers it left over are replaced.
    asked.clear();
    messages.clear();
    answers = c.answers;
    const auto search = KalvorAutomationTestPeer(*automation).confirm(c.identity);
    EXPECT_EQ(asked, c.prompts) << c.name;
    // Stops here if no question came, because front() on an empty vector is undefined.
    ASSERT_FALSE(messages.empty()) << c.name;
    EXPECT_EQ(messages.front(),
              std::string("Επιβεβαιώστε ή διορθώστε το επώνυμο (") + c.note +
                  "). Αν η δήλωση είναι χειρόγραφη και δεν αναγνωρίστηκε, πληκτρολογήστε το "
                  "επώνυμο χειροκίνητα:")
        << c.name;
    // A second message exists in the rows that reach the tax number question. It must show the
    // number itself, so that the user can compare it with the paper.
    if (messages.size() > 1) {
      EXPECT_EQ(messages[1], "Δεν αναγνωρίστηκε επώνυμο, αλλά αναγνωρίστηκε το Α.Φ.Μ. " +
                                 c.identity.tax_id + ". Θέλετε να γίνει αναζήτηση με αυτό;")
          << c.name;
    }
    // Presence is compared first, and the contents only when both sides have a value; reading an
    // empty optional would be undefined.
    EXPECT_EQ(search.has_value(), c.query.has_value()) << c.name;
    if (search && c.query) {
      EXPECT_EQ(search->query, *c.query) << c.name;
      // The tax number travels along even when the query is a surname, so that the search can
      // still offer it if the surname finds nothing.
      EXPECT_EQ(search->tax_id, c.identity.tax_id) << c.name;
    }
  }
}

TEST_F(UploadSequence, CancelledSurnameNeverOpensTheService) {
  automation->identity = {"ΛΑΙΟΥ", "567812340", pdf_identity::SOURCE_PDF_TEXT};
  answers = {PromptResponse{}};
  EXPECT_FALSE(upload(pdf_of_size(1000)));
  // Reading the identity is the only step, so giving up at the prompt costs neither a login nor a
  // single browser command.
  EXPECT_EQ(automation->steps, std::vector<std::string>{"read_identity"});
  EXPECT_TRUE(session.commands.empty());
}

// ---------------------------------------------------------------------------------------------
// The search's questions, over a scripted candidate list

class ScriptedSearch : public KalvorAutomation {
 public:
  using KalvorAutomation::KalvorAutomation;

  // Results per query: record addresses.
  std::map<std::string, std::vector<std::string>> results;
  // The list read again after the choice, when set (the page re-rendered meanwhile).
  std::optional<std::vector<std::string>> list_after_choice;
  // The first entry is the query the search began with; each later one comes from a question the
  // user answered.
  std::vector<std::string> filters;  // the queries applied, in order
  // Has to be set before the search runs, because the link elements are built on it. Their clicks
  // then land in this session's command list, where the tests look for them.
  WebDriver* page = nullptr;

 private:
  std::vector<std::string> current;
  std::vector<CandidateLink> links_of(const std::vector<std::string>& hrefs) {
    std::vector<CandidateLink> links;
    for (const std::string& href : hrefs)
      links.push_back({href, Element(page, "link:" + href), 0, std::nullopt});
    return links;
  }
  std::vector<CandidateLink> apply_candidate_filter(WebDriver&, const std::string& query) override {
    filters.push_back(query);
    // A query without an entry finds nothing, which lets the rows list only the searches that
    // succeed. The result is remembered, since the same list may be read again after the user has
    // chosen.
    current = results.count(query) ? results[query] : std::vector<std::string>{};
    return links_of(current);
  }
  // Gives the list as it stands after the question. Unless a test sets another one, the page has
  // not changed in the meantime.
  std::vector<CandidateLink> candidate_links(WebDriver&) override {
    return links_of(list_after_choice ? *list_after_choice : current);
  }
};

TEST(CandidateChoice, QuestionsAndTheirAnswers) {
  const std::string tax = "yes_no|Εναλλακτική αναζήτηση με Α.Φ.Μ.|";
  const std::string retry = "text|Δεν βρέθηκε μαθητής|";
  const std::string choice = "choice|Επιλογή μαθητή|";
  const std::string A = "https://s/driving-school/candidates/1/view";
  const std::string B = "https://s/driving-school/candidates/2/view";
  struct Case {
    const char* name;
    std::string surname, tax_id;
    std::map<std::string, std::vector<std::string>> results;
    std::vector<PromptResponse> answers;
    std::vector<std::string> prompts;
    std::vector<std::string> filters;
    // Three kinds of ending share one string: a click with its address, a quiet false when the
    // user gave up, and the message of the error. They must stay distinguishable, because giving
    // up is not a failure.
    std::string outcome;  // "clicked <href>", "false", or the error text
  };
  // The retry is pre-filled with the query that was tried last: 321654987 after a search by tax
  // number, the surname if that search was declined. The offer is left out when there is no tax
  // number or when the query already equals it. Two retries are allowed: Χ, Ψ and Ω make three
  // searches and two prompts, and then the error.
  const Case cases[] = {
      {"one result: no question", "Λαΐου", "", {{"Λαΐου", {A}}}, {}, {}, {"Λαΐου"}, "clicked " + A},
      {"nothing by surname, yes to the tax number",
       "Μαυρογιάννη",
       "321654987",
       {{"321654987", {A}}},
       {true},
       {tax},
       {"Μαυρογιάννη", "321654987"},
       "clicked " + A},
      {"no to the tax number: the retry is pre-filled with the surname",
       "Μαυρογιάννη",
       "321654987",
       {{"Σταθοπούλου", {B}}},
       {false, std::string(" Σταθοπούλου ")},
       {tax, retry + "Μαυρογιάννη"},
       {"Μαυρογιάννη", "Σταθοπούλου"},
       "clicked " + B},
      {"tax number found nothing: the retry is pre-filled with it",
       "Μαυρογιάννη",
       "321654987",
       {},
       {true, PromptResponse{}},
       {tax, retry + "321654987"},
       {"Μαυρογιάννη", "321654987"},
       "false"},
      {"no tax number: the retries come at once, then the error",
       "Χ",
       "",
       {},
       {std::string("Ψ"), std::string("Ω")},
       {retry + "Χ", retry + "Ψ"},
       {"Χ", "Ψ", "Ω"},
       "Δεν βρέθηκε μαθητής με τα στοιχεία αναζήτησης."},
      {"query equal to the tax number: no tax question",
       "321654987",
       "321654987",
       {},
       {PromptResponse{}},
       {retry + "321654987"},
       {"321654987"},
       "false"},
      {"a retry of blanks gives up without an error",
       "Χ",
       "",
       {},
       {std::string("  ")},
       {retry + "Χ"},
       {"Χ"},
       "false"},
      {"several results: the one chosen is clicked",
       "Νικολάου",
       "",
       {{"Νικολάου", {A, B}}},
       {B},
       {choice},
       {"Νικολάου"},
       "clicked " + B},
      {"several results, choice cancelled",
       "Νικολάου",
       "",
       {{"Νικολάου", {A, B}}},
       {PromptResponse{}},
       {choice},
       {"Νικολάου"},
       "false"},
      {"several results, empty choice",
       "Νικολάου",
       "",
       {{"Νικολάου", {A, B}}},
       {std::string()},
       {choice},
       {"Νικολάου"},
       "false"},
  };
  for (const Case& c : cases) {
    // Each row gets its own session and automation, so clicks and filters from one row cannot
    // count in the next.
    FakeWebDriver session;
    std::vector<std::string> asked;
    std::vector<PromptResponse> answers = c.answers;
    ScriptedSearch automation(
        "/x.pdf", "", "", true, "Chrome", [](const std::string&) {},
        [&](UiPrompt& p) -> PromptResponse {
          asked.push_back(p.kind + "|" + p.title + "|" + p.initial);
          PromptResponse answer = answers.empty() ? PromptResponse{} : answers.front();
          if (!answers.empty()) answers.erase(answers.begin());
          return answer;
        },
        quick_settings());
    automation.results = c.results;
    automation.page = &session;
    std::string outcome;
    try {
      outcome = KalvorAutomationTestPeer(automation).choose_candidate(session, c.surname, c.tax_id)
                    ? "clicked"
                    : "false";
    } catch (const AutomationError& error) {
      outcome = error.what();
    }
    if (outcome == "clicked") {
      // "click link:" has 11 characters, so the rest of the command is the address. Every click is
      // appended: a second one would make the outcome differ from the expected text, and so would
      // a result of true without any click.
      for (const std::string& command : session.commands)
        if (command.rfind("click link:", 0) == 0) outcome += " " + command.substr(11);
    }
    EXPECT_EQ(outcome, c.outcome) << c.name;
    EXPECT_EQ(asked, c.prompts) << c.name;
    EXPECT_EQ(automation.filters, c.filters) << c.name;
  }
}

TEST(CandidateChoice, TheChosenRecordIsFoundAgainByItsAddress) {
  const std::string A = "https://s/driving-school/candidates/1/view";
  const std::string B = "https://s/driving-school/candidates/2/view";
  struct Case {
    const char* name;
    // The list found after the user has answered, in place of the one the question was made from.
    std::vector<std::string> after;
    std::string outcome;
  };
  // Record A is first when the question is asked and second afterwards. Going by its old position
  // would open B, another person's record; going by its address still finds A. If the address has
  // gone, the search ends with an error and does not take what is left.
  const Case cases[] = {
      {"moved to another place", {B, A}, "click link:" + A},
      {"gone", {B}, "Η επιλεγμένη εγγραφή μαθητή δεν είναι πλέον διαθέσιμη."},
      {"list emptied", {}, "Η επιλεγμένη εγγραφή μαθητή δεν είναι πλέον διαθέσιμη."},
  };
  for (const Case& c : cases) {
    FakeWebDriver session;
    ScriptedSearch automation(
        "/x.pdf", "", "", true, "Chrome", [](const std::string&) {},
        [&](UiPrompt&) -> PromptResponse { return A; }, quick_settings());
    // Two results are needed, because a single one is opened without a question and there would be
    // no choice to look up again.
    automation.results = {{"Νικολάου", {A, B}}};
    automation.list_after_choice = c.after;
    automation.page = &session;
    std::string outcome;
    try {
      KalvorAutomationTestPeer(automation).choose_candidate(session, "Νικολάου", "");
      for (const std::string& command : session.commands)
        if (command.rfind("click ", 0) == 0) outcome = command;
    } catch (const AutomationError& error) {
      outcome = error.what();
    }
    EXPECT_EQ(outcome, c.outcome) << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// The DevTools hand-over: only Chromium browsers, and any odd reply means "not handed over"

TEST(DevToolsHandOver, RepliesAndBrowsers) {
  using nlohmann::json;
  struct Case {
    const char* name;
    const char* browser;
    // The scripted reply to DOM.getDocument; the next field is the reply to DOM.querySelector.
    // Both may be malformed on purpose.
    json document;
    json found;
    bool handed_over;
    // How far the exchange went: 1 stops after the document, 2 after the query, 3 means the files
    // were sent. Checking it shows that nothing more is sent once a reply cannot be used.
    int commands;
  };
  const json root = {{"root", {{"nodeId", 1}}}};
  // DOM.querySelector answers with node 0 when nothing matches, so 0 and a missing nodeId both
  // mean that there is no input. A nodeId of another type, such as the string "42" or null, ends
  // the exchange without an exception. The browser's name is compared without regard to letter
  // case.
  const Case cases[] = {
      {"chrome", "chrome", root, {{"nodeId", 42}}, true, 3},
      {"msedge, any letter case", "MSEdge", root, {{"nodeId", 42}}, true, 3},
      {"firefox sends nothing", "firefox", root, {{"nodeId", 42}}, false, 0},
      {"no input under the dialog", "chrome", root, {{"nodeId", 0}}, false, 2},
      {"nodeId missing counts as 0", "chrome", root, json::object(), false, 2},
      {"nodeId not a number", "chrome", root, {{"nodeId", "42"}}, false, 2},
      {"root without nodeId", "chrome", {{"root", json::object()}}, {{"nodeId", 42}}, false, 1},
      {"no root", "chrome", json::object(), {{"nodeId", 42}}, false, 1},
      {"root nodeId not a number",
       "chrome",
       {{"root", {{"nodeId", nullptr}}}},
       {{"nodeId", 42}},
       false,
       1},
  };
  for (const Case& c : cases) {
    FakeWebDriver session;
    session.name = c.browser;
    json sent_files;
    session.on_cdp = [&](const std::string& command, const json& params) -> json {
      if (command == "DOM.getDocument") {
        // A depth of -1 asks for the whole tree, and pierce carries the search through frames and
        // shadow roots.
        EXPECT_EQ(params, (json{{"depth", -1}, {"pierce", true}}));
        return c.document;
      }
      if (command == "DOM.querySelector") {
        // The selector is tied to the drop zone inside the upload dialog, so that another file
        // input on the page cannot receive the PDF.
        EXPECT_EQ(
            params.at("selector"),
            "gdme-upload-attachment-modal ngx-dropzone input[type='file'][id^='attachment-']");
        return c.found;
      }
      // Anything other than the two commands above is taken as the one that sets the files; at()
      // throws if it carries none.
      sent_files = params.at("files");
      // The file must go to the node found by the query, 42, and not to the document's root, which
      // is node 1.
      EXPECT_EQ(params.at("nodeId"), 42);
      return json::object();
    };
    // The constructor is given "Chrome" in the Firefox row too, so the decision has to come from
    // the name the session reports.
    KalvorAutomation automation("/x.pdf", "", "", true, "Chrome", {}, {}, quick_settings());
    EXPECT_EQ(KalvorAutomationTestPeer(automation).set_chromium_dropzone_file(session, "/d/a.pdf"),
              c.handed_over)
        << c.name;
    EXPECT_EQ(session.count("cdp "), c.commands) << c.name;
    if (c.handed_over) {
      EXPECT_EQ(sent_files, json::array({"/d/a.pdf"})) << c.name;
    }
  }
}

TEST(DevToolsHandOver, ARefusedCommandIsNotAnError) {
  FakeWebDriver session;
  session.name = "chrome";
  // The very first command already fails. The error has to turn into a plain false, so that the
  // caller can go on to hand the file over another way.
  session.on_cdp = [](const std::string&, const nlohmann::json&) -> nlohmann::json {
    throw webdriver::UnknownError("unknown error", "Could not find node with given id");
  };
  KalvorAutomation automation("/x.pdf", "", "", true, "Chrome", {}, {}, quick_settings());
  EXPECT_FALSE(KalvorAutomationTestPeer(automation).set_chromium_dropzone_file(session, "/a.pdf"));
}

// ---------------------------------------------------------------------------------------------
// An add button that goes stale exactly at its click: a page cannot do this on cue

class ScriptedDialogPage : public FakeWebDriver {
 public:
  // How the add button's clicks fail, in order: "stale" or "" (the click lands and closes).
  std::vector<std::string> add_clicks;
  // Each new number makes a new element id, so a second press with the id "add-2" shows that the
  // button was looked up again.
  int add_generation = 1;  // the add button's element id changes when it is re-rendered
  bool open = true;
  // Set when keys are sent to the file input; the preview appears from then on, as on a page that
  // has accepted the file.
  bool file_taken = false;

  ScriptedDialogPage() {
    name = "firefox";  // the Send Keys way, no DevTools
    // The dialog's component can be found until the add button's click lands. Its disappearance is
    // how this page shows that the dialog has closed.
    on_find_elements = [this](By, const std::string& selector) -> std::vector<Element> {
      if (selector == "gdme-upload-attachment-modal" && open) return {element("component")};
      return {};
    };
    // Lookups are nested: the component leads to the dialog, and the dialog to the input, the
    // preview and the button. Any other selector finds nothing, so this page shows no notice of
    // success or failure.
    on_find_elements_from = [this](const std::string& from, By,
                                   const std::string& selector) -> std::vector<Element> {
      if (from == "component" && selector.find("mat-dialog-container") != std::string::npos)
        return {element("dialog")};
      if (from != "dialog") return {};
      if (selector.find("input[type='file']") != std::string::npos) return {element("input")};
      if (selector.find("ngx-dropzone-preview") != std::string::npos && file_taken)
        return {element("preview")};
      if (selector == "button") return {element("add-" + std::to_string(add_generation))};
      return {};
    };
    // The preview shows the file name in capitals and the button has extra blanks around and
    // inside its label. The upload still has to recognise both, so its comparisons cannot be
    // literal.
    on_text = [](const std::string& id) -> std::string {
      if (id == "preview") return "KALVOR_DOCUMENT.PDF";
      if (id.rfind("add-", 0) == 0) return " Προσθήκη  αρχείου ";
      return {};
    };
    on_send_keys = [this](const std::string& id, const std::string&) {
      if (id == "input") file_taken = true;
    };
    // Each click uses up one entry of add_clicks, and with none left it lands. Clicks on other
    // elements change nothing.
    on_click = [this](const std::string& id) {
      if (id.rfind("add-", 0) != 0) return;
      const std::string how = add_clicks.empty() ? "" : add_clicks.front();
      if (!add_clicks.empty()) add_clicks.erase(add_clicks.begin());
      if (how == "stale") {
        // The new id has to be in place before the exception leaves this function, so that the
        // next lookup gets the re-rendered button.
        ++add_generation;
        throw webdriver::StaleElementReferenceError("stale element reference", id);
      }
      open = false;
    };
  }
};

TEST(AddButton, StaleAtTheClickIsFoundAgainAndPressedOnce) {
  struct Case {
    const char* name;
    std::vector<std::string> clicks;
    std::string outcome;
    int add_clicks;
  };
  // Stale once: the click on add-1 throws, the button is found again as add-2 and that click
  // closes the dialog, two clicks in all. Stale twice: both clicks are used up and the upload ends
  // with an error; the count of 2 shows that there is no third try.
  const Case cases[] = {
      {"stale once: one more go", {"stale"}, "added", 2},
      {"stale twice: the second go fails",
       {"stale", "stale"},
       "Η μεταφόρτωση δεν ολοκληρώθηκε μέσα στον αναμενόμενο χρόνο.",
       2},
  };
  for (const Case& c : cases) {
    ScriptedDialogPage page;
    page.add_clicks = c.clicks;
    std::vector<std::string> lines;
    KalvorAutomation automation(
        "/x.pdf", "", "", true, "Firefox", [&](const std::string& line) { lines.push_back(line); },
        {}, quick_settings());
    std::string outcome = "added";
    try {
      // The dialog is passed in directly, so opening it and choosing the type are left out. The
      // PDF's path need not exist, since the scripted page only notes that keys were sent.
      KalvorAutomationTestPeer(automation)
          .upload_verified_pdf(page, page.element("dialog"), "/downloads/kalvor_document.pdf",
                               "Τύπος");
    } catch (const AutomationError& error) {
      outcome = error.what();
    }
    EXPECT_EQ(outcome, c.outcome) << c.name;
    // Clicks that threw are counted as well: the first row expects two although only one of them
    // landed.
    EXPECT_EQ(page.count("click add-"), c.add_clicks) << c.name;
    EXPECT_EQ(page.count("cdp "), 0) << c.name;
    // The second line logged confirms that the file was shown, in both rows, before the outcome of
    // the add is known. It has the name as written in the path, not in the capitals of the
    // preview. at() throws if fewer lines were written.
    EXPECT_EQ(lines.at(1), "Το PDF εμφανίστηκε στη μεταφόρτωση: kalvor_document.pdf") << c.name;
  }
}

}  // namespace
}  // namespace velmora::automation
