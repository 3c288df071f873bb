#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "pdf_identity/reader_process.h"

namespace velmora::pdf_identity::detail {
namespace {

using Clock = std::chrono::steady_clock;

// The reader's whole environment. Nothing of this process's reaches it (the program holds the
// Taxisnet password while it reads), and it needs nothing but one OpenMP thread (see
// tesseract_engine.cpp); the folders it uses come as arguments. A sanitizer build's options
// are passed on so that its tests run the reader as they run themselves.
std::vector<std::string> reader_environment() {
  std::vector<std::string> environment{"OMP_THREAD_LIMIT=1", "LC_ALL=C.UTF-8"};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) {
      std::string entry = name;
      entry += '=';
      entry += value;
      environment.push_back(std::move(entry));
    }
  }
  return environment;
}

std::vector<char*> c_array(std::vector<std::string>& storage) {
  std::vector<char*> out;
  for (std::string& s : storage) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// The started reader: killed and reaped however run_reader leaves (an exception from the
// caller's line handler included), so that it never outlives the call.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  ~Child() {
    if (!reaped_) {
      kill();
      wait_blocking();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void kill() {
    if (!reaped_) ::kill(pid_, SIGKILL);
    killed_ = true;
  }
  bool killed() const { return killed_; }
  bool try_wait() {
    if (reaped_) return true;
    pid_t r;
    do {
      r = ::waitpid(pid_, &status_, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_ || (r < 0 && errno == ECHILD)) reaped_ = true;
    return reaped_;
  }
  void wait_blocking() {
    if (reaped_) return;
    pid_t r;
    do {
      r = ::waitpid(pid_, &status_, 0);
    } while (r < 0 && errno == EINTR);
    reaped_ = true;
  }
  int status() const { return status_; }

 private:
  pid_t pid_;
  int status_ = 0;
  bool reaped_ = false;
  bool killed_ = false;
};

int remaining_ms(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Sets a limit no higher than the one in force (raising a hard limit needs privileges).
bool lower_limit(decltype(RLIMIT_AS) resource, rlim_t soft, rlim_t hard) {
  rlimit current{};
  if (::getrlimit(resource, &current) != 0) return false;
  const rlimit wanted{std::min(soft, current.rlim_max), std::min(hard, current.rlim_max)};
  return ::setrlimit(resource, &wanted) == 0;
}

}  // namespace

ReaderOutcome run_reader(const ReaderLaunch& launch,
                         const std::function<void(const std::string&)>& on_line) {
  const Clock::time_point deadline = Clock::now() + launch.deadline;
  if (::access(launch.program.c_str(), X_OK) != 0) return {ReaderEnd::no_program};

  // Non-blocking, so that a named pipe without a writer does not hold this thread; the reader
  // then waits for it within the deadline.
  Descriptor pdf(::open(launch.pdf.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (pdf.get() < 0) return {ReaderEnd::no_file};
  if (const int flags = ::fcntl(pdf.get(), F_GETFL); flags >= 0) {
    ::fcntl(pdf.get(), F_SETFL, flags & ~O_NONBLOCK);
  }

  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return {ReaderEnd::not_started};
  Descriptor output(pipe_ends[0]);
  Descriptor output_write(pipe_ends[1]);

  std::vector<std::string> argv_storage{launch.program.string()};
  argv_storage.insert(argv_storage.end(), launch.arguments.begin(), launch.arguments.end());
  std::vector<std::string> env_storage = reader_environment();
  std::vector<char*> argv = c_array(argv_storage);
  std::vector<char*> envp = c_array(env_storage);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return {ReaderEnd::not_started};
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return {ReaderEnd::not_started};
  }
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t default_signals;
  sigemptyset(&default_signals);
  // This program may ignore some of these (SIGPIPE); the reader takes the defaults, so that
  // its processor-time limit (SIGXCPU) ends it.
  for (int signal : {SIGPIPE, SIGXCPU, SIGXFSZ, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) {
    sigaddset(&default_signals, signal);
  }
  // Descriptors 0-2 only: the PDF, the pipe, /dev/null; the program's sockets and files (the
  // browser's pipes, the credential file) stay here.
  const bool prepared =
      posix_spawn_file_actions_adddup2(&actions, pdf.get(), STDIN_FILENO) == 0 &&
      posix_spawn_file_actions_adddup2(&actions, output_write.get(), STDOUT_FILENO) == 0 &&
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) == 0 &&
      posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1) == 0 &&
      // Nor does it keep the user's folder open.
      posix_spawn_file_actions_addchdir_np(&actions, "/") == 0 &&
      posix_spawnattr_setsigmask(&attributes, &no_signals) == 0 &&
      posix_spawnattr_setsigdefault(&attributes, &default_signals) == 0 &&
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
  pid_t pid = -1;
  const int spawned = prepared ? posix_spawn(&pid, argv_storage[0].c_str(), &actions, &attributes,
                                             argv.data(), envp.data())
                               : -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    return {spawned == ENOENT || spawned == EACCES ? ReaderEnd::no_program
                                                   : ReaderEnd::not_started};
  }
  Child child(pid);
  // Only the reader holds the pipe's writing end now: its exit ends the output.
  output_write.reset();
  pdf.reset();

  std::string pending;
  std::size_t forwarded = 0;  // bytes of the lines handed on
  bool too_much = false;
  char buffer[16 * 1024];
  for (;;) {
    const int wait_ms = remaining_ms(deadline);
    if (wait_ms == 0 && Clock::now() >= deadline) {
      child.kill();
      break;
    }
    pollfd watched{output.get(), POLLIN, 0};
    const int ready = ::poll(&watched, 1, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;  // the deadline is checked at the top
    const ssize_t n = ::read(output.get(), buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;  // the reader closed its output
    pending.append(buffer, static_cast<std::size_t>(n));
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      // Lines past the bound are not handed on, however many came in one read.
      forwarded += end + 1;
      if (forwarded > launch.max_output_bytes) break;
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      on_line(line);
    }
    if (forwarded > launch.max_output_bytes || pending.size() > launch.max_line_bytes ||
        forwarded + pending.size() > launch.max_output_bytes) {
      too_much = true;
      child.kill();
      break;
    }
  }
  // The output has ended; the reader exits right after, or is killed at the deadline.
  auto pause = std::chrono::milliseconds(1);
  while (!child.killed() && !child.try_wait()) {
    if (Clock::now() >= deadline) {
      child.kill();
      break;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  child.wait_blocking();

  const int status = child.status();
  if (too_much) return {ReaderEnd::too_much_output};
  if (child.killed()) return {ReaderEnd::deadline};
  if (WIFEXITED(status)) return {ReaderEnd::exited, WEXITSTATUS(status)};
  const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  if (signal == SIGXCPU) return {ReaderEnd::cpu_limit};
  return {ReaderEnd::killed, 0, signal};
}

std::filesystem::path running_program_folder() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : self.parent_path();
}

// The sanitizers reserve terabytes of shadow memory up front: no address-space limit there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELMORA_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define VELMORA_SANITIZED_BUILD 1
#endif
#endif

bool address_space_limit_applies() {
#ifdef VELMORA_SANITIZED_BUILD
  return false;
#else
  return true;
#endif
}

long current_process_id() { return static_cast<long>(::getpid()); }

bool confine_reader(long parent_pid, std::uint64_t max_address_space, int max_cpu_seconds) {
  // Killed with the thread that started it (which waits for it); the check after it catches a
  // parent that died before.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return false;
  if (static_cast<long>(::getppid()) != parent_pid) return false;
  if (!lower_limit(RLIMIT_CORE, 0, 0)) return false;
  // SIGXCPU at the soft limit ends it; the hard limit kills it should that signal be caught.
  if (max_cpu_seconds > 0 && !lower_limit(RLIMIT_CPU, static_cast<rlim_t>(max_cpu_seconds),
                                          static_cast<rlim_t>(max_cpu_seconds) + 2)) {
    return false;
  }
  if (max_address_space > 0 && address_space_limit_applies()) {
    const auto bytes = static_cast<rlim_t>(max_address_space);
    if (!lower_limit(RLIMIT_AS, bytes, bytes)) return false;
  }
  return true;
}

}  // namespace velmora::pdf_identity::detail
