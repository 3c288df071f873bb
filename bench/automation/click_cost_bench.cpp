// What a click costs beyond itself, in real headless Chromium and Firefox on loopback:
//   - the step that leaves the information page (a click on "Συνέχεια", then on the Taxisnet
//     provider, each followed by the guard against a click that returns before its navigation
//     begins), once on pages that change in place (no navigation) and once on pages that load
//     the next one;
//   - a click on a link that starts a download, with Element Click and with the click the save
//     step makes (no page wait).
//   click_cost_bench [repetitions=5]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "automation/kalvor_automation.h"
#include "test_peer.h"
#include "tests/firefox/firefox_for_tests.h"
#include "tests/support/chrome_for_tests.h"
#include "tests/support/test_server.h"

namespace {

namespace fs = std::filesystem;
using namespace velmora;
using Clock = std::chrono::steady_clock;
using webdriver::By;

// The clock is steady, so a change of the system time cannot distort a sample.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes a copy, since sorting reorders the samples. With an even count it gives the upper of the
// two middle values, so 1, 2, 3, 4 gives 3; no samples give 0.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// The handlers reach both blocks through their ids, which browsers expose as global names. The
// first click swaps the visible block and the second only changes its button's text, so the
// document stays the same throughout.
const char* IN_PLACE = R"(<!doctype html><meta charset="utf-8">
<div id="info"><button onclick="info.hidden = true; providers.hidden = false">Συνέχεια</button></div>
<div id="providers" hidden><button onclick="this.textContent = 'ΓΓΠΣΨΔ Taxisnet …'">ΓΓΠΣΨΔ
Taxisnet</button></div>)";
// Submitting this form loads /providers, and the form there loads /login, so the same two clicks
// cause two page loads.
const char* LOADING = R"(<!doctype html><meta charset="utf-8">
<form action="/providers"><button type="submit">Συνέχεια</button></form>)";
const char* PROVIDERS = R"(<!doctype html><meta charset="utf-8">
<form action="/login"><button type="submit">ΓΓΠΣΨΔ Taxisnet</button></form>)";

// Empties the folder but keeps the folder itself, because the running browser was started with its
// path.
void remove_all_in(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
}

// Until a file other than a ".part" holds all `bytes`.
void wait_for_file(const fs::path& folder, std::uintmax_t bytes) {
  // After 30 seconds the wait only prints a message and returns, so the remaining measurements
  // still run.
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    // Both flags are worked out afresh on each look. A file under its final name counts only at
    // its full size, and a .part or .crdownload file beside it means the browser is still writing.
    bool partial = false, whole = false;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().extension() == ".part" || entry.path().extension() == ".crdownload")
        partial = true;
      else if (entry.is_regular_file() && entry.file_size() == bytes)
        whole = true;
    }
    if (whole && !partial) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::fprintf(stderr, "the download did not land in %s\n", folder.c_str());
}

// Runs the four measurements in one session, which the caller opens and quits. `downloads` must be
// the folder that session saves to, and `pdf_bytes` the exact size of the served file, or each
// download waits out its full limit.
void measure(const char* browser, webdriver::WebDriver& session, test::TestServer& server,
             const fs::path& downloads, std::uintmax_t pdf_bytes, int repetitions) {
  automation::KalvorAutomation automation{"/x.pdf", "", "", false, browser, {}, {}, {}};
  automation::KalvorAutomationTestPeer peer(automation);
  const auto step = [&](const char* page) {
    std::vector<double> samples;
    for (int i = 0; i < repetitions; ++i) {
      // Each repetition starts from a newly loaded page, since the clicks change or leave it. The
      // load happens before the clock starts.
      session.navigate(server.url(page));
      const auto start = Clock::now();
      peer.open_taxisnet(session);
      samples.push_back(ms_since(start));
    }
    return median(samples);
  };
  // The click is passed in, so both ways of clicking share the same preparation and the same
  // timing.
  const auto download = [&](const std::function<void(const webdriver::Element&)>& click) {
    std::vector<double> samples;
    for (int i = 0; i < repetitions; ++i) {
      session.navigate(server.url("/save"));
      // A file left from the previous repetition has the full size and would end the wait below at
      // once, before the new download had landed.
      remove_all_in(downloads);
      const webdriver::Element link = session.find_element(By::id, "save");
      const auto start = Clock::now();
      click(link);
      // The sample ends when the click returns, so the transfer is not part of it. The wait that
      // follows keeps the next repetition from emptying the folder during a download.
      samples.push_back(ms_since(start));
      wait_for_file(downloads, pdf_bytes);
    }
    return median(samples);
  };
  std::printf("%-9s two clicks in place, with their guards   %9.1f ms\n", browser,
              step("/in-place"));
  std::printf("%-9s two clicks loading pages, with guards    %9.1f ms\n", browser,
              step("/loading"));
  std::printf("%-9s download link: Element Click             %9.1f ms\n", browser,
              download([&](const webdriver::Element& link) { link.click(); }));
  std::printf("%-9s download link: the save step's click     %9.1f ms\n", browser,
              download([&](const webdriver::Element& link) { peer.click(session, link, true); }));
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, and max raises that, like a negative count, to 1.
  // Without an argument there are 5 repetitions.
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  // 9 bytes of header, 100000 of filler and 7 of trailer make 100016 bytes, the size a finished
  // download is checked against.
  const std::string pdf = "%PDF-1.4\n" + std::string(100000, 'x') + "\n%%EOF\n";
  test::TestServer server;
  server.serve_html("/in-place", IN_PLACE);
  server.serve_html("/loading", LOADING);
  server.serve_html("/providers", PROVIDERS);
  server.serve_html("/login", "<!doctype html><title>Taxisnet</title>");
  server.serve_html("/save", R"(<!doctype html><a id="save" href="/doc.pdf">Αποθήκευση</a>)");
  server.serve("/doc.pdf", test::attachment("doc.pdf", pdf));

  std::printf("click costs, medians of %d [ms]\n", repetitions);
  {
    // Declared before the browser, so the folder object is destroyed after it. Each browser gets a
    // folder of its own, and neither sees the other's files.
    test::TempDir downloads("velmora-bench-dl-");
    auto chrome_options = test::headless_chrome_options({"--incognito"});
    chrome_options.download_directory = downloads.path();
    auto chrome = test::start_headless_chrome(chrome_options);
    measure("Chromium", *chrome, server, downloads.path(), pdf.size(), repetitions);
    chrome->quit();
  }
  {
    test::TempDir downloads("velmora-bench-dl-");
    // Firefox learns the download folder from its preferences, where Chromium has it in its
    // options, so it too must be known before the start.
    auto firefox = webdriver::start_firefox(
        test::headless_firefox_options(test::product_firefox_prefs(downloads.path())));
    measure("Firefox", *firefox, server, downloads.path(), pdf.size(), repetitions);
    firefox->quit();
  }
  return 0;
}
