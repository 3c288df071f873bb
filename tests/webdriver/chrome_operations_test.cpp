// Every client operation against real headless Chromium, one browser for the whole suite,
// pages served on 127.0.0.1.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "tests/support/chrome_for_tests.h"
#include "tests/support/ops_page.h"
#include "webdriver/errors.h"
#include "webdriver/webdriver.h"

namespace velmora::webdriver {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::SharedChromeTest;

// The empty `awkward` container is there for the id strategy test, which appends its oddly named
// elements to it at run time.
const std::string OPS_PAGE = test::ops_page(R"html(<div id="awkward"></div>)html");

// Both inputs are hidden, so a file can reach them only without a click, and one sits inside a
// custom element. `window.changes` records the order in which their change events fire, so a test
// can prove that the page was notified and not merely that the files were set.
const char* const UPLOAD_PAGE =
    R"html(<!doctype html><html><head><meta charset="utf-8"></head><body>
<input id="keysInput" type="file" style="display:none">
<file-box><input id="cdpInput" type="file" style="display:none"></file-box>
<script>
  customElements.define('file-box', class extends HTMLElement {});
  window.changes = [];
  for (const id of ['keysInput', 'cdpInput']) {
    document.getElementById(id).addEventListener('change', () => window.changes.push(id));
  }
</script></body></html>)html";

// The content is the same on every call, so tests compare a served copy with a fresh call. The
// length is 9 + 4096 + 7 = 4112 bytes, and the middle runs through the 256 byte values sixteen
// times, so any text conversion or newline translation on the way shows up as a difference.
std::string pdf_bytes() {
  std::string pdf = "%PDF-1.4\n";
  for (int i = 0; i < 4096; ++i) pdf += static_cast<char>(i % 256);  // every byte value
  pdf += "\n%%EOF\n";
  return pdf;
}

// Each character adds 6 bits to `buffer`, and a byte leaves as soon as 8 are waiting. For "TWFu",
// T (19) and W (22) give the 12 bits 010011010110; the top 8 are 77, 'M', and 4 stay waiting for
// the next character. The result is "Man".
std::string base64_decode(const std::string& in) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : in) {
    // Padding ends the data. Bits still waiting are filler and are dropped: "TQ==" yields 'M' and
    // leaves 4 zero bits.
    if (c == '=') break;
    const auto pos = alphabet.find(c);
    // Characters outside the alphabet, such as line breaks, are skipped without adding bits.
    if (pos == std::string::npos) continue;
    // `buffer` is never cleared: bits already written out move upwards and finally fall off, which
    // is well defined for an unsigned type. At most 12 bits are pending here, and the mask below
    // removes the older ones.
    buffer = (buffer << 6) | static_cast<unsigned>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

// Binary mode keeps every byte as stored. A file that cannot be opened gives an empty string, not
// an error.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Being a plain function template, it can be stored as a function pointer in the error table. The
// cast also accepts classes derived from E, so the table compares the error code as well.
template <class E>
bool is(const std::exception& e) {
  return dynamic_cast<const E*>(&e) != nullptr;
}

class ChromeOperations : public SharedChromeTest {
 protected:
  // This hides the base's static function of the same name, so the framework calls only this one
  // and the base's set-up has to be called by hand, before the shared server is used.
  static void SetUpTestSuite() {
    SharedChromeTest::SetUpTestSuite();
    auto& s = server();
    s.serve_html("/ops.html", OPS_PAGE);
    s.serve_html("/upload.html", UPLOAD_PAGE);
    // The content type matters to the fetch test, which expects it in the prefix of the data URL.
    test::Page pdf;
    pdf.content = pdf_bytes();
    pdf.content_type = "application/pdf";
    s.serve("/files/doc.pdf", pdf);
    s.serve("/files/attach.pdf", test::attachment("report-attach.pdf", pdf_bytes()));
    s.serve_html(
        "/download.html",
        R"(<!doctype html><meta charset="utf-8"><a id="dl" href="/files/attach.pdf">λήψη</a>)");
    // The 1500 ms delay must stay well above the 300 ms page-load limit set in the error test, or
    // that case would see the page arrive in time.
    s.handle("GET", "/slow.html", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      res.set_content("<!doctype html><p>late</p>", "text/html");
    });
  }

  // A fresh load before each test discards DOM changes made by the one before. It does not reset
  // session settings such as timeouts, so a test that changes those restores them itself.
  void SetUp() override { open("/ops.html"); }

  static void open(const std::string& path) { driver().navigate(server().url(path)); }
  // The id goes into the selector unescaped, so this suits only ids that are plain CSS
  // identifiers. Others need `By::id`.
  static Element by_id(const std::string& id) { return driver().find_element(By::css, "#" + id); }
};

