// The simulator's state and scenario logic, driven over loopback HTTP without a browser.

#include <gtest/gtest.h>
#include <httplib.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>

#include <memory>
#include <string>
#include <vector>

#include "simulator/simulator.h"
#include "tests/simulator/http_walker.h"
#include "tests/support/test_files.h"

// fontconfig, which cairo uses to find the certification page's font, keeps its configuration
// for the life of the process; LeakSanitizer would report that one-time allocation.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace velmora::simulator {
namespace {

using nlohmann::json;
using test::HttpWalker;
using test::WalkResponse;

// The bytes are parsed in place: poppler keeps a pointer into pdf instead of copying it, so the
// string has to outlive doc, which it does here as both end with the call. Failures come back as
// marker text, so a caller's find simply misses and the test reports a mismatch instead of
// dereferencing a null pointer.
std::string page_text(const std::string& pdf, int index) {
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(pdf.data(), static_cast<int>(pdf.size())));
  if (!doc) return "<unreadable>";
  std::unique_ptr<poppler::page> page(doc->create_page(index));
  if (!page) return "<no page>";
  // to_utf8 gives a byte array with no terminating zero, so the string is built from its range and
  // not from a pointer.
  auto bytes = page->text().to_utf8();
  return std::string(bytes.begin(), bytes.end());
}

// An unreadable file gives -1, which no real page count can equal, so comparing the result with an
// expected count fails without a separate check.
int page_count(const std::string& pdf) {
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(pdf.data(), static_cast<int>(pdf.size())));
  return doc ? doc->pages() : -1;
}

// One running simulator serves a whole suite and is reset before each test. A class derived from
// this one forms its own suite, so googletest runs the set-up and tear-down again for it. The
// suites run one after the other, so both can use the same static pointer.
class SimulatorTest : public ::testing::Test {
 protected:
  // The limits are kept small so that oversized uploads stay cheap to build: about 250 KB is
  // already too much for a declaration, and about 100 KB for an attachment.
  static void SetUpTestSuite() {
    SimulatorOptions options;
    options.max_upload_bytes = 200'000;
    options.max_attachment_bytes = 100'000;
    sim = new Simulator(options);
    sim->start();
  }
  static void TearDownTestSuite() {
    delete sim;
    sim = nullptr;
  }
  // The servers keep running across tests, so this reset is what stops switches, records and
  // stored files of one test from reaching the next. A test that changes the scenario in a loop
  // has to think of this itself.
  void SetUp() override { sim->reset(); }

  // Walks the certification service up to the upload page; returns the walker's last response.
  WalkResponse sign_in_to_certification(HttpWalker& w) {
    // Every step goes through the same walker, which carries the session along; a fresh walker
    // counts as another browser and would have to sign in again.
    w.get(sim->start_url());
    WalkResponse r = w.post_form(sim->start_url(), {{"choice", "document"}});
    EXPECT_NE(r.body.find("Συνέχεια"), std::string::npos);
    r = w.post_form(sim->certification_origin() + "/auth/provider/", {{"provider", "gsis"}});
    EXPECT_NE(r.url.find("/oauth2/login?tx="), std::string::npos) << r.url;
    // The transaction id is everything after "tx=" up to the end of the address, so it must stay
    // the last query parameter of the login redirect. Both the login form and the consent form
    // must send it back.
    std::string tx = r.url.substr(r.url.find("tx=") + 3);
    r = w.post_form(sim->taxisnet_origin() + "/oauth2/login",
                    {{"tx", tx}, {"j_username", "demo"}, {"j_password", sim->options().password}});
    EXPECT_NE(r.body.find("Αποστολή"), std::string::npos);
    // Where the consent leads depends on the scenario: to the first personal information page by
    // default, or straight to the upload page when personal_info_pages is 0. Callers that care
    // check the returned address.
    return w.post_form(sim->taxisnet_origin() + "/oauth2/login/authorize",
                       {{"tx", tx}, {"decision", "allow"}});
  }

  // Nothing is checked here, so the same helper serves accepted and refused uploads. The part is
  // always labelled application/pdf, even for plain text, so a refusal of such a file has to come
  // from its bytes.
  WalkResponse upload(HttpWalker& w, const std::string& name, const std::string& bytes,
                      const std::string& language) {
    httplib::MultipartFormDataItems items = {{"document", bytes, name, "application/pdf"}};
    // With no language the field is left out of the form altogether, as an unselected radio button
    // would be, and is not sent with an empty value.
    if (!language.empty()) items.push_back({"language", language, "", ""});
    return w.post_multipart(sim->certification_origin() + "/document/upload/", items);
  }

  static Simulator* sim;
};
// A static member that is not inline needs this one definition outside the class. It stays null
// until the suite's set-up runs.
Simulator* SimulatorTest::sim = nullptr;

TEST(ScenarioTest, MergeAcceptsKnownKeysAndRoundTrips) {
  Scenario s;
  // nlohmann reads a brace list as an object only when each element is itself a pair that starts
  // with a string. So {{"slow_list_ms", 50}} becomes an object with one key, while {"Α", "Β"}
  // stays an array of two strings.
  s.merge(json{{"cookie_notice", true},
               {"personal_info_pages", 3},
               {"save_link", "no_href"},
               {"attachment_types", {"Α", "Β"}},
               {"timings", {{"slow_list_ms", 50}}}});
  EXPECT_TRUE(s.cookie_notice);
  EXPECT_EQ(s.personal_info_pages, 3);
  EXPECT_EQ(s.save_link, "no_href");
  EXPECT_EQ(s.attachment_types.size(), 2u);
  EXPECT_EQ(s.timings.slow_list_ms, 50);
  // The nested timings are merged key by key: naming one of them leaves its neighbours at their
  // defaults.
  EXPECT_EQ(s.timings.search_debounce_ms, Timings{}.search_debounce_ms);

  // The full output of to_json must itself be a patch that merge accepts. A new switch that is
  // written out but not read back, or the other way round, breaks this.
  Scenario copy;
  copy.merge(s.to_json());
  EXPECT_EQ(copy.to_json(), s.to_json());
}

