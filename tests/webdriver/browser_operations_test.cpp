// The client's operations and error kinds in real headless Firefox (over Marionette) and, with
// the very same cases, in headless Chromium (over its DevTools pipe): the page steps must not
// care which browser they drive, nor which errors each command gives. Then what only Chromium
// has (DevTools commands of the caller's own, a file given to an input by DOM.setFileInputFiles,
// a download folder set by DevTools in incognito, a command that waits for a navigation under
// way, a browser killed mid-command), and what only Firefox needs: the private window, silent
// downloads with their ".part" rule, and a clean end. One browser of each kind serves the whole
// binary (the killed one is a browser of its own); pages come from 127.0.0.1.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "tests/firefox/firefox_for_tests.h"
#include "tests/support/chrome_for_tests.h"
#include "tests/support/ops_page.h"
#include "tests/support/test_server.h"
#include "webdriver/errors.h"
#include "webdriver/firefox.h"
#include "webdriver/firefox_launcher.h"
#include "webdriver/process.h"
#include "webdriver/remote_session.h"
#include "webdriver/session_folder.h"
#include "webdriver/webdriver.h"

namespace velmora::webdriver {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

const std::string OPS_PAGE =
    test::ops_page(R"html(<a id="next" href="/second.html">next</a><div id="awkward"></div>)html");

const char* const UPLOAD_PAGE =
    R"html(<!doctype html><html><head><meta charset="utf-8"></head><body>
<input id="hiddenInput" type="file" style="display:none">
<input id="visibleInput" type="file">
<file-box><input id="cdpInput" type="file" style="display:none"></file-box>
<script>
  customElements.define('file-box', class extends HTMLElement {});
  window.changes = [];
  for (const id of ['hiddenInput', 'visibleInput', 'cdpInput']) {
    document.getElementById(id).addEventListener('change', () => window.changes.push(id));
  }
</script></body></html>)html";

// The elements each command refuses: one under an overlay, hidden ones, one a script renders
// again, one a script removes.
const char* const ERRORS_PAGE =
    R"html(<!doctype html><html><head><meta charset="utf-8"><title>errors</title>
<style>#box{position:relative;width:200px;height:60px}
#overlay{position:absolute;left:0;top:0;width:200px;height:60px;z-index:5;background:rgba(0,0,0,.1)}</style>
</head><body>
<div id="box"><button id="covered">covered</button><div id="overlay"></div></div>
<input id="hiddenInput" style="display:none">
<button id="hiddenButton" style="display:none">hidden</button>
<ul id="list"><li class="it">a</li><li class="it">b</li></ul>
<div id="rendered"><span id="item">στοιχείο</span></div>
<div id="gone">soon removed</div>
<p id="ready">έτοιμη</p>
<script>
  window.render = () => {
    const host = document.getElementById('rendered');
    host.innerHTML = host.innerHTML;
  };
</script></body></html>)html";

std::string pdf_bytes() {
  std::string pdf = "%PDF-1.4\n";
  for (int i = 0; i < 4096; ++i) pdf += static_cast<char>(i % 256);  // every byte value
  pdf += "\n%%EOF\n";
  return pdf;
}

std::string base64_decode(const std::string& in) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : in) {
    if (c == '=') break;
    const auto pos = alphabet.find(c);
    if (pos == std::string::npos) continue;
    buffer = (buffer << 6) | static_cast<unsigned>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

template <class E>
bool is(const std::exception& e) {
  return dynamic_cast<const E*>(&e) != nullptr;
}

// The session marker ("VELMORA_BROWSER_ROOT=<folder>") in the environment of process `pid`,
// which every process of that browser session inherits; empty when there is none.
std::string session_marker(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  const std::string prefix = std::string(MARKER_VARIABLE) + "=";
  for (std::string entry; std::getline(in, entry, '\0');) {
    if (entry.rfind(prefix, 0) == 0) return entry;
  }
  return {};
}

// A file still being written: Firefox's "<name>.<random>.<ext>.part" (next to a 0-byte file
// with the final name), Chromium's ".crdownload".
bool partial(const fs::path& p) {
  const std::string ext = p.extension().string();
  return ext == ".part" || ext == ".crdownload" ||
         p.filename().string().rfind(".org.chromium", 0) == 0;
}

// Waits until `expected` exists and no partial file is left beside it.
bool download_finished(const fs::path& folder, const fs::path& expected) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    bool busy = false;
    for (const auto& e : fs::directory_iterator(folder)) busy = busy || partial(e.path());
    if (!busy && fs::exists(expected)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// One browser of each kind and one server for the whole binary, ended after the last test;
// Firefox's end is checked there too (no process, no profile left). The binary keeps its temp
// files in a folder of its own, so that what its browsers leave there is told from what other
// programs on the machine make and remove in /tmp meanwhile.
class Browsers : public ::testing::Environment {
 public:
  struct Browser {
    std::unique_ptr<WebDriver> driver;
    std::unique_ptr<test::TempDir> downloads;
  };

  // Before the first test, while no other thread runs to read the environment.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "velmora-ops-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    temp_ = pattern;
    ::setenv("TMPDIR", pattern.c_str(), 1);
  }

  void TearDown() override {
    for (auto& [name, browser] : browsers_) {
      auto* session = dynamic_cast<RemoteSession*>(browser.driver.get());
      const auto pid = session ? session->browser_process_id() : std::nullopt;
      const std::string profile =
          session ? session->capabilities().value("moz:profile", std::string()) : std::string();
      browser.driver->quit();
      if (pid) {
        EXPECT_FALSE(process_alive(*pid)) << name;
      }
      if (!profile.empty()) {
        EXPECT_FALSE(fs::exists(fs::path(profile).parent_path())) << profile;
        EXPECT_TRUE(test::processes_mentioning(profile).empty()) << profile;
      }
    }
    browsers_.clear();
    server_.reset();
    if (!temp_.empty()) {
      for (const auto& left : fs::directory_iterator(temp_)) ADD_FAILURE() << "left: " << left;
      fs::remove_all(temp_);
    }
  }

  test::TestServer& server() {
    if (!server_) {
      server_ = std::make_unique<test::TestServer>();
      serve_pages(*server_);
    }
    return *server_;
  }

  Browser& browser(const std::string& name) {
    auto& b = browsers_[name];
    if (b.driver) return b;
    b.downloads = std::make_unique<test::TempDir>("velmora-dl-");
    if (name == "firefox") {
      b.driver = start_firefox(
          test::headless_firefox_options(test::product_firefox_prefs(b.downloads->path())));
    } else {
      auto options = test::headless_chrome_options({"--incognito"});
      options.download_directory = b.downloads->path();
      b.driver = test::start_headless_chrome(options);
    }
    return b;
  }

  // Requests to "/gpc" and the Sec-GPC header each carried.
  std::vector<std::string> gpc_headers() {
    std::lock_guard lock(mutex_);
    return gpc_;
  }

 private:
  void serve_pages(test::TestServer& s) {
    s.serve_html("/ops.html", OPS_PAGE);
    s.serve_html("/second.html", "<!doctype html><meta charset=utf-8><p id=second>δεύτερη</p>");
    s.serve_html("/upload.html", UPLOAD_PAGE);
    s.serve_html("/errors.html", ERRORS_PAGE);
    test::Page pdf;
    pdf.content = pdf_bytes();
    pdf.content_type = "application/pdf";
    s.serve("/files/doc.pdf", pdf);
    s.serve("/files/attach.pdf", test::attachment("report-attach.pdf", pdf_bytes()));
    s.serve_html("/download.html",
                 R"(<!doctype html><meta charset="utf-8">
<a id="dl" href="/files/attach.pdf">λήψη</a> <a id="inline" href="/files/doc.pdf">προβολή</a>)");
    s.handle("GET", "/slow.html", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(1500ms);
      res.set_content("<!doctype html><p>late</p>", "text/html");
    });
    s.handle("GET", "/gpc", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      gpc_.push_back(req.get_header_value("Sec-GPC"));
      res.set_content("<!doctype html><p>gpc</p>", "text/html");
    });
  }

  fs::path temp_;
  std::unique_ptr<test::TestServer> server_;
  std::map<std::string, Browser> browsers_;
  std::mutex mutex_;
  std::vector<std::string> gpc_;
};

