// The simulator's pages in real headless Chromium: both services' main paths, and each scenario
// switch changing what the page does. One browser for the whole binary; state reset per test.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <thread>

#include "simulator/simulator.h"
#include "tests/support/test_files.h"
#include "tests/support/chrome_for_tests.h"
#include "webdriver/webdriver.h"

namespace velmora::simulator {
namespace {

using nlohmann::json;
using webdriver::By;
using webdriver::Element;
using webdriver::WebDriver;
namespace fs = std::filesystem;

std::unique_ptr<Simulator> sim;
std::unique_ptr<WebDriver> browser;
std::unique_ptr<test::TempDir> files;

std::string action_xpath(const std::string& text) {
  return "//*[self::button or self::a or (self::input and (@type='submit' or "
         "@type='button'))][normalize-space(.)='" +
         text + "' or normalize-space(@value)='" + text + "']";
}

class SimulatorBrowserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SimulatorOptions options;
    Timings& t = options.scenario.timings;
    t.search_debounce_ms = 150;
    t.search_busy_ms = 300;
    t.slow_list_ms = 1500;
    t.render_replace_ms = 300;
    t.late_input_ms = 300;
    t.sms_user_delay_ms = 300;
    t.manual_sign_in_delay_ms = 300;
    t.add_busy_ms = 200;
    t.snack_bar_ms = 5000;
    sim = std::make_unique<Simulator>(options);
    sim->start();
    files = std::make_unique<test::TempDir>("velmora-sim-browser-");
    fs::create_directories(files->path() / "downloads");
    write_file("δήλωση θεωρίας.pdf", test::one_page_pdf("Declaration NIKOLAOU 234567897"));
    write_file("notes.txt", "not a PDF");
    browser = test::start_headless_chrome(test::headless_chrome_options({"--incognito"}));
    browser->execute_cdp(
        "Page.setDownloadBehavior",
        {{"behavior", "allow"}, {"downloadPath", (files->path() / "downloads").string()}});
  }
  static void TearDownTestSuite() {
    if (browser) browser->quit();
    browser.reset();
    sim.reset();
    files.reset();
  }
  void SetUp() override { sim->reset(); }

  static void write_file(const std::string& name, const std::string& bytes) {
    std::ofstream(files->path() / name, std::ios::binary) << bytes;
  }
  static std::string path_of(const std::string& name) { return (files->path() / name).string(); }
  WebDriver& d() { return *browser; }