TEST(ScenarioTest, BadPatchesAreRefusedAndChangeNothing) {
  // Each entry breaks one rule: an unknown key, a wrong type, a fraction where a whole number is
  // needed, a number out of range, a value outside the list, wrong element types, a negative or
  // unknown timing, and at the end a patch that is not an object at all.
  const json bad[] = {
      {{"no_such_switch", true}},
      {{"cookie_notice", "yes"}},
      {{"personal_info_pages", 1.5}},
      {{"personal_info_pages", 12}},
      {{"save_link", "sometimes"}},
      {{"picker", "nowhere"}},
      {{"attachment_types", {1, 2}}},
      {{"timings", {{"slow_list_ms", -1}}}},
      {{"timings", {{"unknown_ms", 1}}}},
      {{"cookie_notice", true}, {"result_layout", "grid"}},  // one bad key spoils the whole patch
      json::array(),
  };
  for (const auto& patch : bad) {
    Scenario s;
    EXPECT_THROW(s.merge(patch), std::invalid_argument) << patch.dump();
    // Comparing the whole scenario catches a half-applied patch. In the one with two keys,
    // cookie_notice sorts before result_layout, so a merge that stored values while still checking
    // would leave cookie_notice true here.
    EXPECT_EQ(s.to_json(), Scenario{}.to_json()) << patch.dump();
  }
}

TEST(ScenarioTest, EnumeratedSwitchesTakeTheirValuesAndRefuseOthers) {
  // The first value listed for a key must be its default, because the loop below compares front()
  // with an untouched scenario. Reordering the values therefore changes what is tested.
  struct Case {
    const char* key;
    std::vector<const char*> values;
  };
  const Case cases[] = {
      {"taxisnet_entry", {"shown", "missing", "late", "dead"}},
      {"sign_in_callback", {"normal", "linger", "stuck", "fail"}},
      {"candidates_action", {"button", "unresponsive", "hidden_button", "text_only"}},
      {"search_field", {"normal", "refuses"}},
      {"result_links", {"view", "create", "with_other"}},
      {"list_change", {"none", "rerender", "reverse", "remove_first"}},
      {"upload_buttons",
       {"single", "both_labels", "two_uploads", "add_label_only", "none", "dead"}},
      {"option_labels", {"stable", "restyled", "chosen_removed"}},
      {"dropzone_input", {"prefixed", "unprefixed", "extra_disabled", "all_disabled"}},
      {"preview", {"normal", "first_late", "never", "long_text", "other_case"}},
      {"add_button", {"normal", "never_enables", "rerendered"}},
      {"session_expires_at", {"never", "list", "search", "record", "dialog", "add"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Scenario{}.to_json()[c.key], c.values.front()) << c.key << ": the default";
    for (const char* value : c.values) {
      Scenario s;
      EXPECT_NO_THROW(s.merge(json{{c.key, value}})) << c.key << "=" << value;
      EXPECT_EQ(s.to_json()[c.key], value);
    }
    // Values are matched exactly, letter case included: "Shown" is refused although "shown" is
    // valid.
    for (const char* bad : {"", "Shown", "sometimes"}) {
      Scenario s;
      // A try block is used in place of EXPECT_THROW because the message matters too: it has to
      // name the offending key. ADD_FAILURE only records the failure and throws nothing, so it
      // cannot end up in the catch below.
      try {
        s.merge(json{{c.key, bad}});
        ADD_FAILURE() << c.key << " took '" << bad << "'";
      } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find(c.key), std::string::npos) << e.what();
      }
    }
  }
  // Each of these switches is off by default and takes only a JSON boolean; the string "true" is
  // refused, not converted.
  const char* flags[] = {"taxisnet_straight_back", "certification_remembers",
                         "address_drops_name",     "error_in_dialog",
                         "options_open_at_start",  "two_selects",
                         "no_attachment_types",    "dropzone_refuses_hidden",
                         "select_gone_after_file", "late_notice",
                         "stale_results",          "loading_overlay",
                         "select_trigger"};
  for (const char* flag : flags) {
    Scenario s;
    EXPECT_EQ(s.to_json()[flag], false) << flag;
    s.merge(json{{flag, true}});
    EXPECT_EQ(s.to_json()[flag], true) << flag;
    EXPECT_THROW(s.merge(json{{flag, "true"}}), std::invalid_argument) << flag;
  }
  // The defaults are pinned as numbers, so changing one in Timings means changing it here too.
  // Zero is a legal duration, as the latency and jitter defaults show, and only values below it
  // are refused.
  const std::pair<const char*, int> timings[] = {
      {"dialog_animation_ms", 200},
      {"overlay_animation_ms", 150},
      {"snack_animation_ms", 150},
      {"entry_delay_ms", 1500},
      {"callback_linger_ms", 1500},
      {"list_change_ms", 2000},
      {"options_change_ms", 1500},
      {"late_preview_ms", 20000},
      {"add_rerender_ms", 300},
      {"latency_ms", 0},
      {"jitter_ms", 0},
      {"late_notice_ms", 2000},
      {"results_lag_ms", 1500},
      {"page_change_ms", 300},
      {"signed_out_redirect_ms", 400},
  };
  for (const auto& [name, default_ms] : timings) {
    Scenario s;
    EXPECT_EQ(s.to_json()["timings"][name], default_ms) << name;
    s.merge(json{{"timings", {{name, 5}}}});
    EXPECT_EQ(s.to_json()["timings"][name], 5) << name;
    EXPECT_THROW(s.merge(json{{"timings", {{name, -5}}}}), std::invalid_argument) << name;
  }
}

// A simulator stopped as soon as it has started ends, every time: a stop that came before a
// server's thread had begun listening used to go unnoticed and leave that thread listening.
TEST(SimulatorLifecycle, StoppedRightAfterItsStartItEnds) {
  // Whether the stop comes before a server thread listens depends on scheduling, so one round
  // could pass by luck; fifty make it likely that the early stop happens. A regression shows as a
  // test that never ends, not as a failed expectation. The destructor also runs on an already
  // stopped simulator in each round.
  for (int round = 0; round < 50; ++round) {
    Simulator simulator;
    simulator.start();
    simulator.stop();
  }
}