Browsers* const browsers =
    static_cast<Browsers*>(::testing::AddGlobalTestEnvironment(new Browsers));

// The same cases for both browsers.
class BothBrowsers : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { open("/ops.html"); }

  WebDriver& driver() { return *browsers->browser(GetParam()).driver; }
  test::TestServer& server() { return browsers->server(); }
  void open(const std::string& path) { driver().navigate(server().url(path)); }
  Element by_id(const std::string& id) { return driver().find_element(By::css, "#" + id); }
};

TEST_P(BothBrowsers, NavigatesFindsAndComparesReferences) {
  EXPECT_EQ(driver().current_url(), server().url("/ops.html"));
  EXPECT_EQ(driver().browser_name(), GetParam());

  const auto items = driver().find_elements(By::css, "li.it");
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].text(), "a");
  EXPECT_EQ(items[2].text(), "c");
  EXPECT_EQ(driver().find_elements(By::xpath, "//li[@class='it']").size(), 3u);
  EXPECT_EQ(driver().find_element(By::xpath, "//li[2]").text(), "b");
  EXPECT_EQ(driver().find_elements(By::id, "greet").size(), 1u);
  EXPECT_TRUE(driver().find_elements(By::css, "#nope").empty());

  const Element list = by_id("list");
  EXPECT_EQ(list, driver().find_element(By::xpath, "//ul"));
  EXPECT_EQ(list, *driver().as_element(
                      driver().execute_script("return document.getElementById('list');")));
  EXPECT_NE(list, items[0]);

  // A link that loads a page: the click returns once it has loaded.
  by_id("next").click();
  EXPECT_EQ(driver().current_url(), server().url("/second.html"));
  EXPECT_EQ(driver().find_element(By::id, "second").text(), "δεύτερη");
}

TEST_P(BothBrowsers, SearchesFromAnElementStayInsideIt) {
  const Element inside = by_id("inside");
  EXPECT_EQ(driver().find_elements(By::xpath, "//a").size(), 3u);
  const auto relative = inside.find_elements(By::xpath, ".//a");
  ASSERT_EQ(relative.size(), 1u);
  EXPECT_EQ(relative[0].text(), "inner");
  // Written as from the document, it still searches only inside the element.
  EXPECT_EQ(inside.find_elements(By::xpath, "//a").size(), 1u);
  EXPECT_EQ(inside.find_elements(By::css, "a.link").size(), 1u);
  EXPECT_EQ(inside.find_element(By::id, "greet").text(), "Καλημέρα κόσμε");
  EXPECT_TRUE(inside.find_elements(By::id, "list").empty());
  EXPECT_THROW(inside.find_element(By::css, "li"), NoSuchElementError);
}

// By::id is sent as a CSS selector: every id must come through its escaping.
TEST_P(BothBrowsers, IdStrategyFindsAwkwardIds) {
  const std::vector<std::string> ids = {
      "plain",   "1st",         "-2x",      "x:y",  "a.b",   "with space", "q\"uote",
      "s'ingle", "back\\slash", "Ελληνικό", "[br]", "#hash", "-",
  };
  for (const auto& id : ids) {
    driver().execute_script(
        "const d = document.createElement('div'); d.id = arguments[0];"
        "d.textContent = 'id:' + arguments[0]; document.getElementById('awkward').append(d);",
        json::array({id}));
  }
  for (const auto& id : ids) {
    SCOPED_TRACE(id);
    const auto found = driver().find_elements(By::id, id);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].text(), "id:" + id);
  }
}