TEST_F(ChromeOperations, NavigatesAndReportsTheAddress) {
  EXPECT_EQ(driver().current_url(), server().url("/ops.html"));
  EXPECT_EQ(driver().browser_name(), "chrome");
}

TEST_F(ChromeOperations, FindsInDocumentOrderAndReportsNoMatch) {
  const auto items = driver().find_elements(By::css, "li.it");
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].text(), "a");
  EXPECT_EQ(items[2].text(), "c");
  EXPECT_EQ(driver().find_elements(By::xpath, "//li[@class='it']").size(), 3u);
  EXPECT_TRUE(driver().find_elements(By::css, "#nope").empty());
  EXPECT_THROW(driver().find_element(By::css, "#nope"), NoSuchElementError);
  EXPECT_THROW(driver().find_element(By::id, "nope"), NoSuchElementError);
  // XPath positions count from 1, so this is the second item.
  EXPECT_EQ(driver().find_element(By::xpath, "//li[2]").text(), "b");
}

TEST_F(ChromeOperations, TwoReferencesToOneElementCompareEqual) {
  const Element first = driver().find_element(By::css, "#list");
  const Element again = driver().find_element(By::xpath, "//ul");
  // A DOM node returned by a script arrives as JSON, and `as_element` turns it back into an
  // element. It gives an empty optional for other values, hence the dereference.
  const Element from_script =
      *driver().as_element(driver().execute_script("return document.getElementById('list');"));
  EXPECT_EQ(first, again);
  EXPECT_EQ(first, from_script);
  EXPECT_NE(first, driver().find_element(By::css, "li.it"));
}

TEST_F(ChromeOperations, SearchesFromAnElementStayInsideIt) {
  const Element inside = by_id("inside");
  // The document holds two links and the element only one, so the counts below tell a search
  // inside the element from one over the whole page.
  EXPECT_EQ(driver().find_elements(By::xpath, "//a").size(), 2u);
  const auto relative = inside.find_elements(By::xpath, ".//a");
  ASSERT_EQ(relative.size(), 1u);
  EXPECT_EQ(relative[0].text(), "inner");
  // Written as from the document, it still searches only inside the element.
  EXPECT_EQ(inside.find_elements(By::xpath, "//a").size(), 1u);
  EXPECT_EQ(inside.find_elements(By::css, "a.link").size(), 1u);
  EXPECT_EQ(inside.find_element(By::id, "greet").text(), "Καλημέρα κόσμε");
  // The page does have list items, but outside this element, so the failure proves the scope.
  EXPECT_THROW(inside.find_element(By::css, "li"), NoSuchElementError);
}

TEST_F(ChromeOperations, IdStrategyFindsAwkwardIds) {
  // Most of these would break or change meaning if pasted after "#" in a CSS selector: a leading
  // digit, a colon, a dot, a space, quotes, a backslash or a lone hyphen.
  const std::vector<std::string> ids = {
      "plain",   "1st",         "-2x",      "x:y",  "a.b",   "with space", "q\"uote",
      "s'ingle", "back\\slash", "Ελληνικό", "[br]", "#hash", "-",
  };
  for (const auto& id : ids) {
    // The id travels as a script argument, not as part of the source, so its quotes and
    // backslashes need no escaping.
    driver().execute_script(
        "const d = document.createElement('div'); d.id = arguments[0];"
        "d.textContent = 'id:' + arguments[0]; document.getElementById('awkward').append(d);",
        json::array({id}));
  }
  // Lookups start only once all the elements exist, so a selector that matches too much is caught
  // by the count of one.
  for (const auto& id : ids) {
    SCOPED_TRACE(id);
    const auto found = driver().find_elements(By::id, id);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].text(), "id:" + id);
  }
}

TEST_F(ChromeOperations, ReadsAttributesPropertiesAndText) {
  EXPECT_EQ(by_id("lbl").attribute("for"), "name");
  // A missing attribute is an empty optional, distinct from an attribute whose value is the empty
  // string.
  EXPECT_EQ(by_id("lbl").attribute("data-missing"), std::nullopt);
  const Element inner = by_id("inside").find_element(By::css, "a");
  // The attribute is the text written in the page, while the property is the address the browser
  // resolved from it.
  EXPECT_EQ(inner.attribute("href"), "files/doc.pdf");
  EXPECT_EQ(inner.property("href"), server().url("/files/doc.pdf"));
  EXPECT_EQ(by_id("check").property("checked"), true);
  // The rendered text leaves the hidden child out and keeps the Greek as is.
  EXPECT_EQ(by_id("greet").text(), "Καλημέρα κόσμε");
  EXPECT_EQ(by_id("hidden").text(), "");
}