TEST(FoldTextTest, FoldsAccentsCaseAndSpaces) {
  // The rows cover the less obvious folds: a final sigma becomes a plain capital one, an iota with
  // both dialytika and accent loses both, a no-break space next to a space shrinks to one space,
  // spaces and line ends at the edges go, and "ß" becomes "SS", so the result can be longer than
  // the input.
  const std::pair<const char*, const char*> cases[] = {
      {"Παπαδόπουλος", "ΠΑΠΑΔΟΠΟΥΛΟΣ"},
      {"  Λαΐου\u00a0 Σοφία\n", "ΛΑΙΟΥ ΣΟΦΙΑ"},
      {"ΝΙΚΟΛΆΟΥ", "ΝΙΚΟΛΑΟΥ"},
      {"Straße", "STRASSE"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(fold_text(in), out) << in;
}

TEST(CertifyPdfTest, KeepsTheDeclarationAndAppendsAReadablePage) {
  std::string original = test::one_page_pdf("Solemn declaration PAPADOPOULOS 123456783");
  std::string certified = certify_pdf(original, "Αρχείο: δήλωση.pdf");
  // Searching backwards from position 0 can match only at the very start, so this is a starts-with
  // test. It and the page count are ASSERTs because reading the pages makes no sense when either
  // fails.
  ASSERT_EQ(certified.rfind("%PDF-", 0), 0u);
  ASSERT_EQ(page_count(certified), 2);
  EXPECT_NE(page_text(certified, 0).find("Solemn declaration PAPADOPOULOS 123456783"),
            std::string::npos);
  // The Greek text is read back by extraction, which works only if the appended page holds real
  // characters and not just drawn shapes.
  EXPECT_NE(page_text(certified, 1).find("Ψηφιακή Βεβαίωση Εγγράφου"), std::string::npos);
  EXPECT_NE(page_text(certified, 1).find("δήλωση.pdf"), std::string::npos);
  // Both inputs throw: the first has no PDF header, and the second has one but no document behind
  // it, so the header alone is not enough for certification.
  EXPECT_THROW(certify_pdf("hello", "x"), std::runtime_error);
  EXPECT_THROW(certify_pdf("%PDF-1.4 but nothing else", "x"), std::runtime_error);
}

TEST_F(SimulatorTest,
       CertificationWalkRecordsTheDeclarationAndServesTheCertifiedPdfWithCookiesOnly) {
  HttpWalker w;
  WalkResponse r = sign_in_to_certification(w);
  EXPECT_NE(r.url.find("/personal_info/1/"), std::string::npos) << r.url;
  // By default there is one personal information page, so a single empty post is enough to reach
  // the upload.
  r = w.post_form(r.url, {});
  EXPECT_NE(r.url.find("/document/upload/"), std::string::npos);
  EXPECT_NE(r.body.find("Επιλέξτε αρχείο"), std::string::npos);

  std::string pdf = test::one_page_pdf("Declaration of NIKOLAOU 234567897");
  r = upload(w, "δήλωση θεωρίας.pdf", pdf, "el");
  EXPECT_NE(r.url.find("/document/confirmation/"), std::string::npos) << r.body;
  r = w.post_form(r.url, {{"confirmation", "sms"}});
  EXPECT_NE(r.body.find(sim->options().sms_code), std::string::npos) << "the demo shows the code";
  // A wrong code is answered with 400 and does not end the procedure: the right code is still
  // accepted by the next request.
  r = w.post_form(r.url, {{"otp", "000000"}});
  EXPECT_EQ(r.status, 400);
  r = w.post_form(sim->certification_origin() + "/document/otp/",
                  {{"otp", sim->options().sms_code}});
  EXPECT_NE(r.body.find("Αποθήκευση"), std::string::npos);

  // state() hands back a JSON value, a snapshot of that moment. It is kept in a local because d
  // below refers into it, and it is taken after the code was accepted so that certified is already
  // true.
  json state = sim->state();
  ASSERT_EQ(state["declarations"].size(), 1u);
  const json& d = state["declarations"][0];
  EXPECT_EQ(d["file_name"], "δήλωση θεωρίας.pdf");
  // Size and fingerprint are those of the file as uploaded, not of the longer certified copy, so a
  // test can tell which file was sent.
  EXPECT_EQ(d["size"], pdf.size());
  EXPECT_EQ(d["sha256"], sha256_hex(pdf));
  EXPECT_EQ(d["language"], "el");
  EXPECT_EQ(d["certified"], true);
  ASSERT_EQ(state["sign_ins"].size(), 1u);
  EXPECT_EQ(state["sign_ins"][0]["ok"], true);
  EXPECT_EQ(state["sign_ins"][0]["service"], "certification");

  // Declarations are numbered from 1, while their place in the state array counts from 0. The
  // numbering starts again after a reset, which is why other tests can rely on number 1 too.
  std::string download = sim->certification_origin() + "/document/download/1";
  r = w.get(download);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.headers.find("Content-Type")->second, "application/pdf");
  EXPECT_NE(r.headers.find("Content-Disposition")->second.find("attachment"), std::string::npos);
  EXPECT_EQ(page_count(r.body), 2);
  EXPECT_NE(page_text(r.body, 0).find("Declaration of NIKOLAOU 234567897"), std::string::npos);
  auto bytes = sim->certified_pdf_bytes(1);
  ASSERT_TRUE(bytes.has_value());
  // The accessor and the HTTP download must give the same bytes, so tests may use either one to
  // look at the certified file.
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), r.body);

  // A new walker has no session cookie, so the address alone does not open the document. The
  // refused attempt is recorded as well, which makes two downloads: the owner's and this one.
  HttpWalker stranger;
  EXPECT_EQ(stranger.get(download).status, 403);
  EXPECT_EQ(sim->state()["downloads"].size(), 2u);
}