TEST_P(BothBrowsers, ReadsAttributesPropertiesTextAndStates) {
  EXPECT_EQ(by_id("lbl").attribute("for"), "name");
  EXPECT_EQ(by_id("lbl").attribute("data-missing"), std::nullopt);
  const Element inner = by_id("inside").find_element(By::css, "a");
  EXPECT_EQ(inner.attribute("href"), "files/doc.pdf");
  EXPECT_EQ(inner.property("href"), server().url("/files/doc.pdf"));
  EXPECT_EQ(by_id("check").property("checked"), true);
  // The rendered text leaves the hidden child out and keeps the Greek as is.
  EXPECT_EQ(by_id("greet").text(), "Καλημέρα κόσμε");
  EXPECT_EQ(by_id("hidden").text(), "");

  struct State {
    const char* id;
    bool displayed, enabled, selected;
  };
  const State states[] = {
      {"name", true, true, false},    {"hidden", false, true, false},
      {"covered", true, true, false}, {"disabled", true, false, false},
      {"check", true, true, true},    {"o2", true, true, true},
      {"o1", true, true, false},      {"list", true, true, false},
  };
  for (const auto& s : states) {
    SCOPED_TRACE(s.id);
    EXPECT_EQ(by_id(s.id).is_displayed(), s.displayed);
    EXPECT_EQ(by_id(s.id).is_enabled(), s.enabled);
    EXPECT_EQ(by_id(s.id).is_selected(), s.selected);
  }
  by_id("check").click();
  EXPECT_FALSE(by_id("check").is_selected());
}

TEST_P(BothBrowsers, ClicksClearsAndTypes) {
  by_id("counter").click();
  by_id("counter").click();
  EXPECT_EQ(by_id("counter").text(), "2");

  const Element name = by_id("name");
  name.send_keys("XY");
  EXPECT_EQ(name.property("value"), "initialXY");
  EXPECT_EQ(name.attribute("value"), "initial");  // the attribute keeps the page's value
  name.send_keys(std::string(keys::CONTROL) + "a");
  name.send_keys(keys::BACKSPACE);
  EXPECT_EQ(name.property("value"), "");
  name.send_keys("Νέο κείμενο ΆΈΉ");
  EXPECT_EQ(name.property("value"), "Νέο κείμενο ΆΈΉ");
  name.clear();
  EXPECT_EQ(name.property("value"), "");
}

TEST_P(BothBrowsers, ScriptsTakeAndReturnEveryKindOfValue) {
  const Element list = by_id("list");
  EXPECT_EQ(driver().execute_script("return [arguments[0].id, arguments[1], arguments[2] * 2];",
                                    json::array({list.to_json(), "Ωμέγα «ΆΈ»", 21})),
            json::array({"list", "Ωμέγα «ΆΈ»", 42}));
  const json result = driver().execute_script(
      "return {n: 1.5, s: 'κείμενο', b: true, l: [1, 'two', null], u: undefined,"
      " e: document.getElementById('list'), value: 7};");
  EXPECT_EQ(result["n"], 1.5);
  EXPECT_EQ(result["s"], "κείμενο");
  EXPECT_EQ(result["b"], true);
  EXPECT_EQ(result["l"], json::parse(R"([1, "two", null])"));
  EXPECT_EQ(result["value"], 7);  // a member named "value" is no wrapper
  EXPECT_EQ(driver().as_element(result["e"]), list);
  EXPECT_EQ(driver().as_element(result["s"]), std::nullopt);
  const json items = driver().execute_script("return document.querySelectorAll('li.it');");
  ASSERT_TRUE(items.is_array());
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(driver().as_element(items[1])->text(), "b");

  EXPECT_EQ(driver().execute_async_script(
                "const done = arguments[arguments.length - 1];"
                "setTimeout(() => done({sum: arguments[0] + arguments[1], text: 'έτοιμο'}), 50);",
                json::array({2, 3})),
            json::parse(R"({"sum": 5, "text": "έτοιμο"})"));
}

TEST_P(BothBrowsers, TimeoutsRoundTripIncludingNoScriptLimit) {
  const Timeouts original = driver().get_timeouts();
  Timeouts changed;
  changed.page_load_ms = 12345;
  changed.script_ms = 23456;
  driver().set_timeouts(changed);
  Timeouts read = driver().get_timeouts();
  EXPECT_EQ(read.page_load_ms, 12345);
  EXPECT_EQ(read.script_ms, 23456);
  EXPECT_EQ(read.implicit_ms, original.implicit_ms);

  Timeouts unlimited;
  unlimited.script_unlimited = true;
  driver().set_timeouts(unlimited);
  read = driver().get_timeouts();
  EXPECT_TRUE(read.script_unlimited);
  EXPECT_EQ(read.script_ms, std::nullopt);

  driver().set_timeouts(original);
  read = driver().get_timeouts();
  EXPECT_EQ(read.page_load_ms, original.page_load_ms);
  EXPECT_EQ(read.script_ms, original.script_ms);
  EXPECT_FALSE(read.script_unlimited);
}

