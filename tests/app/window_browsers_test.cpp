// Browsers over a window's life, with real headless Chromium sessions started by the runs: an
// earlier run's browser stays open when a newer run's takes its place, every browser Velmora
// opened ends when the window closes, and no quit ever runs on the interface thread.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <condition_variable>
#include <fstream>
#include <set>
#include <thread>

#include "app/browser_closer.h"
#include "fakes.h"
#include "tests/support/chrome_for_tests.h"
#include "webdriver/session_folder.h"
#include "window_test_support.h"

namespace velmora::app::testing {
namespace {

namespace fs = std::filesystem;
using automation::AutomationResult;

// Sessions (by their folder) with a process still alive, among those made under `parent`.
std::set<std::string> live_sessions(const fs::path& parent) {
  std::string prefix = webdriver::MARKER_VARIABLE;
  prefix += '=';
  prefix += parent.string();
  prefix += '/';
  std::set<std::string> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    std::string variable;
    while (std::getline(in, variable, '\0')) {
      if (variable.rfind(prefix, 0) == 0) {
        // A zombie has no environment left to read, so this process is running.
        found.insert(variable.substr(prefix.size()));
      }
    }
  }
  return found;
}

// Holds every quit until the test opens the gate, and notes the thread it came on.
struct QuitGate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  std::vector<std::thread::id> quit_threads;
};

// The run's real browser; quit() waits at the gate, then ends the real session.
class GatedBrowser final : public RefusingWebDriver {
 public:
  GatedBrowser(std::shared_ptr<webdriver::WebDriver> real, std::shared_ptr<QuitGate> gate)
      : real_(std::move(real)), gate_(std::move(gate)) {}

  std::string browser_name() const override { return real_->browser_name(); }
  void hand_over() noexcept override { real_->hand_over(); }
  void quit() noexcept override {
    std::unique_lock lock(gate_->mutex);
    gate_->quit_threads.push_back(std::this_thread::get_id());
    gate_->changed.notify_all();
    gate_->changed.wait(lock, [&] { return gate_->open; });
    lock.unlock();
    real_->quit();
  }

 private:
  std::shared_ptr<webdriver::WebDriver> real_;
  std::shared_ptr<QuitGate> gate_;
};

TEST(WindowBrowsers, EarlierBrowsersStayOpenAndAllEndWithTheWindowOffTheInterfaceThread) {
  test::TempDir sessions("velmora-window-browsers-");
  webdriver::ChromeOptions options = test::headless_chrome_options();
  options.temp_parent = sessions.path();
  auto gate = std::make_shared<QuitGate>();

  WindowFixture f;
  auto closer = std::make_shared<BrowserCloser>();
  f.browser_closer = closer;
  f.script = [&options, gate](RunRequest&, ScriptedRun& run) -> AutomationResult {
    // Started on the run's worker thread, handed over to the user when that thread ends.
    std::shared_ptr<webdriver::WebDriver> real = test::start_headless_chrome(options);
    real->navigate("about:blank");
    run.driver_ = std::make_shared<GatedBrowser>(real, gate);
    return AutomationResult{run.driver_, "/tmp/velmora out/kalvor_document.pdf", false, "Έτοιμο."};
  };
  KalvorHelperApp& w = f.open();
  w.credentials_check()->setChecked(false);
  w.pdf_entry()->setText(QString::fromStdString(f.make_pdf().string()));

  auto run_once = [&] {
    f.dialogs->calls.clear();
    w.start_button()->click();
    return wait_until([&] { return !f.dialogs->calls.empty(); }, 120000);
  };
  ASSERT_TRUE(run_once());
  ASSERT_EQ(live_sessions(sessions.path()).size(), 1u);
  const auto first = w.driver();
  ASSERT_TRUE(run_once());
  ASSERT_EQ(f.dialogs->calls[0].title, QStringLiteral("Έτοιμο"));

  // The second run has ended: the first run's browser is still open, beside the second.
  EXPECT_NE(w.driver(), first);
  EXPECT_EQ(live_sessions(sessions.path()).size(), 2u);
  ASSERT_EQ(w.earlier_browsers().size(), 1u);
  EXPECT_EQ(w.earlier_browsers()[0], first);

  // Closing the window returns while both quits are still held, and the interface thread
  // goes on handling events meanwhile.
  const std::thread::id interface_thread = std::this_thread::get_id();
  w.close();
  EXPECT_EQ(w.driver(), nullptr);
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(gate->mutex);
    return gate->quit_threads.size() == 2;
  }));
  bool timer_fired = false;
  QTimer::singleShot(0, [&] { timer_fired = true; });
  EXPECT_TRUE(wait_until([&] { return timer_fired; }));
  EXPECT_EQ(live_sessions(sessions.path()).size(), 2u) << "nothing ended before the gate opened";
  {
    std::lock_guard lock(gate->mutex);
    for (const std::thread::id& id : gate->quit_threads) EXPECT_NE(id, interface_thread);
    gate->open = true;
  }
  gate->changed.notify_all();
  f.window.reset();
  closer->wait();

  // Every browser of the window has ended, with all its processes.
  EXPECT_TRUE(wait_until([&] { return live_sessions(sessions.path()).empty(); }, 20000))
      << live_sessions(sessions.path()).size() << " still alive";
}

}  // namespace
}  // namespace velmora::app::testing
