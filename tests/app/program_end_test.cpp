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
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/chrome_for_tests.h"
#include "webdriver/process.h"
#include "webdriver/session_folder.h"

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

// The inodes of the sockets listening on `port` (/proc/net/tcp and tcp6): a socket keeps its
// inode while it lives, so another program's listener on a reused port number is told apart.
std::set<unsigned long> listeners_on(int port) {
  std::set<unsigned long> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
      unsigned long inode = 0;
      if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode))
        continue;
      const auto colon = local.rfind(':');
      if (colon == std::string::npos || state != "0A") continue;  // 0A: listening
      if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) inodes.insert(inode);
    }
  }
  return inodes;
}

// The environment the program runs in: its own temporary folder, home and runtime folder, and
// Qt's offscreen platform.
webdriver::ProcessOptions program_options(const fs::path& temp, const char* executable) {
  fs::create_directories(temp / "home");
  fs::create_directories(temp / "runtime");
  fs::permissions(temp / "runtime", fs::perms::owner_all);
  webdriver::ProcessOptions options;
  options.executable = executable;
  options.environment = {{"QT_QPA_PLATFORM", "offscreen"},
                         {"TMPDIR", temp.string()},
                         {"HOME", (temp / "home").string()},
                         {"XDG_RUNTIME_DIR", (temp / "runtime").string()}};
  options.output_file = temp / "output.txt";
  options.own_process_group = true;
  return options;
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
    webdriver::ProcessOptions options = program_options(temp.path(), VELMORA_BINARY);
    options.arguments = {"--demo"};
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

// A logout or shutdown while a run waits for the SMS code, in each browser: the program ends the
// browser it started, and no process, control port or folder of the run is left.
TEST(ProgramEnd, ASignalDuringARunLeavesNoBrowserPortOrFolder) {
  for (const char* browser : {"Chrome", "Firefox"}) {
    SCOPED_TRACE(browser);
    test::TempDir temp("velmora-run-end-");
    webdriver::ProcessOptions options = program_options(temp.path(), RUN_THEN_SIGNAL);
    options.arguments = {browser};
    webdriver::Process program(options);
    const auto ready_by = Clock::now() + std::chrono::seconds(120);
    while (program.is_running() && Clock::now() < ready_by &&
           read_all(options.output_file).find("waiting for the code") == std::string::npos)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(read_all(options.output_file).find("waiting for the code"), std::string::npos)
        << read_all(options.output_file);

    std::vector<fs::path> left;  // whatever of the run and the demo lies in the temporary folder
    std::vector<std::string> markers;
    int control_port = 0;
    std::set<unsigned long> control_listeners;
    for (const auto& entry : fs::directory_iterator(temp.path())) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with("velmora-")) continue;
      left.push_back(entry.path());
      if (name.starts_with("velmora-demo-")) continue;
      markers.push_back(webdriver::marker_entry(entry.path()));
      std::ifstream port(entry.path() / "profile" / "MarionetteActivePort");
      port >> control_port;
    }
    ASSERT_EQ(left.size(), 2u) << "the demo's folder and the browser's";
    ASSERT_FALSE(webdriver::processes_with_environment(markers[0]).empty());
    EXPECT_EQ(control_port != 0, std::string_view(browser) == "Firefox");
    if (control_port != 0) {
      control_listeners = listeners_on(control_port);
      EXPECT_FALSE(control_listeners.empty()) << "Firefox does not listen on its control port";
    }

    ::kill(program.pid(), SIGTERM);
    const std::optional<int> status = program.wait_for(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value()) << "the program did not end";
    ASSERT_TRUE(WIFEXITED(*status)) << read_all(options.output_file);
    EXPECT_EQ(WEXITSTATUS(*status), 128 + SIGTERM);
    // The last of the browser's processes may still be on their way out; a process gives up its
    // memory (and with it the environment that marks it) before its sockets, so its control port
    // is waited for too.
    const auto still_listening = [&] {
      for (const unsigned long inode : listeners_on(control_port))
        if (control_listeners.count(inode) != 0) return true;
      return false;
    };
    const auto gone_by = Clock::now() + std::chrono::seconds(10);
    while ((!webdriver::processes_with_environment(markers[0]).empty() ||
            (control_port != 0 && still_listening())) &&
           Clock::now() < gone_by)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(webdriver::processes_with_environment(markers[0]).empty());
    for (const fs::path& folder : left) EXPECT_FALSE(fs::exists(folder)) << folder;
    for (const unsigned long inode : listeners_on(control_port))
      EXPECT_EQ(control_listeners.count(inode), 0u) << "Firefox still listens on its control port";
  }
}

}  // namespace
}  // namespace velmora::app