// Each command's errors, produced for real by the browser on a small page: the error's type, its
// protocol code, and where it matters the words of its message. After each row the session
// still works.
TEST_P(BothBrowsers, EachErrorKindComesFromTheBrowser) {
  struct Expected {
    bool (*type)(const std::exception&);
    std::string code;
    std::string words = {};  // a part of what(), when not empty
  };
  struct Case {
    std::string name;
    std::function<void()> action;
    Expected expected;
    // A browser that answers otherwise, in its own words, where the two genuinely differ.
    std::map<std::string, Expected> differs = {};
    // For a row that sets a short limit: the error comes this soon, not after the default one.
    std::optional<std::chrono::milliseconds> within = {};
  };
  const auto limit = [&](auto set) {
    Timeouts t;
    set(t);
    driver().set_timeouts(t);
  };
  const Expected stale{&is<StaleElementReferenceError>, "stale element reference"};
  // The message names the element that would get the click.
  const Expected intercepted{&is<ElementClickInterceptedError>, "element click intercepted",
                             "id=\"overlay\""};
  const Expected not_interactable{&is<ElementNotInteractableError>, "element not interactable"};
  const Expected invalid_selector{&is<InvalidSelectorError>, "invalid selector"};
  const Expected no_such_element{&is<NoSuchElementError>, "no such element"};
  const Expected invalid_argument{&is<InvalidArgumentError>, "invalid argument"};
  const Case cases[] = {
      {"a reference after navigation, clicked",
       [&] {
         const Element list = by_id("list");
         open("/errors.html");
         list.click();
       },
       stale},
      {"a reference after navigation, read",
       [&] {
         const Element item = by_id("item");
         open("/second.html");
         item.text();
       },
       stale},
      {"an element rendered again by script, read",
       [&] {
         const Element item = by_id("item");
         driver().execute_script("window.render();");
         item.text();
       },
       stale},
      {"an element rendered again by script, clicked",
       [&] {
         const Element item = by_id("item");
         driver().execute_script("window.render();");
         item.click();
       },
       stale},
      {"a removed element, read",
       [&] {
         const Element gone = by_id("gone");
         driver().execute_script("document.getElementById('gone').remove();");
         gone.text();
       },
       stale},
      // The click made on a download refuses the same elements in the same words.
      {"a removed element, clicked without page wait",
       [&] {
         const Element gone = by_id("gone");
         driver().execute_script("document.getElementById('gone').remove();");
         driver().element_click_without_page_wait(gone.id());
       },
       stale},
      {"an element under an overlay, clicked", [&] { by_id("covered").click(); }, intercepted},
      {"an element under an overlay, clicked without page wait",
       [&] { driver().element_click_without_page_wait(by_id("covered").id()); }, intercepted},
      {"a hidden input, clicked", [&] { by_id("hiddenInput").click(); }, not_interactable},
      {"a hidden input, clicked without page wait",
       [&] { driver().element_click_without_page_wait(by_id("hiddenInput").id()); },
       not_interactable},
      {"a hidden input, typed into", [&] { by_id("hiddenInput").send_keys("κείμενο"); },
       not_interactable},
      {"a hidden button, clicked", [&] { by_id("hiddenButton").click(); }, not_interactable},
      {"an invalid XPath, one element", [&] { driver().find_element(By::xpath, "//li["); },
       invalid_selector},
      {"an invalid XPath, all elements", [&] { driver().find_elements(By::xpath, "//li["); },
       invalid_selector},
      {"an invalid XPath, from an element",
       [&] { by_id("list").find_elements(By::xpath, ".//li["); }, invalid_selector},
      // Marionette fails while it serialises the text nodes it found, before it checks that
      // they are elements.
      {"an XPath of text nodes",
       [&] { driver().find_elements(By::xpath, "//li/text()"); },
       invalid_selector,
       {{"firefox", {&is<JavascriptError>, "javascript error"}}}},
      {"an invalid CSS selector, one element", [&] { driver().find_element(By::css, "li["); },
       invalid_selector},
      {"an invalid CSS selector, all elements", [&] { driver().find_elements(By::css, "li["); },
       invalid_selector},
      {"an invalid CSS selector, from an element",
       [&] { by_id("list").find_element(By::css, "li["); }, invalid_selector},
      {"a script that throws",
       [&] { driver().execute_script("throw new Error('Σφάλμα της σελίδας 42');"); },
       {&is<JavascriptError>, "javascript error", "Σφάλμα της σελίδας 42"}},
      {"an async script that throws",
       [&] { driver().execute_async_script("throw new TypeError('Ασύγχρονο σφάλμα');"); },
       {&is<JavascriptError>, "javascript error", "Ασύγχρονο σφάλμα"}},
      {"a script that does not parse",
       [&] { driver().execute_script("return (;"); },
       {&is<JavascriptError>, "javascript error"}},
      {"an async script that never calls back",
       [&] {
         limit([](Timeouts& t) { t.script_ms = 200; });
         driver().execute_async_script("/* never calls back */");
       },
       {&is<TimeoutError>, "script timeout"},
       {},
       10s},
      {"a page whose server answers after the page-load limit",
       [&] {
         limit([](Timeouts& t) { t.page_load_ms = 300; });
         open("/slow.html");
       },
       {&is<TimeoutError>, "timeout"},
       {},
       10s},
      {"no match by XPath", [&] { driver().find_element(By::xpath, "//nothing"); },
       no_such_element},
      {"no match by id", [&] { driver().find_element(By::id, "nope"); }, no_such_element},
      {"no match by CSS", [&] { driver().find_element(By::css, "#nope"); }, no_such_element},
      {"no match inside an element", [&] { by_id("list").find_element(By::css, "#ready"); },
       no_such_element},
      {"an address that is none", [&] { driver().navigate("not an address"); }, invalid_argument},
      {"a file path that is not absolute",
       [&] {
         open("/upload.html");
         driver().find_element(By::id, "hiddenInput").send_keys("relative.pdf");
       },
       invalid_argument},
      {"an unknown DevTools method (Firefox: none at all)",
       [&] { driver().execute_cdp("Nothing.here"); },
       {&is<UnknownCommandError>, "unknown command"}},
  };
  const Timeouts original = driver().get_timeouts();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open("/errors.html");
    const auto own = c.differs.find(GetParam());
    const Expected& expected = own == c.differs.end() ? c.expected : own->second;
    const auto start = std::chrono::steady_clock::now();
    try {
      c.action();
      ADD_FAILURE() << "no error";
    } catch (const WebDriverError& e) {
      if (c.within) {
        EXPECT_LT(std::chrono::steady_clock::now() - start, *c.within);
      }
      const std::string what = e.what();
      EXPECT_TRUE(expected.type(e)) << typeid(e).name() << ": " << what;
      EXPECT_EQ(e.code(), expected.code) << what;
      EXPECT_GT(what.size(), e.code().size()) << "no message of the browser's: " << what;
      EXPECT_NE(what.find(expected.words), std::string::npos) << what;
    }
    driver().set_timeouts(original);
    // The session still works, on a page loaded after the error.
    open("/errors.html");
    EXPECT_EQ(driver().current_url(), server().url("/errors.html"));
    EXPECT_EQ(by_id("ready").text(), "έτοιμη");
  }
}

