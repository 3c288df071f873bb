// The program ending otherwise than by its window's close, run as the real binary in demo mode
// on Qt's offscreen platform: a signal takes the close's path (the demo folder is removed, the
// exit status tells the signal), and a kill leaves nothing either (the folder's watcher).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "tests/support/chrome_for_tests.h"
#include "webdriver/process.h"

namespace velmora::app {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The demo folder the program announced on its output, once it has (empty if it never did).
fs::path announced_folder(const fs::path& output, webdriver::Process& program) {
  const std::string label = "φάκελος της επίδειξης:";
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline && program.is_running()) {
    const std::string text = read_all(output);
    if (const auto at = text.find(label); at != std::string::npos) {
      const auto end = text.find('\n', at);
      if (end != std::string::npos) {
        std::string folder = text.substr(at + label.size(), end - at - label.size());
        folder.erase(0, folder.find_first_not_of(' '));
        return folder;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

TEST(ProgramEnd, EachSignalAndAKillLeaveNoDemoFolder) {
  struct Case {
    int signal;
    int status;  // the exit code; -1: killed by the signal
  };
  const Case cases[] = {
      {SIGTERM, 128 + SIGTERM}, {SIGINT, 128 + SIGINT}, {SIGHUP, 128 + SIGHUP}, {SIGKILL, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    test::TempDir temp("velmora-program-end-");
    fs::create_directories(temp.path() / "home");
    fs::create_directories(temp.path() / "runtime");
    fs::permissions(temp.path() / "runtime", fs::perms::owner_all);
    webdriver::ProcessOptions options;
    options.executable = VELMORA_BINARY;
    options.arguments = {"--demo"};
    options.environment = {{"QT_QPA_PLATFORM", "offscreen"},
                           {"TMPDIR", temp.path().string()},
                           {"HOME", (temp.path() / "home").string()},
                           {"XDG_RUNTIME_DIR", (temp.path() / "runtime").string()}};
    options.output_file = temp.path() / "output.txt";
    options.own_process_group = true;
    webdriver::Process program(options);
    const fs::path folder = announced_folder(options.output_file, program);
    ASSERT_FALSE(folder.empty()) << read_all(options.output_file);
    ASSERT_TRUE(fs::is_directory(folder));

    ::kill(program.pid(), c.signal);
    const std::optional<int> status = program.wait_for(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value()) << "the program did not end";
    if (c.status >= 0) {
      ASSERT_TRUE(WIFEXITED(*status)) << read_all(options.output_file);
      EXPECT_EQ(WEXITSTATUS(*status), c.status);
      EXPECT_FALSE(fs::exists(folder));  // removed before the program ended
    } else {
      // Nothing of the program is left to remove it but the folder's watcher.
      const auto deadline = Clock::now() + std::chrono::seconds(30);
      while (fs::exists(folder) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_FALSE(fs::exists(folder));
    }
  }
}

}  // namespace
}  // namespace velmora::app
