// The program's command line answered before any window exists: run with an empty environment
// (no DISPLAY, no QT_QPA_PLATFORM, no HOME), --help and --version still work.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Runs the built program as a child process with no environment and checks its exit code and both
// output streams. run_without_environment starts it, drain empties each pipe, and Ran carries the
// result, with -1 for a child that did not exit normally.
struct Ran {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Takes ownership of fd and closes it. The read ends when no write end is left open, so the caller
// must close its own copies first.
std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(n));
  ::close(fd);
  return text;
}

Ran run_without_environment(std::vector<std::string> arguments) {
  int out[2], err[2];
  // O_CLOEXEC keeps the original pipe ends out of the child; the dup2 copies at 1 and 2 stay open.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // The program name goes in before the data() pointers are taken, as a later insert could move
  // the strings.
  arguments.insert(arguments.begin(), VELMORA_BINARY);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  char* no_environment[] = {nullptr};
  pid_t pid = 0;
  const int spawned =
      ::posix_spawn(&pid, VELMORA_BINARY, &actions, nullptr, argv.data(), no_environment);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (spawned != 0) throw std::runtime_error("spawn");
  Ran ran;
  // The outputs are small: one pipe cannot fill while the other is read.
  ran.out = drain(out[0]);
  ran.err = drain(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ran.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

TEST(CommandLine, HelpAndVersionNeedNoDisplay) {
  struct Case {
    std::vector<std::string> arguments;
    int exit_code;
    const char* out_part;
    const char* err_part;
  };
  // An empty part is found at position 0 of any text, so it demands nothing by itself.
  const Case cases[] = {
      {{"--help"}, 0, "Χρήση: velmora", ""},
      {{"-h"}, 0, "--version", ""},
      {{"--version"}, 0, "Velmora 1.0.2", ""},
      {{"--demo", "--help"}, 0, "Χρήση: velmora", ""},
      {{"--no-such-option"}, 2, "", "Χρήση: velmora"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    const Ran ran = run_without_environment(c.arguments);
    EXPECT_EQ(ran.exit_code, c.exit_code) << ran.err;
    EXPECT_NE(ran.out.find(c.out_part), std::string::npos) << ran.out;
    EXPECT_NE(ran.err.find(c.err_part), std::string::npos) << ran.err;
    if (c.exit_code == 0) {
      EXPECT_EQ(ran.err, "");
    }
  }
}

}  // namespace