TEST_P(BothBrowsers, FileReachesHiddenAndVisibleInputs) {
  test::TempDir folder("velmora-up-");
  const fs::path file = folder.path() / "δήλωση 1.pdf";
  std::ofstream(file, std::ios::binary) << pdf_bytes();
  open("/upload.html");
  driver().find_element(By::id, "hiddenInput").send_keys(file.string());
  driver().find_element(By::id, "visibleInput").send_keys(file.string());
  const json seen = driver().execute_script(
      "const f = id => { const x = document.getElementById(id).files[0];"
      "  return x ? [x.name, x.size] : null; };"
      "return {hidden: f('hiddenInput'), visible: f('visibleInput'), changes: window.changes};");
  const json expected = json::array({"δήλωση 1.pdf", pdf_bytes().size()});
  EXPECT_EQ(seen["hidden"], expected);
  EXPECT_EQ(seen["visible"], expected);
  EXPECT_EQ(seen["changes"], json::array({"hiddenInput", "visibleInput"}));
}

// A page's own fetch, read back as a data: URL through an async script, byte for byte.
TEST_P(BothBrowsers, FetchesAPdfAsADataUrlInThePage) {
  const char* const fetch_script = R"(
    const done = arguments[arguments.length - 1];
    fetch(arguments[0], {credentials: 'include'})
      .then(r => { if (!r.ok) throw new Error('HTTP ' + r.status); return r.blob(); })
      .then(b => { const reader = new FileReader();
                   reader.onload = () => done({ok: true, data: reader.result});
                   reader.onerror = () => done({ok: false, error: 'read'});
                   reader.readAsDataURL(b); })
      .catch(e => done({ok: false, error: String(e)}));)";
  const json got =
      driver().execute_async_script(fetch_script, json::array({server().url("/files/doc.pdf")}));
  ASSERT_EQ(got["ok"], true) << got.dump();
  const std::string data = got["data"];
  const std::string prefix = "data:application/pdf;base64,";
  ASSERT_EQ(data.rfind(prefix, 0), 0u);
  EXPECT_EQ(base64_decode(data.substr(prefix.size())), pdf_bytes());

  const json missing =
      driver().execute_async_script(fetch_script, json::array({server().url("/files/none.pdf")}));
  EXPECT_EQ(missing["ok"], false);
  // A result that happens to carry an "error" member is still a result, not a failure.
  EXPECT_EQ(missing["error"], "Error: HTTP 404");
}

// The click a download step makes, on a link answered as an attachment: the file lands in the
// folder, whole, without a dialog and without leaving the page.
TEST_P(BothBrowsers, DownloadLandsSilentlyInTheFolder) {
  const fs::path folder = browsers->browser(GetParam()).downloads->path();
  open("/download.html");
  driver().find_element(By::id, "dl").click();
  const fs::path expected = folder / "report-attach.pdf";
  ASSERT_TRUE(download_finished(folder, expected));
  EXPECT_EQ(read_all(expected), pdf_bytes());
  EXPECT_EQ(driver().current_url(), server().url("/download.html"));
}

// The click made on an element that starts a download returns once the click is done: here the
// server holds the second half of the file until the click has returned. Firefox's Element
// Click would wait a fixed 5 s for a page that never comes; the server finishes by itself after
// 4 s, so a click that waited would return only after the whole file was sent.
TEST_P(BothBrowsers, ClickWithoutPageWaitReturnsWhileTheDownloadIsStillBeingWritten) {
  const fs::path folder = browsers->browser(GetParam()).downloads->path();
  const std::string name = "held-" + GetParam() + ".pdf";
  const std::string body = pdf_bytes();
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  bool sent_whole = false;
  server().handle("GET", "/files/" + name, [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
    res.set_content_provider(
        body.size(), "application/pdf",
        [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          const std::size_t half = body.size() / 2;
          if (offset < half) return sink.write(body.data(), half);
          std::unique_lock lock(mutex);
          changed.wait_for(lock, 4s, [&] { return released; });
          sink.write(body.data() + half, body.size() - half);
          sent_whole = true;
          return true;
        });
  });
  server().serve_html("/held.html", "<!doctype html><meta charset=utf-8><a id=dl href=\"/files/" +
                                        name + "\">λήψη</a>");
  open("/held.html");

  driver().element_click_without_page_wait(by_id("dl").id());
  {
    std::lock_guard lock(mutex);
    EXPECT_FALSE(sent_whole) << "the click waited until the whole file had been sent";
    released = true;
  }
  changed.notify_all();
  const fs::path expected = folder / name;
  ASSERT_TRUE(download_finished(folder, expected));
  EXPECT_EQ(read_all(expected), body);
  EXPECT_EQ(driver().current_url(), server().url("/held.html"));
}

