#include "webdriver/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "tests/support/chrome_for_tests.h"

namespace velmora::webdriver {
namespace {

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Process, PassesArgumentsVerbatimAndAddsEnvironment) {
  test::TempDir dir;
  const auto out = dir.path() / "out.txt";
  ProcessOptions o;
  o.executable = "printf";  // looked up on PATH
  // No shell sees these: quotes, $ and ; stay literal.
  o.arguments = {"%s|%s|%s\\n", "a b", "$HOME; echo x", "'q'"};
  o.output_file = out;
  Process p(o);
  ASSERT_TRUE(p.wait_for(std::chrono::seconds(10)).has_value());
  EXPECT_EQ(p.exit_code(), 0);
  EXPECT_EQ(read_all(out), "a b|$HOME; echo x|'q'\n");

  ProcessOptions env;
  env.executable = "/usr/bin/env";
  env.environment = {{"VELMORA_TEST_VALUE", "Καλημέρα=1"}};
  env.output_file = dir.path() / "env.txt";
  Process e(env);
  e.wait_for(std::chrono::seconds(10));
  EXPECT_NE(read_all(dir.path() / "env.txt").find("\nVELMORA_TEST_VALUE=Καλημέρα=1\n"),
            std::string::npos);
}

TEST(Process, ReportsExitCodesAndWaitsWithALimit) {
  Process failing(ProcessOptions{"/bin/false", {}, {}, {}, {}, true, {}});
  failing.wait_for(std::chrono::seconds(10));
  EXPECT_EQ(failing.exit_code(), 1);
  EXPECT_FALSE(failing.is_running());

  Process sleeper(ProcessOptions{"/bin/sleep", {"30"}, {}, {}, {}, true, {}});
  EXPECT_TRUE(sleeper.is_running());
  EXPECT_TRUE(process_alive(sleeper.pid()));
  EXPECT_EQ(sleeper.wait_for(std::chrono::milliseconds(50)), std::nullopt);
  EXPECT_TRUE(sleeper.stop());  // SIGTERM is enough for sleep
  EXPECT_FALSE(process_alive(sleeper.pid()));
}

TEST(Process, StopKillsAChildThatIgnoresTerminationAndItsGroup) {
  const std::string marker = "VELMORA_TEST_MARKER=" + std::to_string(::getpid()) + "-stop";
  ProcessOptions o;
  o.executable = "/bin/sh";
  // The shell ignores SIGTERM and has a child of its own in the same group.
  o.arguments = {"-c", "trap '' TERM; sleep 30 & wait"};
  o.environment = {{"VELMORA_TEST_MARKER", std::to_string(::getpid()) + "-stop"}};
  Process p(o);
  for (int i = 0; i < 200 && processes_with_environment(marker).size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(processes_with_environment(marker).size(), 2u);
  EXPECT_FALSE(p.stop(std::chrono::milliseconds(200)));  // not graceful: it had to be killed
  for (int i = 0; i < 200 && !processes_with_environment(marker).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(processes_with_environment(marker).empty());
}

// Once its leader is reaped, a group is ended only while a member still carries what the child
// was started with: without one, its id may have gone to a stranger's group. This process
// becomes the orphan's parent for a while, so that its wait status tells which signal ended it.
TEST(Process, AGroupWhoseLeaderIsReapedIsEndedOnlyWhileAMarkedMemberRemains) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (const bool marked : {true, false}) {
    SCOPED_TRACE(marked ? "marked" : "unmarked");
    test::TempDir dir;
    ProcessOptions o;
    o.executable = "/bin/sh";
    // The leader leaves a member behind in its group, says its pid, and exits.
    o.arguments = {"-c", "sleep 30 & echo $!"};
    o.output_file = dir.path() / "orphan";
    if (marked) o.environment = {{"VELMORA_TEST_MARKER", std::to_string(::getpid()) + "-group"}};
    Process leader(o);
    ASSERT_TRUE(leader.wait_for(std::chrono::seconds(10)).has_value());
    const pid_t orphan = static_cast<pid_t>(std::stol(read_all(o.output_file)));
    ASSERT_TRUE(process_alive(orphan));

    leader.kill_group();
    ::kill(orphan, SIGTERM);  // whatever came first ends it
    int status = 0;
    ASSERT_EQ(::waitpid(orphan, &status, 0), orphan);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), marked ? SIGKILL : SIGTERM);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(Process, DestroyingARunningProcessStopsIt) {
  pid_t pid = 0;
  {
    Process p(ProcessOptions{"/bin/sleep", {"30"}, {}, {}, {}, true, {}});
    pid = p.pid();
  }
  EXPECT_FALSE(process_alive(pid));
}

TEST(Process, MissingExecutableThrows) {
  EXPECT_THROW(Process(ProcessOptions{"no-such-program-velmora", {}, {}, {}, {}, true, {}}),
               std::system_error);
  EXPECT_EQ(find_executable("no-such-program-velmora"), std::nullopt);
  EXPECT_TRUE(find_executable("sh").has_value());
  EXPECT_EQ(find_executable("/nonexistent/sh"), std::nullopt);
}

// The child gets exactly the descriptors it is handed, as its 3 and 4 and in that order, also
// when they sit at 3 and 4 in this process the other way round; nothing else of ours reaches it.
TEST(Process, HandedDescriptorsBecomeThreeAndFourAndNothingElseLeaks) {
  // Every descriptor of the test first goes far from 3 and 4, which it then sets up itself.
  auto high = [](int fd) {
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 50);
    ::close(fd);
    return moved;
  };
  int to_child[2];
  int from_child[2];
  ASSERT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
  for (int* fd : {&to_child[0], &to_child[1], &from_child[0], &from_child[1]}) *fd = high(*fd);
  const int saved3 = ::fcntl(3, F_DUPFD_CLOEXEC, 100);
  const int saved4 = ::fcntl(4, F_DUPFD_CLOEXEC, 100);
  // The child's 3 sits at our 4 and its 4 at our 3.
  ASSERT_EQ(::dup3(to_child[0], 4, O_CLOEXEC), 4);
  ASSERT_EQ(::dup3(from_child[1], 3, O_CLOEXEC), 3);
  ::close(to_child[0]);
  ::close(from_child[1]);
  const int leaked = ::dup(0);  // inheritable, and must still not reach the child
  ASSERT_GE(leaked, 0);
  ProcessOptions o;
  o.executable = "/bin/sh";
  o.arguments = {"-c", "read line <&3; echo \"got $line\" >&4; "
                       "[ -e /proc/$$/fd/" + std::to_string(leaked) + " ] && echo leaked >&4; "
                       "[ -e /proc/$$/fd/5 ] && echo five >&4; exit 0"};
  o.inherited = {4, 3};
  Process child(o);
  ::close(3);
  ::close(4);
  ::close(leaked);
  if (saved3 >= 0) ::dup3(saved3, 3, O_CLOEXEC), ::close(saved3);
  if (saved4 >= 0) ::dup3(saved4, 4, O_CLOEXEC), ::close(saved4);
  ASSERT_EQ(::write(to_child[1], "ping\n", 5), 5);
  ::close(to_child[1]);
  std::string said;
  char buffer[256];
  for (ssize_t n; (n = ::read(from_child[0], buffer, sizeof buffer)) > 0;) {
    said.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(from_child[0]);
  EXPECT_EQ(said, "got ping\n");
  EXPECT_TRUE(child.wait_for(std::chrono::seconds(20)).has_value());
}

TEST(Process, FreeLoopbackPortsAreUsable) {
  const int port = free_loopback_port();
  EXPECT_GT(port, 0);
  EXPECT_LT(port, 65536);
  EXPECT_TRUE(process_start_ticks(::getpid()).has_value());
}

}  // namespace
}  // namespace velmora::webdriver