TEST_F(SimulatorTest, UploadRefusesWhatIsNotAnAcceptablePdfAndRecordsNothing) {
  struct Case {
    const char* what;
    std::string name, bytes, language, message;
  };
  // Each bad upload differs from a good one in a single point, so the message tells which check
  // refused it. "notes.pdf" carries the name and type of a PDF and fails on its bytes alone.
  // "big.pdf" starts with a proper header and fails on size: 250,009 bytes against a limit of
  // 200,000.
  const Case cases[] = {
      {"text file", "notes.pdf", "just text", "el", "Το αρχείο δεν είναι PDF"},
      {"no language", "a.pdf", test::one_page_pdf("x"), "", "Επιλέξτε τη γλώσσα"},
      {"no file", "", "", "el", "Δεν επιλέχθηκε αρχείο"},
      {"too large", "big.pdf", "%PDF-1.4\n" + std::string(250'000, 'x'), "el", "μέγεθος"},
  };
  // One sign-in serves all the cases: a refused upload must leave the session and the upload form
  // usable for the next try.
  HttpWalker w;
  sign_in_to_certification(w);
  for (const auto& c : cases) {
    WalkResponse r = upload(w, c.name, c.bytes, c.language);
    EXPECT_EQ(r.status, 400) << c.what;
    EXPECT_NE(r.body.find(c.message), std::string::npos) << c.what;
    EXPECT_NE(r.body.find("Επιλέξτε αρχείο"), std::string::npos) << c.what << ": the form stays";
  }
  EXPECT_TRUE(sim->state()["declarations"].empty());
}

TEST_F(SimulatorTest, PersonalInfoPagesFollowTheScenario) {
  // With 0 the sign-in already ends on the upload page and the loop below never runs.
  for (int pages : {0, 1, 3}) {
    sim->reset();
    sim->set_scenario(json{{"personal_info_pages", pages}});
    HttpWalker w;
    WalkResponse r = sign_in_to_certification(w);
    int seen = 0;
    // The bound of 10 is above the largest count tried, so it never cuts a correct run short; it
    // only stops the loop if a page keeps leading back to itself.
    while (r.url.find("/personal_info/") != std::string::npos && seen < 10) {
      ++seen;
      EXPECT_NE(r.body.find("Συνέχεια"), std::string::npos);
      r = w.post_form(r.url, {});
    }
    EXPECT_EQ(seen, pages);
    EXPECT_NE(r.url.find("/document/upload/"), std::string::npos);
  }
}

TEST_F(SimulatorTest, TaxisnetRefusesBadOrSwitchedOffCredentialsAndRemembersASignIn) {
  HttpWalker w;
  w.get(sim->start_url());
  // Each call starts a new Taxisnet transaction for the same browser and returns the page it led
  // to together with the transaction id. Whether that page is the login form or the consent page
  // is what the end of the test looks at.
  auto begin = [&] {
    WalkResponse r =
        w.post_form(sim->certification_origin() + "/auth/provider/", {{"provider", "gsis"}});
    return std::make_pair(r, r.url.substr(r.url.find("tx=") + 3));
  };
  auto [first, tx] = begin();
  EXPECT_NE(first.body.find("j_username"), std::string::npos);
  WalkResponse r = w.post_form(sim->taxisnet_origin() + "/oauth2/login",
                               {{"tx", tx}, {"j_username", "demo"}, {"j_password", "wrong"}});
  EXPECT_EQ(r.status, 401);
  EXPECT_NE(r.body.find("id=\"j_username\""), std::string::npos) << "the form is kept";
  EXPECT_NE(r.body.find("Λανθασμένο"), std::string::npos);

  // With this switch on, even the right password gets 401. The same transaction id is used for all
  // three attempts, so a refusal must not use it up.
  sim->set_scenario(json{{"taxisnet_refuses", true}});
  r = w.post_form(sim->taxisnet_origin() + "/oauth2/login",
                  {{"tx", tx}, {"j_username", "demo"}, {"j_password", sim->options().password}});
  EXPECT_EQ(r.status, 401);

  sim->set_scenario(json{{"taxisnet_refuses", false}});
  r = w.post_form(sim->taxisnet_origin() + "/oauth2/login",
                  {{"tx", tx}, {"j_username", "demo"}, {"j_password", sim->options().password}});
  EXPECT_NE(r.url.find("/oauth2/login/authorize"), std::string::npos);
  // Attempts are listed in the order they were made, refused ones included. The list is taken
  // before the calls to begin below.
  json sign_ins = sim->state()["sign_ins"];
  ASSERT_EQ(sign_ins.size(), 3u);
  EXPECT_EQ(sign_ins[0]["ok"], false);
  EXPECT_EQ(sign_ins[1]["ok"], false);
  EXPECT_EQ(sign_ins[2]["ok"], true);
  // The whole dump is searched, so the password is found whichever field it slipped into.
  EXPECT_EQ(sign_ins.dump().find(sim->options().password), std::string::npos)
      << "no password in the state";

  // The next sign-in goes straight to the consent page, unless Taxisnet forgets.
  auto [second, tx2] = begin();
  EXPECT_NE(second.url.find("/oauth2/login/authorize"), std::string::npos);
  EXPECT_NE(second.body.find("Αποστολή"), std::string::npos);
  // Forgetting takes effect on the next transaction even though this browser has signed in before:
  // the password field is shown again.
  sim->set_scenario(json{{"taxisnet_remembers", false}});
  auto [third, tx3] = begin();
  EXPECT_NE(third.body.find("id=\"j_password\""), std::string::npos);
}

TEST_F(SimulatorTest, SaveLinkFailingWithAnHttpErrorIsRecorded) {
  sim->set_scenario(json{{"save_link", "http_error"}, {"personal_info_pages", 0}});
  HttpWalker w;
  sign_in_to_certification(w);
  upload(w, "d.pdf", test::one_page_pdf("x"), "el");
  w.post_form(sim->certification_origin() + "/document/confirmation/", {{"confirmation", "sms"}});
  WalkResponse r = w.post_form(sim->certification_origin() + "/document/otp/",
                               {{"otp", sim->options().sms_code}});
  // In this mode the link is still on the page and looks normal; the failure appears only when it
  // is followed. The failed download is recorded with its status.
  EXPECT_NE(r.body.find("href=\"/document/download/1\""), std::string::npos);
  EXPECT_EQ(w.get(sim->certification_origin() + "/document/download/1").status, 503);
  EXPECT_EQ(sim->state()["downloads"][0]["status"], 503);
}

// A queue certifies several documents in one browser: the start page leads past the sign-in
// only when the service remembers it, and never for a browser that has not signed in.
TEST_F(SimulatorTest, AnotherDocumentSkipsTheSignInOnlyWhenTheServiceRemembersIt) {
  HttpWalker w;
  w.get(sim->start_url());
  WalkResponse r =
      w.post_form(sim->certification_origin() + "/auth/provider/", {{"provider", "gsis"}});
  const std::string tx = r.url.substr(r.url.find("tx=") + 3);
  w.post_form(sim->taxisnet_origin() + "/oauth2/login",
              {{"tx", tx}, {"j_username", "demo"}, {"j_password", sim->options().password}});
  r = w.post_form(sim->taxisnet_origin() + "/oauth2/login/authorize",
                  {{"tx", tx}, {"decision", "allow"}});
  ASSERT_NE(r.url.find("/personal_info/1/"), std::string::npos) << r.url;

  struct Case {
    bool remembers;
    bool signed_in;
    const char* leads_to;
  };
  // The first two rows use the same signed-in browser. It is sent to the sign-in while the service
  // forgets and let through once it remembers, so the switch is read at each request and the
  // sign-in survives in between. There is no reset inside the loop, so the session built above
  // stays in use.
  const Case cases[] = {
      {false, true, "/auth/"},
      {true, true, "/personal_info/1/"},
      {true, false, "/auth/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.remembers ? "remembers, " : "forgets, ") +
                 (c.signed_in ? "signed in" : "a new browser"));
    sim->set_scenario(json{{"certification_remembers", c.remembers}});
    HttpWalker stranger;
    HttpWalker& browser = c.signed_in ? w : stranger;
    browser.get(sim->start_url());
    // The last argument stops the walker from following the redirect, so the 303 and its target
    // can be checked themselves and not the page behind them.
    const WalkResponse next = browser.post_form(sim->start_url(), {{"choice", "document"}}, false);
    EXPECT_EQ(next.status, 303);
    EXPECT_EQ(next.location, c.leads_to);
  }
}

// Adds the driving school's side: its sign-in, its search and its attachment upload. The inherited
// set-up gives this suite a simulator of its own.
class SchoolTest : public SimulatorTest {
 protected:
  // Signs in through Taxisnet; returns the final response (the service's start page).
  WalkResponse sign_in(HttpWalker& w) {
    WalkResponse r = w.get(sim->driving_school_login_url());
    EXPECT_NE(r.body.find("Σύνδεση μέσω Taxisnet"), std::string::npos);
    // This address redirects to Taxisnet, where the steps are the same as for the certification
    // service: the transaction id is taken from the address, then come the credentials, then the
    // consent.
    r = w.get(sim->school_origin() + "/driving-school-login/taxisnet");
    EXPECT_NE(r.url.find("oauth2"), std::string::npos);
    EXPECT_NE(r.url.find("login"), std::string::npos);
    std::string tx = r.url.substr(r.url.find("tx=") + 3);
    w.post_form(sim->taxisnet_origin() + "/oauth2/login",
                {{"tx", tx}, {"j_username", "demo"}, {"j_password", sim->options().password}});
    return w.post_form(sim->taxisnet_origin() + "/oauth2/login/authorize",
                       {{"tx", tx}, {"decision", "allow"}});
  }
  // The query is percent-encoded, as Greek letters and spaces cannot stand in an address as they
  // are. Parsing is told not to throw, so a malformed body yields a discarded value and the
  // caller's expectations fail instead of an exception ending the test.
  json search(HttpWalker& w, const std::string& query) {
    WalkResponse r = w.get(sim->school_origin() + "/driving-school/api/candidates?name=" +
                           httplib::detail::encode_query_param(query));
    EXPECT_EQ(r.status, 200) << query;
    return json::parse(r.body, nullptr, false);
  }
  // The type travels as its visible label, not as an identifier, so callers must pass a label the
  // scenario knows. The status is left to the caller, as many of the calls are meant to be
  // refused.
  WalkResponse add_attachment(HttpWalker& w, const std::string& id, const std::string& type,
                              const std::string& name, const std::string& bytes) {
    return w.post_multipart(
        sim->school_origin() + "/driving-school/api/candidates/" + id + "/attachments",
        {{"type_label", type, "", ""}, {"file", bytes, name, "application/pdf"}});
  }
};

TEST_F(SchoolTest, SignInLandsOnTheServiceAndTheSearchFoldsAccentsCaseAndTaxNumbers) {
  HttpWalker w;
  // Without a session the API answers 401, while the pages redirect to the login page. Other tests
  // use this request to ask whether a browser is signed in.
  EXPECT_EQ(w.get(sim->school_origin() + "/driving-school/api/candidates").status, 401);
  WalkResponse r = sign_in(w);
  EXPECT_EQ(r.url, sim->school_origin() + "/driving-school");
  EXPECT_NE(r.body.find("driving-licenses"), std::string::npos);
  EXPECT_EQ(w.get(sim->driving_school_login_url()).url, sim->school_origin() + "/driving-school")
      << "an open session skips the login page";

  // Queries are compared after folding, so the spellings with and without accents and in either
  // case give equal counts. A single letter is enough to match, and a tax number works in the same
  // field as a name.
  const std::pair<const char*, std::size_t> cases[] = {
      {"νικολαου", 2},
      {"ΝΙΚΟΛΆΟΥ", 2},
      {"Παπαδοπουλος", 1},
      {"λαιου", 1},
      {"Λαΐου", 1},
      {"234567897", 1},
      {"Ζ", 1},
      {"Ανύπαρκτος", 0},
      {"ΜΑΥΡΟΓΙΑΝΝΗ", 0},
      {"321654987", 1},
      {"", default_candidates().size()},
  };
  for (const auto& [query, count] : cases) EXPECT_EQ(search(w, query).size(), count) << query;
  // Each of the eleven queries is recorded, those that find nobody included, while the refused
  // request at the top of the test is not. The count has to be taken here, before the searches
  // below add to it.
  EXPECT_EQ(sim->state()["searches"].size(), std::size(cases));

  // Each tax number finds exactly its own candidate, the one known by another surname included.
  for (const auto& c : default_candidates()) {
    json found = search(w, c.tax_id);
    ASSERT_EQ(found.size(), 1u) << c.tax_id;
    EXPECT_EQ(found[0]["id"], c.id);
    EXPECT_EQ(found[0]["surname"], c.surname);
  }
  EXPECT_EQ(search(w, "321654987")[0]["id"], "10431");
  EXPECT_EQ(search(w, "234567897")[0]["surname"], "Νικολάου");
}

TEST_F(SchoolTest, EveryRouteOfTheAppIsServedTheShellWhenSignedIn) {
  const char* routes[] = {"/driving-school", "/driving-school/candidates?name=x",
                          "/driving-school/candidates/10425/view",
                          "/driving-school/candidates/10425/create",
                          "/driving-school/candidates/10425/history"};
  HttpWalker stranger;
  HttpWalker w;
  sign_in(w);
  for (const char* route : routes) {
    // The walker follows the redirect, so the final address shows that a browser with no session
    // ends at the login page whichever route it asked for.
    EXPECT_NE(stranger.get(sim->school_origin() + route).url.find("/driving-school-login"),
              std::string::npos)
        << route;
    // Redirects are not followed here, so the 200 must be the answer of the route itself. The same
    // shell comes back for each address; the script inside it works out which view to show.
    WalkResponse r = w.get(sim->school_origin() + route, false);
    EXPECT_EQ(r.status, 200) << route;
    EXPECT_NE(r.body.find("id=\"toolbar-links\""), std::string::npos) << route;
    EXPECT_NE(r.body.find("pushState"), std::string::npos) << route;
  }
}

TEST_F(SchoolTest, SignInSwitchesDecideWhereTheCallbackLeads) {
  struct Case {
    json patch;
    std::string lands_on;  // path of the final address
    int status;
    bool signed_in;
    std::size_t forms_sent;  // Taxisnet forms posted
  };
  // The rows for "linger" and "stuck" expect the same, as over plain HTTP both answer with the
  // callback page and an open session; what happens afterwards is up to the page's script. In the
  // "fail" row the form is posted and recorded, yet no session comes of it.
  const Case cases[] = {
      {{{"sign_in_callback", "normal"}}, "/driving-school", 200, true, 1},
      {{{"sign_in_callback", "linger"}}, "/driving-school/oauth2/callback?code=", 200, true, 1},
      {{{"sign_in_callback", "stuck"}}, "/driving-school/oauth2/callback?code=", 200, true, 1},
      {{{"sign_in_callback", "fail"}}, "/driving-school-login", 200, false, 1},
      {{{"taxisnet_straight_back", true}}, "/driving-school", 200, true, 0},
      {{{"taxisnet_straight_back", true}, {"sign_in_callback", "fail"}},
       "/driving-school-login",
       200,
       false,
       0},
  };
  for (const auto& c : cases) {
    // The reset is needed in each round: patches are merged into the scenario in force, so the
    // previous row's switches would remain, and the number of sign-ins is counted from zero.
    sim->reset();
    sim->set_scenario(c.patch);
    HttpWalker w;
    WalkResponse r = w.get(sim->school_origin() + "/driving-school-login/taxisnet");
    // When Taxisnet sends the browser straight back, the first request already ends on the
    // school's side, so there is no form to fill in and forms_sent stays 0.
    if (r.url.rfind(sim->taxisnet_origin(), 0) == 0) {
      std::string tx = r.url.substr(r.url.find("tx=") + 3);
      w.post_form(sim->taxisnet_origin() + "/oauth2/login",
                  {{"tx", tx}, {"j_username", "demo"}, {"j_password", sim->options().password}});
      r = w.post_form(sim->taxisnet_origin() + "/oauth2/login/authorize",
                      {{"tx", tx}, {"decision", "allow"}});
    }
    // Only the beginning is compared, because the callback address ends in a code that is not
    // known in advance. "/driving-school" is also the beginning of "/driving-school-login", so it
    // is the API request further down that tells a finished sign-in from a failed one.
    EXPECT_EQ(r.url.rfind(sim->school_origin() + c.lands_on, 0), 0u) << c.patch.dump() << r.url;
    EXPECT_EQ(r.status, c.status) << c.patch.dump();
    if (c.lands_on.find("callback") != std::string::npos) {
      EXPECT_NE(r.body.find("pushState"), std::string::npos) << "the callback is a page of the app";
    }
    EXPECT_EQ(w.get(sim->school_origin() + "/driving-school/api/candidates").status,
              c.signed_in ? 200 : 401)
        << c.patch.dump();
    EXPECT_EQ(sim->state()["sign_ins"].size(), c.forms_sent) << c.patch.dump();
  }
}

TEST_F(SchoolTest, LoginPageEntryFollowsTheScenario) {
  const std::string entry = "Σύνδεση μέσω Taxisnet";
  struct Case {
    const char* mode;
    bool text_served;  // in the page as served (the late entry is only in the script, escaped)
    bool link_in_markup;
    bool button_in_markup;
  };
  // The "dead" entry looks right but is a button without an address, so its text is there and the
  // link is not. "missing" and "late" look alike in the served page, since the late one is added
  // by the script.
  const Case cases[] = {
      {"shown", true, true, false},
      {"missing", false, false, false},
      {"late", false, false, false},
      {"dead", true, false, true},
  };
  for (const auto& c : cases) {
    sim->set_scenario(json{{"taxisnet_entry", c.mode}});
    std::string body = HttpWalker().get(sim->driving_school_login_url()).body;
    EXPECT_EQ(body.find(entry) != std::string::npos, c.text_served) << c.mode;
    EXPECT_EQ(body.find("<a class=\"taxisnet\" href=\"/driving-school-login/taxisnet\">") !=
                  std::string::npos,
              c.link_in_markup)
        << c.mode;
    EXPECT_EQ(body.find("<button type=\"button\" class=\"taxisnet\">") != std::string::npos,
              c.button_in_markup)
        << c.mode;
  }
}

TEST_F(SchoolTest, PortalSignedInScenarioNeedsNoSignIn) {
  HttpWalker w;
  // The same walker is used before and after the switch, so the change is due to the scenario
  // alone: no Taxisnet step takes place in between.
  EXPECT_NE(w.get(sim->driving_school_candidates_url()).url.find("/driving-school-login"),
            std::string::npos);
  sim->set_scenario(json{{"portal_signed_in", true}});
  EXPECT_EQ(w.get(sim->driving_school_login_url()).url, sim->school_origin() + "/driving-school");
  EXPECT_EQ(w.get(sim->driving_school_candidates_url()).status, 200);
}

// The sign-in ends at the request the scenario names: that answer and every later one is 401,
// the pages lead back to the sign-in, and a reset signs nobody out any more.
TEST_F(SchoolTest, ASignInExpiresAtTheNamedRequest) {
  struct Case {
    const char* point;
    std::string still_fine;  // a request answered before the point is reached
    std::string expiring;
  };
  const std::string api = "/driving-school/api/candidates";
  // Each row's first request comes earlier on a browser's way than the one that expires. A plain
  // list and a search share one path and are told apart by the name parameter: the "search" row
  // still gets its list and loses the session at the query.
  const Case cases[] = {
      {"list", "/driving-school/api/page-settings", api},
      {"search", api, api + "?name=" + "Nik"},
      {"record", api + "?name=Nik", api + "/10421"},
      {"dialog", api + "/10421", "/driving-school/api/attachment-types"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    sim->reset();
    HttpWalker w;
    sign_in(w);
    sim->set_scenario(json{{"session_expires_at", c.point}});
    EXPECT_EQ(w.get(sim->school_origin() + c.still_fine).status, 200);
    EXPECT_EQ(w.get(sim->school_origin() + c.expiring).status, 401);
    // The request that was answered with 200 two lines above now gets 401, which shows that the
    // session itself has ended and not just that one address refuses.
    EXPECT_EQ(w.get(sim->school_origin() + c.still_fine).status, 401);
    EXPECT_NE(w.get(sim->driving_school_candidates_url()).url.find("/driving-school-login"),
              std::string::npos);
  }
}

TEST_F(SchoolTest, ASignInLapsesAfterEveryNthAddAndANewOneWorks) {
  // With a limit of 2 the first add changes nothing and the second uses up the sign-in, though not
  // at once: one more list request has to be answered first.
  sim->set_scenario(json{{"school_session_uploads", 2}});
  HttpWalker w;
  sign_in(w);
  const std::string pdf = test::one_page_pdf("theory lessons");
  const std::string theory = default_attachment_types()[1];
  const std::string list = sim->school_origin() + "/driving-school/api/candidates";
  EXPECT_EQ(add_attachment(w, "10421", theory, "a.pdf", pdf).status, 201);
  EXPECT_EQ(w.get(list).status, 200);
  EXPECT_EQ(add_attachment(w, "10422", theory, "b.pdf", pdf).status, 201);
  EXPECT_EQ(w.get(list).status, 200);  // the add's own follow-up still works
  // An open session would have skipped the login page, so seeing the entry again shows that the
  // sign-in has lapsed although the browser still sends its cookies.
  EXPECT_NE(w.get(sim->driving_school_login_url()).body.find("Σύνδεση μέσω Taxisnet"),
            std::string::npos);
  EXPECT_EQ(w.get(list).status, 401);
  // The third add is the first one after the lapse, so the new sign-in is still good afterwards.
  sign_in(w);
  EXPECT_EQ(w.get(list).status, 200);
  EXPECT_EQ(add_attachment(w, "10423", theory, "c.pdf", pdf).status, 201);
  EXPECT_EQ(w.get(list).status, 200);
}

TEST_F(SchoolTest, AttachmentsAreStoredWithTheirFingerprintOrRefused) {
  HttpWalker w;
  sign_in(w);
  const std::string pdf = test::one_page_pdf("theory lessons");
  const std::string theory = default_attachment_types()[1];
  struct Case {
    const char* what;
    std::string id, type, bytes;
    int status;
  };
  // Each refusal has its own status, so a caller can tell the reasons apart. The oversized file
  // begins like a PDF and is 100,006 bytes long against a limit of 100,000, so only its size can
  // be at fault. Only the first row may leave something stored.
  const Case cases[] = {
      {"accepted", "10422", theory, pdf, 201},
      {"not a PDF", "10422", theory, "plain text", 415},
      {"unknown type", "10422", "Άγνωστο είδος", pdf, 400},
      {"too large", "10422", theory, "%PDF-" + std::string(100'001, 'x'), 413},
      {"unknown candidate", "99999", theory, pdf, 404},
  };
  for (const auto& c : cases)
    EXPECT_EQ(add_attachment(w, c.id, c.type, "βεβαίωση.pdf", c.bytes).status, c.status) << c.what;

  // A failure told only in the answer's text: 200, and nothing stored.
  sim->set_scenario(json{{"error_notice", "Η μεταφόρτωση απέτυχε."}});
  WalkResponse told = add_attachment(w, "10422", theory, "told.pdf", pdf);
  EXPECT_EQ(told.status, 200);
  EXPECT_EQ(json::parse(told.body)["error"], "Η μεταφόρτωση απέτυχε.");
  sim->set_scenario(json{{"error_notice", ""}});

  for (const char* failing : {"error_after_add", "error_in_dialog"}) {
    // Both switches are written in each round, so exactly one is on and the first round's failure
    // does not carry over into the second.
    json patch = {{"error_after_add", false}, {"error_in_dialog", false}};
    patch[failing] = true;
    sim->set_scenario(patch);
    WalkResponse r = add_attachment(w, "10422", theory, "second.pdf", pdf);
    EXPECT_EQ(r.status, 500) << failing;
    EXPECT_NE(r.body.find("Σφάλμα"), std::string::npos) << failing;
  }

  json candidates = sim->state()["candidates"];
  // If the candidate were not found, stored would remain null with a size of 0, and the ASSERT
  // below would end the test before anything is indexed.
  json stored;
  for (const auto& c : candidates)
    if (c["id"] == "10422") stored = c["attachments"];
  // Seven uploads were sent for this candidate and one is kept. That includes the two answered
  // with 500: a failure reported after the add leaves nothing behind either.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["file_name"], "βεβαίωση.pdf");
  EXPECT_EQ(stored[0]["size"], pdf.size());
  EXPECT_EQ(stored[0]["sha256"], sha256_hex(pdf));
  EXPECT_EQ(stored[0]["type_label"], theory);
  // Attachments are addressed by their place in the candidate's list, counted from 0, unlike
  // certified documents, which are numbered from 1.
  auto bytes = sim->attachment_bytes("10422", 0);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), pdf);

  sim->reset();
  EXPECT_FALSE(sim->attachment_bytes("10422", 0).has_value());
  EXPECT_EQ(sim->scenario().to_json(), Scenario{}.to_json());
}

// Whatever a local program sends, the services keep a bounded amount: uploads stop being
// taken at the storage cap (until a reset), and record lists keep their newest entries.
TEST_F(SchoolTest, UploadsStopAtTheStorageCapAndRecordsKeepTheirNewest) {
  // The limits are handed over when a simulator is built, so the shared one cannot be used here
  // and a second one runs beside it.
  SimulatorOptions options;
  options.max_upload_bytes = 200'000;
  options.max_attachment_bytes = 100'000;
  options.max_stored_bytes = 450'000;
  options.max_records = 2;
  Simulator capped(options);
  capped.start();
  // The fixture's helpers all go through the static sim, so it is pointed at the capped simulator
  // for the length of this test. The member saves the old pointer before the constructor body
  // overwrites it. The destructor puts it back even when an ASSERT leaves early; otherwise the
  // suite's tear-down would delete this local object. Being declared after capped, the guard is
  // also undone before capped goes away.
  struct Swap {
    Simulator* shared = sim;
    explicit Swap(Simulator* other) { sim = other; }
    ~Swap() { sim = shared; }
  } swap(&capped);

  // Just a header and filler, 100,009 bytes. The upload takes it because it looks no deeper than
  // the start, and the test never goes on to enter a code for it.
  const std::string declaration = "%PDF-1.4\n" + std::string(100'000, 'x');
  HttpWalker w;
  sign_in_to_certification(w);
  // Each declaration counts twice (its certified copy): 200 KB, 400 KB, then no room.
  EXPECT_NE(upload(w, "a.pdf", declaration, "el").url.find("/document/confirmation/"),
            std::string::npos);
  EXPECT_NE(upload(w, "b.pdf", declaration, "el").url.find("/document/confirmation/"),
            std::string::npos);
  // Two declarations take 400,036 bytes of the 450,000; a third would need another 200,018.
  WalkResponse full = upload(w, "c.pdf", declaration, "el");
  EXPECT_EQ(full.status, 400);
  EXPECT_NE(full.body.find("Ο χώρος αποθήκευσης της υπηρεσίας γέμισε"), std::string::npos);
  EXPECT_EQ(capped.state()["declarations"].size(), 2u);

  sign_in(w);
  const std::string theory = default_attachment_types()[1];
  // Attachments draw on the same room as declarations but count once: 400,036 plus 40,009 gives
  // 440,045, which still fits, and a second one would bring it to 480,054.
  const std::string attachment = "%PDF-1.4\n" + std::string(40'000, 'y');
  EXPECT_EQ(add_attachment(w, "10422", theory, "a.pdf", attachment).status, 201);
  WalkResponse refused = add_attachment(w, "10422", theory, "b.pdf", attachment);
  EXPECT_EQ(refused.status, 507);
  EXPECT_NE(refused.body.find("ο χώρος αποθήκευσης γέμισε"), std::string::npos);
  EXPECT_FALSE(capped.attachment_bytes("10422", 1).has_value());

  // With room for two records, the third search pushes out the first, and the two that remain keep
  // their order, older one first.
  for (const char* name : {"ΑΛΦΑ", "ΒΗΤΑ", "ΓΑΜΜΑ"}) search(w, name);
  const json searches = capped.state()["searches"];
  ASSERT_EQ(searches.size(), 2u);
  EXPECT_EQ(searches[0]["name"], "ΒΗΤΑ");
  EXPECT_EQ(searches[1]["name"], "ΓΑΜΜΑ");

  capped.reset();
  // A new walker signs in from the start, so the check does not depend on what the reset does to
  // the earlier browser's session.
  HttpWalker again;
  sign_in_to_certification(again);
  EXPECT_NE(upload(again, "d.pdf", declaration, "el").url.find("/document/confirmation/"),
            std::string::npos)
      << "a reset frees the room";
}

TEST_F(SimulatorTest, ControlEndpointsOnEveryOriginShareOneScenarioAndState) {
  // The patch goes in over one origin and is read back through the simulator object, so each
  // server must be working on the same scenario. The reset at the top of the loop keeps one
  // origin's changes from making the next one pass.
  for (const std::string& origin :
       {sim->certification_origin(), sim->taxisnet_origin(), sim->school_origin()}) {
    sim->reset();
    httplib::Client client(origin);
    client.set_default_headers({{CONTROL_TOKEN_HEADER, sim->control_token()}});
    auto ok = client.Post("/__sim/scenario",
                          R"({"cookie_notice": true, "timings": {"search_busy_ms": 5}})",
                          "application/json");
    // The client returns an empty result when the connection fails, so this has to be an ASSERT
    // before the response is used.
    ASSERT_TRUE(ok) << origin;
    EXPECT_EQ(ok->status, 200);
    EXPECT_TRUE(sim->scenario().cookie_notice);
    EXPECT_EQ(sim->scenario().timings.search_busy_ms, 5);

    // The answer to a bad patch names the key at fault, while text that is not JSON at all also
    // gets a plain 400.
    auto bad = client.Post("/__sim/scenario", R"({"cookie_notice": "on"})", "application/json");
    EXPECT_EQ(bad->status, 400);
    EXPECT_NE(bad->body.find("cookie_notice"), std::string::npos);
    auto garbage = client.Post("/__sim/scenario", "not json", "application/json");
    EXPECT_EQ(garbage->status, 400);
    EXPECT_TRUE(sim->scenario().cookie_notice) << "a refused patch changes nothing";

    auto state = client.Get("/__sim/state");
    EXPECT_EQ(json::parse(state->body)["scenario"]["cookie_notice"], true);
    auto reset = client.Post("/__sim/reset", "", "application/json");
    EXPECT_EQ(reset->status, 200);
    EXPECT_FALSE(sim->scenario().cookie_notice);
  }
}

TEST_F(SimulatorTest, ControlEndpointsRefuseRequestsWithoutTheToken) {
  // The flag is set to a value that differs from its default, so that both a reset and the patch
  // sent below would change it. The last look at the scenario can thus tell whether either slipped
  // through.
  sim->set_scenario(json{{"cookie_notice", true}});
  // The wrong token has the length of the real one, so a comparison of lengths alone could not
  // refuse it.
  const std::string wrong = std::string(sim->control_token().size(), '0');
  ASSERT_NE(wrong, sim->control_token());
  for (const std::string& origin :
       {sim->certification_origin(), sim->taxisnet_origin(), sim->school_origin()}) {
    // The three sets are no token, a wrong one, and the right one with a character added, so a
    // match on the beginning is not enough.
    for (const httplib::Headers& headers :
         {httplib::Headers{}, httplib::Headers{{CONTROL_TOKEN_HEADER, wrong}},
          httplib::Headers{{CONTROL_TOKEN_HEADER, sim->control_token() + "0"}}}) {
      httplib::Client client(origin);
      client.set_default_headers(headers);
      // No document is certified in this test, yet the last path answers 403 and not "not found":
      // the token is checked before anything is looked up.
      for (const char* path : {"/__sim/state", "/__sim/scenario", "/__sim/certified/1"}) {
        auto got = client.Get(path);
        ASSERT_TRUE(got) << origin << path;
        EXPECT_EQ(got->status, 403) << origin << path;
        EXPECT_EQ(got->body.find("cookie_notice"), std::string::npos);
      }
      auto reset = client.Post("/__sim/reset", "", "application/json");
      EXPECT_EQ(reset->status, 403);
      auto patch =
          client.Post("/__sim/scenario", R"({"cookie_notice": false})", "application/json");
      EXPECT_EQ(patch->status, 403);
    }
    // Only the header counts: a token in the address could be passed on by pages and logs.
    httplib::Client client(origin);
    auto by_query = client.Get("/__sim/scenario?token=" + sim->control_token());
    EXPECT_EQ(by_query->status, 403);
  }
  EXPECT_TRUE(sim->scenario().cookie_notice) << "no refused request changed anything";

  // Two simulators never share a token.
  Simulator other;
  // This simulator is never started, so the token already exists once the object is built.
  EXPECT_NE(other.control_token(), sim->control_token());
  EXPECT_EQ(sim->control_token().size(), 32u);
}

TEST_F(SimulatorTest, ScenarioSwitchesChangeTheServedPages) {
  struct Case {
    json patch;
    std::string path;  // on the certification origin, after sign-in
    std::string present;
  };
  // Each row names a piece of markup that appears only with its switch on. The text is matched as
  // served, so changing the order of attributes in the pages means changing it here as well.
  const Case cases[] = {
      {{{"cookie_notice", true}}, "/start/", "Ενημερώθηκα"},
      {{{"document_preselected", true}}, "/start/", "value=\"document\" checked"},
      {{{"picker", "for"}}, "/document/upload/", "<label for=\"document-file\""},
      {{{"picker", "container"}},
       "/document/upload/",
       "<button type=\"button\" class=\"file-picker\""},
      {{{"language_label", "for"}},
       "/document/upload/",
       "<label for=\"language-el\">Ελληνικά</label>"},
      {{{"language_label", "nested"}}, "/document/upload/", "value=\"el\"> Ελληνικά</label>"},
      {{{"extra_file_input", "at_load"}}, "/document/upload/", "name=\"supporting_document\""},
      {{{"input_refuses_keys", true}}, "/document/upload/", "native-file refusing"},
  };
  for (const auto& c : cases) {
    // Without the reset a row would run with the switches of the rows before it, and its text
    // might be there because of one of those.
    sim->reset();
    sim->set_scenario(c.patch);
    HttpWalker w;
    sign_in_to_certification(w);
    WalkResponse r = w.get(sim->certification_origin() + c.path);
    EXPECT_NE(r.body.find(c.present), std::string::npos) << c.patch.dump();
  }
  // The plain pages carry none of the switched elements.
  sim->reset();
  HttpWalker w;
  sign_in_to_certification(w);
  std::string upload_page = w.get(sim->certification_origin() + "/document/upload/").body;
  // These checks give the rows above their worth: a page that carried such an element all the time
  // would pass there whatever the switch did.
  EXPECT_EQ(upload_page.find("supporting_document"), std::string::npos);
  EXPECT_EQ(upload_page.find("Ενημερώθηκα"), std::string::npos);
}

}  // namespace
}  // namespace velmora::simulator
