#pragma once
// Child processes for drivers and browsers: started with an argument vector (never through a
// shell), watched, and ended without leaving orphans behind.
//
// POSIX (process.cpp): posix_spawn, the child in a process group of its own, clean-up by the
// session marker in the environment. Windows (process_windows.cpp): CreateProcessW with a
// command line quoted for the C runtime's parser, the child in a job object of its own that
// the system ends together with this program however it ends.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "webdriver/process_id.h"

namespace velmora::webdriver {

struct ProcessOptions {
  std::filesystem::path executable;    // absolute, or a name looked up on PATH
  std::vector<std::string> arguments;  // argv[1..]
  // Added to (or replacing in) this process's environment.
  std::vector<std::pair<std::string, std::string>> environment;
  std::filesystem::path output_file;        // stdout and stderr appended here; empty: discarded
  std::filesystem::path working_directory;  // empty: this process's
  // In its own process group (Windows: job object), so that kill_group() also reaches whatever
  // it started.
  bool own_process_group = true;
  // Descriptors (Windows: handles) of this process the child is to have. POSIX: they become the
  // child's 3, 4, … in order; Windows: exactly these handles are inherited, at their values.
  // Nothing else of this process reaches the child.
  std::vector<long long> inherited;
};

// One child process. Move-only; destroying a running one stops it (terminate, then kill).
class Process {
 public:
  Process() = default;
  // Starts the child; throws std::system_error when it cannot be started.
  explicit Process(const ProcessOptions& options);
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  pid_t pid() const noexcept { return pid_; }
  bool started() const noexcept { return pid_ > 0; }
  // True while the child has not exited (reaps it once it has).
  bool is_running() noexcept;
  // Waits up to `timeout` for the child to exit; its wait status (see waitpid; on Windows the
  // exit code) if it did.
  std::optional<int> wait_for(std::chrono::milliseconds timeout) noexcept;
  // The exit code once the child has exited normally; nullopt while running or if signalled.
  std::optional<int> exit_code() const noexcept;

  // SIGTERM to the child. Windows has no such request for every program: a child with windows
  // is asked to close them (WM_CLOSE), one without is ended at once.
  void terminate() noexcept;
  void kill() noexcept;        // SIGKILL to the child (Windows: TerminateProcess)
  // SIGKILL to the child's process group (Windows: every process of its job); only with
  // own_process_group. POSIX: once the child has been reaped, only while a member of the group
  // still carries one of the environment entries the child was started with (the group's id
  // may have gone to someone else's group by then).
  void kill_group() noexcept;
  // SIGTERM, up to `grace` for it to exit, then SIGKILL to the child and its group; reaps it.
  // Returns true when the child had exited within the grace period.
  bool stop(std::chrono::milliseconds grace = std::chrono::seconds(3)) noexcept;
#ifdef _WIN32
  // True when `pid` runs in the child's job: the child itself or a process it started (a
  // browser's launcher process starts the browser proper). Nothing started elsewhere can
  // join the job.
  bool in_group(pid_t pid) const noexcept;
#endif

 private:
  void reap(int status) noexcept;

  pid_t pid_ = -1;
  bool own_group_ = false;
  bool exited_ = false;
  int status_ = 0;
#ifndef _WIN32
  std::vector<std::string> group_marks_;  // "NAME=value" of each added environment entry
#endif
#ifdef _WIN32
  void* handle_ = nullptr;  // the process
  void* job_ = nullptr;     // its job: closing the last handle ends every process in it
#endif
};

// The command line that the Microsoft C runtime (and CommandLineToArgvW) splits back into
// exactly `arguments`: each argument quoted where it must be, with backslashes doubled only
// where they precede a quote. UTF-8 in and out; Windows' CreateProcessW takes no vector.
std::string windows_command_line(const std::vector<std::string>& arguments);

// The executable `name` on PATH (or `name` itself when it holds a separator and is executable;
// on Windows a name without extension is tried with each of PATHEXT).
std::optional<std::filesystem::path> find_executable(const std::string& name);

// True while `pid` exists and is not a zombie (works for processes that are not our children).
bool process_alive(pid_t pid) noexcept;

// Processes whose parent is `parent`: those still running, or also those that have exited
// and wait to be reaped (zombies; Windows keeps none).
std::vector<pid_t> child_processes(pid_t parent, bool with_exited = false);

// This process's own id.
pid_t current_process_id() noexcept;

// SIGKILLs `pid` (not necessarily our child) and waits up to `timeout` for it to disappear.
bool kill_and_wait(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(5)) noexcept;

// The start time of `pid` (POSIX: clock ticks since boot from /proc/<pid>/stat; Windows: its
// creation time), which together with the pid names one process even after the pid is reused.
std::optional<unsigned long long> process_start_ticks(pid_t pid);

// A free TCP port on 127.0.0.1 at the time of the call.
int free_loopback_port();

#ifndef _WIN32
// On Windows a session's processes live in the launcher's job objects, which the system ends
// with their owner, so no search by environment is needed there (nor cheaply possible).

// Processes (other than this one) of this user whose environment holds exactly `entry`
// ("NAME=value"). Launchers put a unique marker into a driver's environment; the driver's and
// the browser's descendants inherit it, also once they are re-parented, so this finds every
// one of them, and only them: a process another account starts with a copied marker is not
// ours to end.
std::vector<pid_t> processes_with_environment(const std::string& entry);

// SIGKILLs every process carrying `entry` until none is left or `timeout` passes; returns true
// when none is left.
bool kill_processes_with_environment(const std::string& entry,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(5));
#endif

}  // namespace velmora::webdriver