TEST_F(ChromeOperations, ReportsDisplayedEnabledSelected) {
  EXPECT_TRUE(by_id("name").is_displayed());
  EXPECT_FALSE(by_id("hidden").is_displayed());
  // Being covered by another element does not make it undisplayed; only a click on it fails, as
  // the error test shows.
  EXPECT_TRUE(by_id("covered").is_displayed());
  EXPECT_TRUE(by_id("name").is_enabled());
  EXPECT_FALSE(by_id("disabled").is_enabled());
  EXPECT_TRUE(by_id("check").is_selected());
  EXPECT_TRUE(by_id("o2").is_selected());
  EXPECT_FALSE(by_id("o1").is_selected());
  // An element that cannot be selected at all answers false instead of raising an error.
  EXPECT_FALSE(by_id("list").is_selected());
  by_id("check").click();
  EXPECT_FALSE(by_id("check").is_selected());
}

TEST_F(ChromeOperations, ClicksClearsAndTypes) {
  by_id("counter").click();
  by_id("counter").click();
  EXPECT_EQ(by_id("counter").text(), "2");

  const Element name = by_id("name");
  // Typing appends to the value already in the field, hence "initialXY".
  name.send_keys("XY");
  EXPECT_EQ(name.property("value"), "initialXY");
  EXPECT_EQ(name.attribute("value"), "initial");  // the attribute keeps the page's value
  // A modifier stays down until the end of its `send_keys` call. Backspace is therefore sent in a
  // second call, where it arrives without Control and deletes the selection.
  name.send_keys(std::string(keys::CONTROL) + "a");
  name.send_keys(keys::BACKSPACE);
  EXPECT_EQ(name.property("value"), "");
  name.send_keys("Νέο κείμενο ΆΈΉ");
  EXPECT_EQ(name.property("value"), "Νέο κείμενο ΆΈΉ");
  name.clear();
  EXPECT_EQ(name.property("value"), "");
}

TEST_F(ChromeOperations, ScriptsTakeAndReturnEveryKindOfValue) {
  const Element list = by_id("list");
  // The element is passed as its JSON reference and reaches the script as the real DOM node, which
  // is why its `id` can be read there.
  const json echoed =
      driver().execute_script("return [arguments[0].id, arguments[1], arguments[2] * 2];",
                              json::array({list.to_json(), "Ωμέγα «ΆΈ»", 21}));
  EXPECT_EQ(echoed, json::array({"list", "Ωμέγα «ΆΈ»", 42}));

  const json result = driver().execute_script(
      "return {n: 1.5, s: 'κείμενο', b: true, l: [1, 'two', null], u: undefined,"
      " e: document.getElementById('list')};");
  EXPECT_EQ(result["n"], 1.5);
  EXPECT_EQ(result["s"], "κείμενο");
  EXPECT_EQ(result["b"], true);
  EXPECT_EQ(result["l"], json::parse(R"([1, "two", null])"));
  EXPECT_EQ(driver().as_element(result["e"]), list);
  EXPECT_EQ(driver().as_element(result["s"]), std::nullopt);

  // A NodeList comes back as a JSON array whose members are element references.
  const json items = driver().execute_script("return document.querySelectorAll('li.it');");
  ASSERT_TRUE(items.is_array());
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(driver().as_element(items[1])->text(), "b");
}

TEST_F(ChromeOperations, AsyncScriptFinishesThroughItsCallback) {
  // The browser appends the callback after the caller's own arguments, so the script takes it from
  // the end: here the arguments are 2, 3 and the callback.
  const json value = driver().execute_async_script(
      "const done = arguments[arguments.length - 1];"
      "setTimeout(() => done({sum: arguments[0] + arguments[1], text: 'έτοιμο'}), 50);",
      json::array({2, 3}));
  EXPECT_EQ(value, json::parse(R"({"sum": 5, "text": "έτοιμο"})"));
}