// It is a real pointer click at the element: trusted events, in the order a person's click
// makes them, on the element under the pointer.
TEST_P(BothBrowsers, ClickWithoutPageWaitIsARealPointerClick) {
  driver().execute_script(R"(
    window.seen = [];
    for (const type of ['pointerdown', 'mousedown', 'pointerup', 'mouseup', 'click'])
      document.getElementById('counter').addEventListener(type, event =>
          window.seen.push(type + (event.isTrusted ? '' : ' (script)')));)");
  driver().element_click_without_page_wait(by_id("counter").id());
  EXPECT_EQ(by_id("counter").text(), "1");
  EXPECT_EQ(driver().execute_script("return window.seen;"),
            json::array({"pointerdown", "mousedown", "pointerup", "mouseup", "click"}));
}

INSTANTIATE_TEST_SUITE_P(Browsers, BothBrowsers, ::testing::Values("firefox", "chrome"),
                         [](const auto& info) { return info.param; });

// What only Chromium has, in the same shared browser.
class ChromeSession : public ::testing::Test {
 protected:
  WebDriver& driver() { return *browsers->browser("chrome").driver; }
  test::TestServer& server() { return browsers->server(); }
};

TEST_F(ChromeSession, DevToolsCommandsReturnTheirResult) {
  const json version = driver().execute_cdp("Browser.getVersion");
  EXPECT_NE(version.value("product", "").find("Chrome"), std::string::npos);
  const json evaluated =
      driver().execute_cdp("Runtime.evaluate", {{"expression", "6 * 7"}, {"returnByValue", true}});
  EXPECT_EQ(evaluated["result"]["value"], 42);
  EXPECT_THROW(driver().execute_cdp("Runtime.evaluate", {{"expression", 5}}), InvalidArgumentError);
}

// A download folder set by a DevTools command of the caller's own is obeyed in incognito too.
// The shared browser's own folder is set again afterwards, for the tests that download there.
TEST_F(ChromeSession, DownloadLandsInTheFolderSetByDevToolsInIncognito) {
  struct RestoreFolder {
    WebDriver& driver;
    ~RestoreFolder() {
      const fs::path own = browsers->browser("chrome").downloads->path();
      driver.execute_cdp(
          "Page.setDownloadBehavior",
          {{"behavior", "allow"}, {"downloadPath", fs::weakly_canonical(own).string()}});
    }
  } restore{driver()};
  test::TempDir folder("velmora-dl-");
  const std::string dir = fs::canonical(folder.path()).string();
  driver().execute_cdp("Page.setDownloadBehavior", {{"behavior", "allow"}, {"downloadPath", dir}});
  driver().navigate(server().url("/download.html"));
  driver().find_element(By::id, "dl").click();
  const fs::path expected = folder.path() / "report-attach.pdf";
  ASSERT_TRUE(download_finished(folder.path(), expected));
  EXPECT_EQ(read_all(expected), pdf_bytes());
}

// A file reaches a hidden input inside a custom element by DOM.setFileInputFiles as it does by
// send keys, with the page told of each.
TEST_F(ChromeSession, FileReachesHiddenInputsBySendKeysAndByDevTools) {
  test::TempDir folder("velmora-up-");
  const fs::path file = folder.path() / "δήλωση 1.pdf";
  std::ofstream(file, std::ios::binary) << pdf_bytes();
  driver().navigate(server().url("/upload.html"));

  driver().find_element(By::id, "hiddenInput").send_keys(file.string());

  const json document = driver().execute_cdp("DOM.getDocument", {{"depth", 0}});
  const json node = driver().execute_cdp(
      "DOM.querySelector",
      {{"nodeId", document["root"]["nodeId"]}, {"selector", "file-box input[type=file]"}});
  ASSERT_NE(node.value("nodeId", 0), 0);
  driver().execute_cdp("DOM.setFileInputFiles",
                       {{"nodeId", node["nodeId"]}, {"files", json::array({file.string()})}});

  const json seen = driver().execute_script(
      "const f = id => { const x = document.getElementById(id).files[0];"
      "  return x ? [x.name, x.size] : null; };"
      "return {keys: f('hiddenInput'), cdp: f('cdpInput'), changes: window.changes};");
  const json expected_file = json::array({"δήλωση 1.pdf", pdf_bytes().size()});
  EXPECT_EQ(seen["keys"], expected_file);
  EXPECT_EQ(seen["cdp"], expected_file);
  EXPECT_EQ(seen["changes"], json::array({"hiddenInput", "cdpInput"}));
}

// A command that arrives while a navigation replaces the document works on the new one: the
// click returns before the server has answered the new page (after 1.5 s), and the search made
// at once finds what only the new page has. Chromium only: Marionette runs the search at once
// in the document still shown and finds nothing; the DevTools transport waits for the
// navigation first.
TEST_F(ChromeSession, ACommandDuringANavigationWorksOnTheNewDocument) {
  const auto answered = std::make_shared<std::atomic<bool>>(false);
  server().handle("GET", "/late.html", [answered](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(1500ms);
    res.set_content("<!doctype html><meta charset=utf-8><p id=late>αργή</p>", "text/html");
    *answered = true;
  });
  driver().navigate(server().url("/errors.html"));
  driver().execute_script(
      "const a = document.createElement('a'); a.id = 'toLate'; a.href = '/late.html';"
      "a.textContent = 'αργή'; document.body.prepend(a);");
  driver().element_click_without_page_wait(driver().find_element(By::id, "toLate").id());
  EXPECT_FALSE(*answered) << "the click waited for the page";
  EXPECT_EQ(driver().find_element(By::id, "late").text(), "αργή");
  EXPECT_TRUE(*answered);
  EXPECT_EQ(driver().current_url(), server().url("/late.html"));
}