  // Polls until `condition` holds; false when `limit` passes.
  static bool eventually(const std::function<bool()>& condition,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      try {
        if (condition()) return true;
      } catch (const webdriver::StaleElementReferenceError&) {
      } catch (const webdriver::NoSuchElementError&) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  std::vector<Element> displayed(By by, const std::string& selector) {
    std::vector<Element> out;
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
    EXPECT_TRUE(eventually([&] {
      found = displayed(by, selector);
      return found.size() == 1;
    })) << selector
        << ": " << found.size() << " displayed";
    if (found.size() != 1) throw std::runtime_error("no single displayed " + selector);
    return found[0];
  }
  // Like the program's own click: a click that another element would receive is sent by script.
  void click(const Element& element) {
    try {
      element.click();
    } catch (const webdriver::ElementClickInterceptedError&) {
      d().execute_script("arguments[0].click();", json::array({element.to_json()}));
    }
  }
  void click_action(const std::string& text) { click(one(By::xpath, action_xpath(text))); }
  // Clicks an action that leads to another address and waits until the browser is there.
  void click_through(const std::string& text) {
    const std::string before = url();
    click_action(text);
    EXPECT_TRUE(eventually([&] {
      return url() != before && !d().find_elements(By::css, "h1").empty();
    })) << text;
  }
  std::string url() { return d().current_url(); }
  bool url_contains(const std::string& part) {
    return eventually([&] { return url().find(part) != std::string::npos; });
  }
  json file_list(const Element& input) {
    return d().execute_script(
        "var f = arguments[0].files; return {count: f ? f.length : 0, name: f && f.length ? "
        "f[0].name : ''};",
        json::array({input.to_json()}));
  }
  std::string text_of_page() { return d().find_element(By::css, "body").text(); }

  // --- certification service ---
  void fill_taxisnet() {
    one(By::css, "[id=\"j_username\"]").send_keys(sim->options().username);
    one(By::css, "[id=\"j_password\"]").send_keys(sim->options().password);
    click_action("Σύνδεση");
  }
  void certification_until_taxisnet() {
    d().navigate(sim->start_url());
    Element radio = one(By::css, "input[type='radio'][name='choice'][value='document']");
    if (!radio.is_selected()) radio.click();
    click_action("Συνέχεια");
    click_action("Συνέχεια");
    one(By::xpath,
        "//button[contains(normalize-space(.), 'ΓΓΠΣΨΔ') and contains(normalize-space(.), "
        "'Taxisnet')]")
        .click();
    one(By::css, "[id=\"j_username\"]");
  }
  void certification_until_upload() {
    certification_until_taxisnet();
    fill_taxisnet();
    click_action("Αποστολή");
    EXPECT_TRUE(eventually([&] { return url().rfind(sim->certification_origin(), 0) == 0; }));
    for (int i = 0; i < 10 && d().find_elements(By::css, "input[type='file']").empty(); ++i)
      click_through("Συνέχεια");
  }
  void select_by_label(const std::string& text) {
    Element label = one(By::xpath, "//label[contains(normalize-space(.), '" + text + "')]");
    label.click();
    auto nested = label.find_elements(By::css, "input[type='radio']");
    Element radio = nested.size() == 1
                        ? nested[0]
                        : d().find_element(By::css, "[id=\"" + *label.attribute("for") + "\"]");
    EXPECT_TRUE(radio.is_selected()) << text;
  }
  void certification_until_sms_choice(const std::string& file = "δήλωση θεωρίας.pdf") {
    certification_until_upload();
    d().find_element(By::css, "input[type='file'][name='document']").send_keys(path_of(file));
    select_by_label("Ελληνικά");
    click_action("Συνέχεια");
    select_by_label("Με αποστολή SMS στο κινητό σας");
  }
  void certification_until_result() {
    certification_until_sms_choice();
    click_action("Συνέχεια");
    std::string code = one(By::css, "#demo-code").text();
    one(By::css, "#otp").send_keys(code);
    click_action("Επιβεβαίωση");
  }
  json fetch_in_page(const std::string& href) {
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
  Element search_field() {
    return one(By::css, "input[matinput][name='textSearch'], input[name='textSearch']");
  }
  bool busy() {
    return !displayed(By::css, "mat-spinner, mat-progress-spinner, .mat-mdc-progress-spinner")
                .empty();
  }
  std::vector<Element> candidate_links() {
    return displayed(By::css,
                     "a.font-weight-bold[href*='/driving-school/candidates/'], "
                     "a.font-weight-bold[href*='/candidates/']");
  }
  void search(const std::string& query) {
    Element field = search_field();
    field.send_keys(query);
    // The spinner may come and go between two polls: the service's own record says the search ran.
    EXPECT_TRUE(eventually([&] {
      const json searches = sim->state()["searches"];
      return !searches.empty() && searches.back()["name"] == query;
    }));
    EXPECT_TRUE(eventually([&] { return !busy(); }));
  }
  Element dialog() {
    return one(By::css, "mat-dialog-container, .mat-mdc-dialog-container, [role='dialog']");
  }
  void open_record_dialog(const std::string& candidate_id) {
    d().navigate(sim->school_origin() + "/driving-school/candidates/" + candidate_id + "/view");
    click_action("Μεταφόρτωση");
    dialog();
  }
  std::vector<std::string> option_labels() {
    std::vector<std::string> out;
    for (auto& o : displayed(By::css, "mat-option")) out.push_back(o.text());
    return out;
  }
  void choose_type(const std::string& label) {
    one(By::css, "mat-select[name='selectAttachmentType']").click();
    EXPECT_TRUE(eventually([&] { return !displayed(By::css, "mat-option").empty(); }));
    for (auto& o : displayed(By::css, "mat-option"))
      if (o.text() == label) return o.click();
    ADD_FAILURE() << "no option " << label;
  }
  Element dropzone_input() {
    auto inputs = d().find_elements(
        By::css, "gdme-attachment-uploader ngx-dropzone input[type='file'][id^='attachment-']");
    EXPECT_EQ(inputs.size(), 1u);
    return inputs.at(0);
  }
  Element add_button() {
    return one(By::xpath, "//mat-dialog-container" + action_xpath("Προσθήκη αρχείου"));
  }
  std::string notifications() {
    std::string out;
    for (auto& e : displayed(By::css, "[role='alert'], simple-snack-bar, .mat-mdc-snack-bar-label"))
      out += e.text() + " ";
    return out;
  }
  json attachments_of(const std::string& id) {
    const json state = sim->state();
    for (const auto& c : state["candidates"])
      if (c["id"] == id) return c["attachments"];
    return json::array();
  }
};

// --- certification service ---------------------------------------------------------------------

TEST_F(SimulatorBrowserTest, CertificationMainPathEndsWithACertifiedPdfBehindCookies) {
  certification_until_taxisnet();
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
  Element input = d().find_element(By::css, "[id=\"" + *picker.attribute("for") + "\"]");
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
  std::string href = save.property("href").get<std::string>();
  EXPECT_EQ(href.rfind(sim->certification_origin() + "/document/download/", 0), 0u) << href;
  json fetched = fetch_in_page(href);
  EXPECT_EQ(fetched["status"], 200);
  EXPECT_EQ(fetched["head"], "%PDF-");

  json state = sim->state();
  ASSERT_EQ(state["declarations"].size(), 1u);
  EXPECT_EQ(state["declarations"][0]["file_name"], "δήλωση θεωρίας.pdf");
  EXPECT_EQ(state["declarations"][0]["sha256"],
            sha256_hex(test::one_page_pdf("Declaration NIKOLAOU 234567897")));
  EXPECT_EQ(state["declarations"][0]["language"], "el");
  EXPECT_EQ(fetched["size"], state["declarations"][0]["certified_size"]);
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
  one(By::xpath, "//button[contains(normalize-space(.), 'ΓΓΠΣΨΔ')]");
  EXPECT_TRUE(displayed(By::xpath, action_xpath("Ενημερώθηκα")).empty())
      << "remembered on the next page";
}

TEST_F(SimulatorBrowserTest, PersonalInfoPagesZeroOrSeveral) {
  for (int pages : {0, 3}) {
    sim->reset();
    sim->set_scenario(json{{"personal_info_pages", pages}});
    certification_until_taxisnet();
    fill_taxisnet();
    click_action("Αποστολή");
    ASSERT_TRUE(eventually([&] { return url().rfind(sim->certification_origin(), 0) == 0; }));
    int seen = 0;
    while (eventually([&] { return !d().find_elements(By::css, "h1").empty(); }) &&
           d().find_elements(By::css, "input[type='file']").empty() && seen < 5) {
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
  EXPECT_EQ(d().find_elements(By::css, "input[type='file']").size(), 1u);
  EXPECT_TRUE(
      eventually([&] { return d().find_elements(By::css, "input[type='file']").size() == 2; }));
  // The container picker has no "for"; its box holds the real input, which is not the first in the
  // page.
  Element picker = one(By::xpath,
                       "//*[self::a or self::button or self::label][contains(normalize-space(.), "
                       "'Επιλέξτε αρχείο')]");
  EXPECT_FALSE(picker.attribute("for").has_value());
  auto linked = picker.find_elements(By::xpath,
                                     "ancestor::*[.//input[@type='file']][1]//input[@type='file']");
  ASSERT_EQ(linked.size(), 1u);
  EXPECT_EQ(linked[0].attribute("name"), "document");
  EXPECT_FALSE(linked[0] == d().find_elements(By::css, "input[type='file']")[0]);

  // A refusing input drops keys until it is made visible.
  sim->set_scenario(
      json{{"extra_file_input", "none"}, {"picker", "for"}, {"input_refuses_keys", true}});
  d().navigate(sim->certification_origin() + "/document/upload/");
  Element refusing = d().find_element(By::css, "[id=\"document-file\"]");
  try {
    refusing.send_keys(path_of("δήλωση θεωρίας.pdf"));
  } catch (const webdriver::WebDriverError&) {
  }
  EXPECT_EQ(file_list(refusing)["count"], 0);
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
  Element early = d().find_element(By::css, "input[type='file']");
  EXPECT_TRUE(eventually([&] {
    try {
      early.attribute("name");
      return false;
    } catch (const webdriver::StaleElementReferenceError&) {
      return true;
    }
  }));
  EXPECT_EQ(d().find_elements(By::css, "input[type='file']").size(), 1u);
}

TEST_F(SimulatorBrowserTest, LanguageRadioBehindLabelFor) {
  sim->set_scenario(json{{"language_label", "for"}});
  certification_until_upload();
  Element label = one(By::xpath, "//label[contains(normalize-space(.), 'Ελληνικά')]");
  EXPECT_TRUE(label.find_elements(By::css, "input[type='radio']").empty());
  EXPECT_EQ(label.attribute("for"), "language-el");
  select_by_label("Ελληνικά");
}

TEST_F(SimulatorBrowserTest, SaveLinkScenarios) {
  // Without href: the click still downloads the certified PDF.
  sim->set_scenario(json{{"save_link", "no_href"}});
  certification_until_result();
  Element save = one(By::xpath, action_xpath("Αποθήκευση"));
  EXPECT_EQ(save.property("href"), "");
  save.click();
  fs::path downloads = files->path() / "downloads";
  EXPECT_TRUE(eventually([&] {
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
  EXPECT_EQ(fetched["status"], 503);

  // Never there.
  sim->reset();
  sim->set_scenario(json{{"save_link", "never"}});
  certification_until_result();
  EXPECT_FALSE(eventually([&] { return !displayed(By::xpath, action_xpath("Αποθήκευση")).empty(); },
                          std::chrono::seconds(1)));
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
  json sign_ins = sim->state()["sign_ins"];
  ASSERT_EQ(sign_ins.size(), 1u);
  EXPECT_EQ(sign_ins[0]["by_simulated_user"], true);
  EXPECT_EQ(sign_ins[0]["ok"], true);

  sim->reset();
  sim->set_scenario(json{{"taxisnet_refuses", true}});
  certification_until_taxisnet();
  fill_taxisnet();
  EXPECT_TRUE(eventually([&] { return !displayed(By::css, "#login-error").empty(); }));
  one(By::css, "[id=\"j_username\"]");
  EXPECT_TRUE(displayed(By::xpath, action_xpath("Αποστολή")).empty());
}

// --- driving-school service --------------------------------------------------------------------

TEST_F(SimulatorBrowserTest, SchoolMainPathAddsTheAttachment) {
  d().navigate(sim->driving_school_login_url());
  one(By::xpath,
      "//*[self::button or self::a][contains(normalize-space(.), 'Σύνδεση μέσω Taxisnet')]")
      .click();
  one(By::css, "[id=\"j_username\"]");
  EXPECT_NE(url().find("oauth2"), std::string::npos);
  EXPECT_NE(url().find("login"), std::string::npos);
  fill_taxisnet();
  click_action("Αποστολή");
  ASSERT_TRUE(url_contains("/driving-school"));
  EXPECT_EQ(url(), sim->school_origin() + "/driving-school");

  one(By::css, "button[data-cy='driving-licenses-btn']").click();
  ASSERT_TRUE(url_contains("/driving-school/candidates"));
  search("νικολαου");
  EXPECT_NE(url().find("name=%CE%BD%CE%B9%CE%BA%CE%BF%CE%BB%CE%B1%CE%BF%CF%85"), std::string::npos)
      << url();
  auto links = candidate_links();
  ASSERT_EQ(links.size(), 2u);
  for (auto& link : links) {
    EXPECT_NE(link.property("href").get<std::string>().find("/view"), std::string::npos);
    EXPECT_NE(link.find_element(By::xpath, "ancestor::tr[1]").text().find("Νικολάου"),
              std::string::npos);
  }
  std::string href = links[1].property("href").get<std::string>();
  links[1].click();
  ASSERT_TRUE(url_contains("/view"));
  EXPECT_EQ(url(), href);

  click_action("Μεταφόρτωση");
  Element container = dialog();
  EXPECT_EQ(container.find_elements(By::css, "gdme-upload-attachment-modal").size(), 1u);
  EXPECT_FALSE(add_button().is_enabled());
  one(By::css, "gdme-upload-attachment-modal mat-select[name='selectAttachmentType']").click();
  EXPECT_TRUE(eventually([&] { return !displayed(By::css, "mat-option").empty(); }));
  EXPECT_EQ(option_labels(), default_attachment_types());
  EXPECT_TRUE(container.find_elements(By::css, "mat-option").empty())
      << "options live in the overlay";
  const std::string theory = "Βεβαίωση Παρακολούθησης Θεωρητικών Μαθημάτων Κ.Ο.Κ.";
  for (auto& o : displayed(By::css, "mat-option")) {
    if (o.text() == theory) {
      o.click();
      break;
    }
  }
  EXPECT_TRUE(eventually([&] { return displayed(By::css, "mat-option").empty(); }));
  EXPECT_FALSE(add_button().is_enabled());

  dropzone_input().send_keys(path_of("δήλωση θεωρίας.pdf"));
  Element preview = one(By::css, "ngx-dropzone-preview ngx-dropzone-label");
  EXPECT_EQ(preview.text(), "δήλωση θεωρίας.pdf");
  EXPECT_TRUE(add_button().is_enabled());
  add_button().click();
  EXPECT_TRUE(eventually([&] { return displayed(By::css, "mat-dialog-container").empty(); }));
  EXPECT_TRUE(eventually([&] { return notifications().find("επιτυχώς") != std::string::npos; }));

  std::string candidate_id = href.substr(href.find("/candidates/") + 12);
  candidate_id = candidate_id.substr(0, candidate_id.find('/'));
  json stored = attachments_of(candidate_id);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["file_name"], "δήλωση θεωρίας.pdf");
  EXPECT_EQ(stored[0]["type_label"], theory);
  EXPECT_EQ(stored[0]["sha256"], sha256_hex(test::one_page_pdf("Declaration NIKOLAOU 234567897")));
}

TEST_F(SimulatorBrowserTest, SchoolSignInShortcuts) {
  // Already signed in at Taxisnet: the consent page comes at once.
  certification_until_upload();
  d().navigate(sim->driving_school_login_url());
  one(By::xpath,
      "//*[self::button or self::a][contains(normalize-space(.), 'Σύνδεση μέσω Taxisnet')]")
      .click();
  click_action("Αποστολή");
  EXPECT_TRUE(url_contains("/driving-school"));
  EXPECT_EQ(sim->state()["sign_ins"].size(), 1u) << "no second form";

  // An already signed-in portal: the login address leads straight in.
  sim->reset();
  sim->set_scenario(json{{"portal_signed_in", true}});
  d().navigate(sim->driving_school_login_url());
  EXPECT_EQ(url(), sim->school_origin() + "/driving-school");
}

TEST_F(SimulatorBrowserTest, CandidatesActionScenarios) {
  sim->set_scenario(json{{"candidates_action", "unresponsive"}});
  school_sign_in();
  one(By::css, "button[data-cy='driving-licenses-btn']").click();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(url(), sim->school_origin() + "/driving-school");

  sim->set_scenario(json{{"candidates_action", "hidden_button"}});
  d().navigate(sim->school_origin() + "/driving-school");
  one(By::css, "h1");
  EXPECT_TRUE(displayed(By::css, "button[data-cy='driving-licenses-btn']").empty());
  auto links = displayed(By::css, "a[href$='/candidates'], a[href$='candidates']");
  ASSERT_FALSE(links.empty());
  links[0].click();
  EXPECT_TRUE(url_contains("/driving-school/candidates"));

  sim->set_scenario(json{{"candidates_action", "button"}, {"slow_list", true}});
  d().navigate(sim->driving_school_candidates_url());
  EXPECT_TRUE(busy());
  EXPECT_TRUE(d().find_elements(By::css, "input[name='textSearch']").empty());
  search_field();
}

TEST_F(SimulatorBrowserTest, FilterScenarios) {
  school_sign_in();
  // The address never carries the filter, but opening it by address filters the list.
  sim->set_scenario(json{{"filter_in_address", false}});
  d().navigate(sim->driving_school_candidates_url());
  search("Παπαδόπουλος");
  EXPECT_EQ(url(), sim->driving_school_candidates_url());
  EXPECT_EQ(candidate_links().size(), 1u);
  d().navigate(sim->driving_school_candidates_url() +
               "?name=%CE%BD%CE%B9%CE%BA%CE%BF%CE%BB%CE%AC%CE%BF%CF%85");
  EXPECT_TRUE(eventually([&] { return !busy() && candidate_links().size() == 2; }));
  EXPECT_EQ(search_field().property("value"), "νικολάου");

  // A field that drops typed keys still takes a value set by script with its events.
  sim->set_scenario(json{{"filter_in_address", true}, {"search_ignores_keys", true}});
  d().navigate(sim->driving_school_candidates_url());
  Element field = search_field();
  field.send_keys("Βλάχος");
  EXPECT_EQ(field.property("value"), "");
  d().execute_script(
      "var f = arguments[0]; Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "
      "'value').set.call(f, arguments[1]);"
      "['input', 'change'].forEach(function (n) { f.dispatchEvent(new Event(n, {bubbles: true})); "
      "});"
      "f.dispatchEvent(new KeyboardEvent('keyup', {key: 'Unidentified', bubbles: true}));",
      json::array({field.to_json(), "Βλάχος"}));
  EXPECT_TRUE(url_contains("name=%CE%92%CE%BB%CE%AC%CF%87%CE%BF%CF%82"));
  EXPECT_TRUE(eventually([&] { return !busy() && candidate_links().size() == 1; }));
  EXPECT_EQ(sim->state()["searches"].back()["name"], "Βλάχος");

  // A tax number finds its candidate.
  sim->set_scenario(json{{"search_ignores_keys", false}});
  d().navigate(sim->driving_school_candidates_url());
  search("812345671");
  ASSERT_EQ(candidate_links().size(), 1u);
  EXPECT_EQ(candidate_links()[0].text(), "Βλάχος");
}

TEST_F(SimulatorBrowserTest, ResultLayoutScenarios) {
  school_sign_in();
  sim->set_scenario(json{{"duplicate_links", true}});
  d().navigate(sim->driving_school_candidates_url() +
               "?name=%CE%9D%CE%B9%CE%BA%CE%BF%CE%BB%CE%AC%CE%BF%CF%85");
  EXPECT_TRUE(eventually([&] { return !busy() && candidate_links().size() == 4; }));
  auto links = candidate_links();
  EXPECT_EQ(links[0].property("href"), links[1].property("href"));

  for (const std::string layout : {"cards", "cards_empty"}) {
    sim->set_scenario(json{{"duplicate_links", false}, {"result_layout", layout}});
    d().navigate(sim->driving_school_candidates_url() +
                 "?name=%CE%9D%CE%B9%CE%BA%CE%BF%CE%BB%CE%AC%CE%BF%CF%85");
    EXPECT_TRUE(eventually([&] { return !busy() && candidate_links().size() == 2; })) << layout;
    for (auto& link : candidate_links()) {
      EXPECT_THROW(link.find_element(By::xpath, "ancestor::tr[1]"), webdriver::NoSuchElementError);
      EXPECT_EQ(link.text().empty(), layout == "cards_empty") << layout;
    }
  }
}

TEST_F(SimulatorBrowserTest, AttachmentTypeAndDropZoneScenarios) {
  school_sign_in();
  // Custom types; the add button stays disabled until the type is chosen again after the file.
  const std::vector<std::string> types = {"Άλλο",
                                          "Βεβαίωση Παρακολούθησης Πρακτικών Μαθημάτων Επιβατικού",
                                          "Βεβαίωση Παρακολούθησης Πρακτικών Μαθημάτων Δικύκλου"};
  sim->set_scenario(json{{"attachment_types", types}, {"add_stays_disabled", true}});
  open_record_dialog("10421");
  one(By::css, "mat-select[name='selectAttachmentType']").click();
  EXPECT_TRUE(eventually([&] { return option_labels() == types; }));
  displayed(By::css, "mat-option")[1].click();
  dropzone_input().send_keys(path_of("δήλωση θεωρίας.pdf"));
  one(By::css, "ngx-dropzone-preview");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(add_button().is_enabled());
  choose_type(types[1]);
  EXPECT_TRUE(eventually([&] { return add_button().is_enabled(); }));

  // The DevTools hand-over reaches the drop zone's input through the dialog component.
  sim->set_scenario(json{{"attachment_types", json::array()}, {"add_stays_disabled", false}});
  open_record_dialog("10421");
  json root = d().execute_cdp("DOM.getDocument", {{"depth", -1}, {"pierce", true}});
  json node = d().execute_cdp(
      "DOM.querySelector",
      {{"nodeId", root["root"]["nodeId"]},
       {"selector",
        "gdme-upload-attachment-modal ngx-dropzone input[type='file'][id^='attachment-']"}});
  ASSERT_GT(node["nodeId"].get<int>(), 0);
  d().execute_cdp("DOM.setFileInputFiles",
                  {{"nodeId", node["nodeId"]}, {"files", {path_of("δήλωση θεωρίας.pdf")}}});
  EXPECT_EQ(
      one(By::css, "ngx-dropzone-preview").text().find("δήλωση θεωρίας.pdf") != std::string::npos,
      true);

  // A rejection with colons in its reason; a file that is no PDF is rejected too.
  const std::string reason = "Το αρχείο είναι μη αποδεκτό: υπογραφή: μη έγκυρη (κωδικός 12:30)";
  sim->set_scenario(json{{"rejection", reason}});
  open_record_dialog("10421");
  dropzone_input().send_keys(path_of("δήλωση θεωρίας.pdf"));
  EXPECT_TRUE(eventually([&] { return notifications().find(reason) != std::string::npos; }));
  EXPECT_TRUE(displayed(By::css, "ngx-dropzone-preview").empty());
  sim->set_scenario(json{{"rejection", ""}});
  open_record_dialog("10421");
  dropzone_input().send_keys(path_of("notes.txt"));
  EXPECT_TRUE(eventually([&] { return notifications().find("μη αποδεκτό") != std::string::npos; }));

  // An error notification after adding, and nothing stored.
  sim->set_scenario(json{{"error_after_add", true}});
  open_record_dialog("10421");
  choose_type(default_attachment_types()[2]);
  dropzone_input().send_keys(path_of("δήλωση θεωρίας.pdf"));
  one(By::css, "ngx-dropzone-preview");
  add_button().click();
  EXPECT_TRUE(eventually([&] { return displayed(By::css, "mat-dialog-container").empty(); }));
  EXPECT_TRUE(eventually([&] { return notifications().find("Σφάλμα") != std::string::npos; }));
  EXPECT_TRUE(attachments_of("10421").empty());
}

TEST_F(SimulatorBrowserTest, RecordButtonAndDropZoneInputVariants) {
  school_sign_in();
  // Decoy buttons of other sections come first; only the last "Μεταφόρτωση" opens the dialog.
  sim->set_scenario(json{{"upload_buttons", "two_uploads"}, {"dropzone_input", "extra_disabled"}});
  d().navigate(sim->school_origin() + "/driving-school/candidates/10425/view");
  EXPECT_TRUE(
      eventually([&] { return displayed(By::xpath, action_xpath("Μεταφόρτωση")).size() == 2; }));
  click(displayed(By::xpath, action_xpath("Μεταφόρτωση"))[0]);
  EXPECT_TRUE(displayed(By::css, "mat-dialog-container").empty());
  click(displayed(By::xpath, action_xpath("Μεταφόρτωση"))[1]);
  dialog();
  auto inputs = d().find_elements(
      By::css, "gdme-attachment-uploader ngx-dropzone input[type='file'][id^='attachment-']");
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_FALSE(inputs[0].is_enabled());
  inputs[1].send_keys(path_of("δήλωση θεωρίας.pdf"));
  one(By::css, "ngx-dropzone-preview");

  sim->set_scenario(json{{"upload_buttons", "both_labels"}, {"dropzone_input", "unprefixed"}});
  d().navigate(sim->school_origin() + "/driving-school/candidates/10425/view");
  one(By::xpath, action_xpath("Προσθήκη αρχείου"));
  click_action("Μεταφόρτωση");
  dialog();
  EXPECT_TRUE(
      d().find_elements(
             By::css, "gdme-attachment-uploader ngx-dropzone input[type='file'][id^='attachment-']")
          .empty());
  auto plain =
      d().find_elements(By::css, "gdme-attachment-uploader ngx-dropzone input[type='file']");
  ASSERT_EQ(plain.size(), 1u);
  plain[0].send_keys(path_of("δήλωση θεωρίας.pdf"));
  one(By::css, "ngx-dropzone-preview");
}

}  // namespace
}  // namespace velmora::simulator
