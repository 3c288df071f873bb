#pragma once
// Child processes for drivers and browsers: started with an argument vector (never through a
// shell), watched, and ended without leaving orphans behind.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::webdriver {

struct ProcessOptions {
  std::filesystem::path executable;    // absolute, or a name looked up on PATH
  std::vector<std::string> arguments;  // argv[1..]
  // Added to (or replacing in) this process's environment.
  std::vector<std::pair<std::string, std::string>> environment;
  std::filesystem::path output_file;        // stdout and stderr appended here; empty: /dev/null
  std::filesystem::path working_directory;  // empty: this process's
  // In its own process group, so that kill_group() also reaches whatever it started.
  bool own_process_group = true;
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
  // Waits up to `timeout` for the child to exit; its wait status (see waitpid) if it did.
  std::optional<int> wait_for(std::chrono::milliseconds timeout) noexcept;
  // The exit code once the child has exited normally; nullopt while running or if signalled.
  std::optional<int> exit_code() const noexcept;

  void terminate() noexcept;   // SIGTERM to the child
  void kill() noexcept;        // SIGKILL to the child
  void kill_group() noexcept;  // SIGKILL to the child's process group (own_process_group only)
  // SIGTERM, up to `grace` for it to exit, then SIGKILL to the child and its group; reaps it.
  // Returns true when the child had exited within the grace period.
  bool stop(std::chrono::milliseconds grace = std::chrono::seconds(3)) noexcept;

 private:
  void reap(int status) noexcept;

  pid_t pid_ = -1;
  bool own_group_ = false;
  bool exited_ = false;
  int status_ = 0;
};

// The executable `name` on PATH (or `name` itself when it holds a '/' and is executable).
std::optional<std::filesystem::path> find_executable(const std::string& name);

// True while `pid` exists and is not a zombie (works for processes that are not our children).
bool process_alive(pid_t pid) noexcept;

// Processes (other than this one) of this user whose environment holds exactly `entry`
// ("NAME=value"). Launchers put a unique marker into a driver's environment; the driver's and
// the browser's descendants inherit it, also once they are re-parented, so this finds every
// one of them, and only them: a process another account starts with a copied marker is not
// ours to end.
std::vector<pid_t> processes_with_environment(const std::string& entry);

// Processes whose parent is `parent`: those still running, or also those that have exited
// and wait to be reaped (zombies).
std::vector<pid_t> child_processes(pid_t parent, bool with_exited = false);

// SIGKILLs every process carrying `entry` until none is left or `timeout` passes; returns true
// when none is left.
bool kill_processes_with_environment(const std::string& entry,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(5));

// SIGKILLs `pid` (not necessarily our child) and waits up to `timeout` for it to disappear.
bool kill_and_wait(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(5)) noexcept;

// The start time of `pid` in clock ticks since boot (/proc/<pid>/stat), which together with
// the pid names one process even after the pid is reused.
std::optional<unsigned long long> process_start_ticks(pid_t pid);

// A free TCP port on 127.0.0.1 at the time of the call.
int free_loopback_port();

}  // namespace velmora::webdriver