// The browser killed in the middle of a command (a crash, the user ending every process of it):
// the waiting command fails at once as a lost browser, not when its limit runs out, so does the
// next one, and quit() still returns and leaves no process and no session folder. A browser of
// its own, so that the shared one lives on.
TEST(ChromeKilled, TheWaitingCommandFailsAtOnceAndQuitLeavesNothing) {
  using Clock = std::chrono::steady_clock;
  auto& server = browsers->server();
  // The server outlives the test: what its handler touches is shared with it.
  struct Signal {
    std::mutex mutex;
    std::condition_variable changed;
    bool running = false;
  };
  const auto signal = std::make_shared<Signal>();
  server.handle("GET", "/script-running",
                [signal](const httplib::Request&, httplib::Response& res) {
                  {
                    std::lock_guard lock(signal->mutex);
                    signal->running = true;
                  }
                  signal->changed.notify_all();
                  res.set_content("{}", "application/json");
                });

  auto driver = test::start_headless_chrome(test::headless_chrome_options({"--incognito"}));
  const auto pid = dynamic_cast<RemoteSession&>(*driver).browser_process_id();
  ASSERT_TRUE(pid.has_value());
  const std::string marker = session_marker(*pid);
  ASSERT_FALSE(marker.empty());
  const fs::path root = marker.substr(marker.find('=') + 1);
  ASSERT_TRUE(fs::is_directory(root));
  driver->navigate(server.url("/errors.html"));
  Timeouts long_script;
  long_script.script_ms = 120000;
  driver->set_timeouts(long_script);

  std::exception_ptr error;
  Clock::time_point failed_at;
  std::thread command([&] {
    try {
      driver->execute_async_script("fetch('/script-running'); /* never calls back */");
    } catch (...) {
      error = std::current_exception();
    }
    failed_at = Clock::now();
  });
  bool started = false;
  {
    std::unique_lock lock(signal->mutex);
    started = signal->changed.wait_for(lock, 60s, [&] { return signal->running; });
  }
  // Every process of the session: the browser and all it started, found by the marker.
  std::vector<pid_t> victims = processes_with_environment(marker);
  victims.push_back(*pid);
  for (const pid_t victim : victims) ::kill(victim, SIGKILL);
  const Clock::time_point killed_at = Clock::now();
  command.join();

  EXPECT_TRUE(started) << "the script never ran";
  ASSERT_TRUE(error) << "the command succeeded";
  try {
    std::rethrow_exception(error);
  } catch (const UnknownError& e) {
    EXPECT_LT(failed_at - killed_at, 10s) << e.what();  // the script limit is 120 s
  } catch (const std::exception& e) {
    ADD_FAILURE() << "not a lost browser: " << typeid(e).name() << ": " << e.what();
  }
  EXPECT_THROW(driver->current_url(), UnknownError);

  const Clock::time_point quit_at = Clock::now();
  driver->quit();
  EXPECT_LT(Clock::now() - quit_at, 30s);
  EXPECT_FALSE(process_alive(*pid));
  EXPECT_TRUE(processes_with_environment(marker).empty());
  EXPECT_FALSE(fs::exists(root)) << root;
}

class FirefoxSession : public ::testing::Test {
 protected:
  WebDriver& driver() { return *browsers->browser("firefox").driver; }
  fs::path downloads() { return browsers->browser("firefox").downloads->path(); }
  test::TestServer& server() { return browsers->server(); }
};

// With browser.privatebrowsing.autostart the window is private: Firefox then sends the Global
// Privacy Control signal, which a normal window does not (see FirefoxLifecycle).
TEST_F(FirefoxSession, WindowIsPrivate) {
  driver().navigate(server().url("/gpc"));
  EXPECT_EQ(driver().execute_script("return navigator.globalPrivacyControl;"), true);
  ASSERT_FALSE(browsers->gpc_headers().empty());
  EXPECT_EQ(browsers->gpc_headers().back(), "1");
}

// A PDF served inline is saved too, not shown: the built-in viewer is off.
TEST_F(FirefoxSession, InlinePdfIsSavedNotShown) {
  driver().navigate(server().url("/download.html"));
  driver().element_click_without_page_wait(driver().find_element(By::id, "inline").id());
  const fs::path expected = downloads() / "doc.pdf";
  ASSERT_TRUE(download_finished(downloads(), expected));
  EXPECT_EQ(read_all(expected), pdf_bytes());
  EXPECT_EQ(driver().current_url(), server().url("/download.html"));
}

// A browser of its own: a normal (not private) window, and nothing left behind by quit() or by
// the destructor.
TEST(FirefoxLifecycle, NormalWindowAndNothingLeftBehind) {
  auto& server = browsers->server();
  for (const bool explicit_quit : {true, false}) {
    SCOPED_TRACE(explicit_quit ? "quit()" : "destructor");
    auto driver = start_firefox(test::headless_firefox_options(json::object()));
    auto* session = dynamic_cast<RemoteSession*>(driver.get());
    ASSERT_NE(session, nullptr);
    const auto pid = session->browser_process_id();
    const fs::path profile = session->capabilities().value("moz:profile", std::string());
    ASSERT_TRUE(pid.has_value());
    ASSERT_TRUE(fs::exists(profile / "user.js"));
    EXPECT_EQ(session->capabilities().value("moz:headless", false), true);
    if (explicit_quit) {
      driver->navigate(server.url("/gpc"));
      EXPECT_EQ(driver->execute_script("return navigator.globalPrivacyControl;"), false);
      EXPECT_EQ(browsers->gpc_headers().back(), "");
      driver->quit();
      driver->quit();  // twice is harmless
      EXPECT_THROW(driver->current_url(), InvalidSessionIdError);
    }
    driver.reset();
    EXPECT_FALSE(process_alive(*pid));
    EXPECT_FALSE(fs::exists(profile.parent_path()));
    EXPECT_TRUE(test::processes_mentioning(profile.string()).empty());
  }
}