TEST_F(ChromeOperations, TimeoutsRoundTripIncludingNoScriptLimit) {
  const Timeouts original = driver().get_timeouts();
  // Fields left unset are not changed by `set_timeouts`; the implicit wait is left out here to
  // check that.
  Timeouts changed;
  changed.page_load_ms = 12345;
  changed.script_ms = 23456;
  driver().set_timeouts(changed);
  Timeouts read = driver().get_timeouts();
  EXPECT_EQ(read.page_load_ms, 12345);
  EXPECT_EQ(read.script_ms, 23456);
  EXPECT_EQ(read.implicit_ms, original.implicit_ms);  // left unchanged

  Timeouts unlimited;
  unlimited.script_unlimited = true;
  driver().set_timeouts(unlimited);
  read = driver().get_timeouts();
  EXPECT_TRUE(read.script_unlimited);
  // No limit is reported through the flag alone, and the number stays empty.
  EXPECT_EQ(read.script_ms, std::nullopt);

  // The browser is shared by the suite, so the limits found at the start have to be put back for
  // the tests that follow.
  driver().set_timeouts(original);
  read = driver().get_timeouts();
  EXPECT_EQ(read.page_load_ms, original.page_load_ms);
  EXPECT_EQ(read.script_ms, original.script_ms);
  EXPECT_FALSE(read.script_unlimited);
}