TEST(FirefoxLifecycle, StartFailuresSayWhatToDoAndLeaveNothing) {
  const auto folders = [] {
    int n = 0;
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path())) {
      n += e.path().filename().string().rfind(FIREFOX_ROOT_PREFIX, 0) == 0;
    }
    return n;
  };
  const int before = folders();

  FirefoxOptions missing = test::headless_firefox_options(json::object());
  missing.browser_binary = "/nonexistent/firefox-esr";
  try {
    start_firefox(missing);
    ADD_FAILURE() << "no error";
  } catch (const BrowserStartError& e) {
    EXPECT_NE(std::string(e.what()).find("«firefox-esr»"), std::string::npos) << e.what();
  }

  // Browsers that exit before any port is published: the sentence says that Firefox could
  // not start and why, in its own words where it printed any; never that it stayed open.
  test::TempDir bin("velmora-fake-firefox-");
  const fs::path complains = bin.path() / "firefox";
  {
    std::ofstream script(complains);
    script << "#!/bin/sh\necho 'Error: no DISPLAY environment variable specified' >&2\nexit 1\n";
  }
  fs::permissions(complains, fs::perms::owner_all);
  struct Case {
    std::string name;
    std::function<void(FirefoxOptions&)> change;
    std::string reason;
  };
  std::vector<Case> cases = {
      {"exits at once, silently", [](FirefoxOptions& o) { o.browser_binary = "/bin/true"; },
       "ο browser τερματίστηκε αμέσως (κωδικός εξόδου 0)."},
      {"exits at once, saying why", [&](FirefoxOptions& o) { o.browser_binary = complains; },
       "Error: no DISPLAY environment variable specified."},
  };
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    cases.push_back({"the real Firefox with no display to open a window on",
                     [](FirefoxOptions& o) { o.headless = false; }, "DISPLAY"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FirefoxOptions o = test::headless_firefox_options(json::object());
    c.change(o);
    try {
      start_firefox(o);
      ADD_FAILURE() << "started";
    } catch (const BrowserStartError& e) {
      const std::string sentence = e.what();
      EXPECT_EQ(sentence.rfind("Ο Firefox δεν μπόρεσε να ξεκινήσει. Αιτία: ", 0), 0u) << sentence;
      EXPECT_NE(sentence.find(c.reason), std::string::npos) << sentence;
      EXPECT_EQ(sentence.find("έμεινε ανοιχτός"), std::string::npos) << sentence;
    }
  }

  FirefoxOptions bad_pref = test::headless_firefox_options({{"some.pref", json::array()}});
  EXPECT_THROW(start_firefox(bad_pref), std::invalid_argument);

  EXPECT_EQ(folders(), before);
}

// A run drives Firefox from a thread of its own; once it has ended, Firefox stays open for the
// user and Marionette still listens, but it serves only our connection, which holds the one
// session: any other connection is closed before a byte is read or a greeting sent. "Close
// browser" (quit) still ends Firefox and everything else.
TEST(FirefoxLifecycle, AfterTheRunMarionetteServesNobodyElseAndQuitStillEndsFirefox) {
  auto& server = browsers->server();
  std::unique_ptr<WebDriver> driver;
  std::thread run([&] {
    driver = start_firefox(test::headless_firefox_options(json::object()));
    driver->navigate(server.url("/gpc"));
  });
  run.join();
  ASSERT_NE(driver, nullptr);
  auto& session = dynamic_cast<RemoteSession&>(*driver);
  const auto pid = session.browser_process_id();
  const fs::path profile = session.capabilities().value("moz:profile", std::string());
  ASSERT_TRUE(pid.has_value());
  EXPECT_TRUE(process_alive(*pid));
  int port = 0;
  std::ifstream(profile / "MarionetteActivePort") >> port;
  ASSERT_GT(port, 0);

  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A served connection would get Marionette's greeting at once; ours is closed instead.
    pollfd readable{other, POLLIN, 0};
    ASSERT_EQ(::poll(&readable, 1, 60000), 1);
    char byte = 0;
    EXPECT_LE(::recv(other, &byte, 1, 0), 0);
    ::close(other);
  }
  // Our own connection still drives it.
  EXPECT_EQ(driver->current_url(), server.url("/gpc"));

  driver->quit();
  EXPECT_FALSE(process_alive(*pid));
  EXPECT_FALSE(fs::exists(profile.parent_path()));
  EXPECT_TRUE(test::processes_mentioning(profile.string()).empty());
}

TEST(FirefoxLifecycle, UserJsCarriesEveryPreferenceAndAlwaysPortZero) {
  const std::string text =
      firefox_user_js({{"browser.download.dir", "/home/Γιώργος/Downloads/Velmora"},
                       {"browser.privatebrowsing.autostart", true},
                       {"browser.download.folderList", 2},
                       {"marionette.port", 2828},
                       {"browser.safebrowsing.malware.enabled", false}});
  for (const char* line : {
           R"(user_pref("browser.download.dir", "/home/Γιώργος/Downloads/Velmora");)",
           R"(user_pref("browser.privatebrowsing.autostart", true);)",
           R"(user_pref("browser.download.folderList", 2);)",
           R"(user_pref("marionette.port", 0);)",
           R"(user_pref("browser.safebrowsing.malware.enabled", false);)",  // the caller wins
           R"(user_pref("browser.startup.homepage", "about:blank");)",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(text.find("2828"), std::string::npos);
}

}  // namespace
}  // namespace velmora::webdriver