// Each error kind, produced for real by the browser.
TEST_F(ChromeOperations, EachErrorKindComesFromTheBrowser) {
  struct Case {
    const char* name;
    std::function<void()> action;
    bool (*expected)(const std::exception&);
    const char* code;
  };
  // Two of the cases shorten a limit; this copy restores it after each case.
  const Timeouts original = driver().get_timeouts();
  const Case cases[] = {
      {"removed element",
       [] {
         const Element gone = by_id("gone");
         driver().execute_script("document.getElementById('gone').remove();");
         gone.text();
       },
       &is<StaleElementReferenceError>, "stale element reference"},
      {"element from a previous page",
       [] {
         // The reloaded page has an element with the same id, but the reference belongs to the old
         // document and is not matched to the new one.
         const Element list = by_id("list");
         open("/ops.html");
         list.click();
       },
       &is<StaleElementReferenceError>, "stale element reference"},
      {"overlay", [] { by_id("covered").click(); }, &is<ElementClickInterceptedError>,
       "element click intercepted"},
      {"hidden element", [] { by_id("hidden").click(); }, &is<ElementNotInteractableError>,
       "element not interactable"},
      {"no match", [] { driver().find_element(By::xpath, "//nothing"); }, &is<NoSuchElementError>,
       "no such element"},
      {"page-load limit",
       [] {
         Timeouts t;
         t.page_load_ms = 300;
         driver().set_timeouts(t);
         open("/slow.html");
       },
       &is<TimeoutError>, "timeout"},
      {"async script limit",
       [] {
         Timeouts t;
         t.script_ms = 200;
         driver().set_timeouts(t);
         driver().execute_async_script("/* never calls back */");
       },
       &is<TimeoutError>, "script timeout"},
      {"script throws", [] { driver().execute_script("throw new Error('boom');"); },
       &is<JavascriptError>, "javascript error"},
      {"script syntax", [] { driver().execute_script("return (;"); }, &is<JavascriptError>,
       "javascript error"},
      {"bad selector", [] { driver().find_elements(By::xpath, "//li/text()"); },
       &is<InvalidSelectorError>, "invalid selector"},
      {"bad address", [] { driver().navigate("not an address"); }, &is<InvalidArgumentError>,
       "invalid argument"},
      {"unknown DevTools method", [] { driver().execute_cdp("Nothing.here"); },
       &is<UnknownCommandError>, "unknown command"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an untouched page, since earlier ones remove elements or navigate
    // away.
    open("/ops.html");
    try {
      c.action();
      ADD_FAILURE() << "no error";
    } catch (const WebDriverError& e) {
      // Both the C++ class and the protocol's code are checked, so an error mapped to the wrong
      // class fails even when its code is right.
      EXPECT_TRUE(c.expected(e)) << typeid(e).name() << ": " << e.what();
      EXPECT_EQ(e.code(), c.code);
      EXPECT_FALSE(std::string(e.what()).empty());
    }
    // This runs whether the action threw a `WebDriverError` or not, and before the next page load,
    // which would otherwise be held to the 300 ms limit.
    driver().set_timeouts(original);
  }
}

TEST_F(ChromeOperations, DevToolsCommandsReturnTheirResult) {
  const json version = driver().execute_cdp("Browser.getVersion");
  EXPECT_NE(version.value("product", "").find("Chrome"), std::string::npos);
  const json evaluated =
      driver().execute_cdp("Runtime.evaluate", {{"expression", "6 * 7"}, {"returnByValue", true}});
  EXPECT_EQ(evaluated["result"]["value"], 42);
  // A number where the method expects a string is refused as an invalid argument, not reported as
  // a script error.
  EXPECT_THROW(driver().execute_cdp("Runtime.evaluate", {{"expression", 5}}), InvalidArgumentError);
}

TEST_F(ChromeOperations, DownloadLandsInTheFolderInIncognito) {
  test::TempDir folder("velmora-dl-");
  const std::string dir = fs::canonical(folder.path()).string();
  // The folder has to be set before the click, since the download starts at once.
  driver().execute_cdp("Page.setDownloadBehavior", {{"behavior", "allow"}, {"downloadPath", dir}});
  open("/download.html");
  driver().find_element(By::id, "dl").click();

  const fs::path expected = folder.path() / "report-attach.pdf";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    // Recomputed on every pass, so one unfinished file seen earlier does not keep the loop
    // waiting.
    bool partial = false;
    for (const auto& e : fs::directory_iterator(folder.path())) {
      const auto name = e.path().filename().string();
      partial =
          partial || e.path().extension() == ".crdownload" || name.rfind(".org.chromium", 0) == 0;
    }
    // Both conditions are needed: the final name must exist and no temporary file may remain, or
    // the comparison below could read a half-written download. On timeout the loop just ends and
    // the assertion after it reports the failure.
    if (!partial && fs::exists(expected)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(fs::exists(expected));
  EXPECT_EQ(read_all(expected), pdf_bytes());
}

TEST_F(ChromeOperations, FileReachesHiddenInputsBySendKeysAndByDevTools) {
  test::TempDir folder("velmora-up-");
  const fs::path file = folder.path() / "δήλωση 1.pdf";
  // The temporary stream closes at the end of this statement, so the bytes are on disk before the
  // browser opens the file.
  std::ofstream(file, std::ios::binary) << pdf_bytes();
  open("/upload.html");

  driver().find_element(By::id, "keysInput").send_keys(file.string());

  // Depth 0 returns the root without its children, which is enough: only its node id is needed as
  // the starting point of the query.
  const json document = driver().execute_cdp("DOM.getDocument", {{"depth", 0}});
  const json node = driver().execute_cdp(
      "DOM.querySelector",
      {{"nodeId", document["root"]["nodeId"]}, {"selector", "file-box input[type=file]"}});
  // `DOM.querySelector` reports no match as node id 0, not as an error.
  ASSERT_NE(node.value("nodeId", 0), 0);
  driver().execute_cdp("DOM.setFileInputFiles",
                       {{"nodeId", node["nodeId"]}, {"files", json::array({file.string()})}});

  const json seen = driver().execute_script(
      "const f = id => { const x = document.getElementById(id).files[0];"
      "  return x ? [x.name, x.size] : null; };"
      "return {keys: f('keysInput'), cdp: f('cdpInput'), changes: window.changes};");
  // The size is that of the generated PDF, 4112 bytes, so an empty or truncated upload would not
  // match.
  const json expected_file = json::array({"δήλωση 1.pdf", pdf_bytes().size()});
  EXPECT_EQ(seen["keys"], expected_file);
  EXPECT_EQ(seen["cdp"], expected_file);
  EXPECT_EQ(seen["changes"], json::array({"keysInput", "cdpInput"}));

  // Only absolute paths to existing files are accepted by a file input.
  EXPECT_THROW(driver().find_element(By::id, "keysInput").send_keys("relative.pdf"),
               InvalidArgumentError);
}

TEST_F(ChromeOperations, FetchesAPdfAsADataUrlInThePage) {
  // A script result must be JSON, so the bytes travel as base64 in a data URL. Each outcome,
  // including a failed read or a rejected fetch, ends in a call to `done`; without one the script
  // would wait until its time limit.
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

  // `fetch` does not reject on a 404, so the script throws on its own when the response is not ok,
  // and its `catch` turns that into the text checked below.
  const json missing =
      driver().execute_async_script(fetch_script, json::array({server().url("/files/none.pdf")}));
  EXPECT_EQ(missing["ok"], false);
  // A result that happens to carry an "error" member is still a result, not a failure.
  EXPECT_EQ(missing["error"], "Error: HTTP 404");
}

}  // namespace
}  // namespace velmora::webdriver
