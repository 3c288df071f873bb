#include "webdriver/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <system_error>
#include <thread>

extern char** environ;

namespace velmora::webdriver {
namespace {

using Clock = std::chrono::steady_clock;

// Pointers into `storage` with a terminating null, as the exec family wants them.
std::vector<char*> c_array(std::vector<std::string>& storage) {
  std::vector<char*> out;
  out.reserve(storage.size() + 1);
  for (auto& s : storage) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

std::vector<std::string> merged_environment(
    const std::vector<std::pair<std::string, std::string>>& additions) {
  std::map<std::string, std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string entry = *e;
    const auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : additions) env[name] = value;
  std::vector<std::string> out;
  out.reserve(env.size());
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

void check(int rc, const char* what) {
  if (rc != 0) throw std::system_error(rc, std::generic_category(), what);
}

// Owns the posix_spawn attribute objects for the length of one spawn.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  SpawnSetup() {
    check(posix_spawn_file_actions_init(&actions), "posix_spawn_file_actions_init");
    if (const int rc = posix_spawnattr_init(&attr); rc != 0) {
      posix_spawn_file_actions_destroy(&actions);
      check(rc, "posix_spawnattr_init");
    }
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// A /proc file of a process that exits while it is read fails the read (ESRCH): what was read
// until then is the answer, never an exception (callers include the no-throw clean-up).
std::optional<std::string> read_file(const std::string& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(descriptor, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(descriptor);
  return text;
}

// /proc/<pid>/stat after the command name (which is in parentheses and may hold spaces): the
// state (field 3) first, then the parent (4), the group (5), … the start time (22).
std::optional<std::string> stat_after_name(pid_t pid) {
  const auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  const auto close = stat->rfind(')');
  if (close == std::string::npos || close + 2 >= stat->size()) return std::nullopt;
  return stat->substr(close + 2);
}

}  // namespace

Process::Process(const ProcessOptions& options) {
  std::filesystem::path executable = options.executable;
  if (executable.empty()) throw std::system_error(ENOENT, std::generic_category(), "no executable");
  if (executable.native().find('/') == std::string::npos) {
    const auto found = find_executable(executable.string());
    if (!found) {
      throw std::system_error(ENOENT, std::generic_category(), executable.string());
    }
    executable = *found;
  }

  std::vector<std::string> argv_storage;
  argv_storage.push_back(executable.string());
  argv_storage.insert(argv_storage.end(), options.arguments.begin(), options.arguments.end());
  std::vector<std::string> env_storage = merged_environment(options.environment);
  std::vector<char*> argv = c_array(argv_storage);
  std::vector<char*> envp = c_array(env_storage);

  SpawnSetup setup;
  check(posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0),
        "addopen stdin");
  const std::string output =
      options.output_file.empty() ? std::string("/dev/null") : options.output_file.string();
  check(posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, output.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600),
        "addopen stdout");
  check(posix_spawn_file_actions_adddup2(&setup.actions, STDOUT_FILENO, STDERR_FILENO),
        "adddup2 stderr");
  // Descriptors handed to the child are first moved out of the way of the numbers they are to
  // take (a source may itself be 3 or 4), then put in place; the copies go with the child.
  std::vector<int> moved;
  struct MovedCloser {
    std::vector<int>& fds;
    ~MovedCloser() {
      for (int fd : fds) ::close(fd);
    }
  } closer{moved};
  const int first_free = STDERR_FILENO + 1 + static_cast<int>(options.inherited.size());
  for (const long long fd : options.inherited) {
    const int copy = ::fcntl(static_cast<int>(fd), F_DUPFD_CLOEXEC, first_free + 16);
    if (copy < 0) throw std::system_error(errno, std::generic_category(), "fcntl F_DUPFD");
    moved.push_back(copy);
  }
  for (std::size_t i = 0; i < moved.size(); ++i) {
    check(posix_spawn_file_actions_adddup2(&setup.actions, moved[i],
                                           STDERR_FILENO + 1 + static_cast<int>(i)),
          "adddup2 inherited");
  }
  // Sockets and files of this process (the HTTP client's connections among them) must not
  // leak into a browser that may outlive them.
  check(posix_spawn_file_actions_addclosefrom_np(&setup.actions, first_free), "addclosefrom");
  if (!options.working_directory.empty()) {
    check(posix_spawn_file_actions_addchdir_np(&setup.actions, options.working_directory.c_str()),
          "addchdir");
  }

  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.own_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    check(posix_spawnattr_setpgroup(&setup.attr, 0), "setpgroup");
  }
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  check(posix_spawnattr_setsigmask(&setup.attr, &empty_mask), "setsigmask");
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
  check(posix_spawnattr_setsigdefault(&setup.attr, &defaults), "setsigdefault");
  check(posix_spawnattr_setflags(&setup.attr, flags), "setflags");

  pid_t pid = -1;
  check(posix_spawn(&pid, argv_storage[0].c_str(), &setup.actions, &setup.attr, argv.data(),
                    envp.data()),
        "posix_spawn");
  pid_ = pid;
  own_group_ = options.own_process_group;
  for (const auto& [name, value] : options.environment) group_marks_.push_back(name + "=" + value);
}

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      own_group_(other.own_group_),
      exited_(other.exited_),
      status_(other.status_),
      group_marks_(std::move(other.group_marks_)) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    if (started()) stop();
    pid_ = std::exchange(other.pid_, -1);
    own_group_ = other.own_group_;
    exited_ = other.exited_;
    status_ = other.status_;
    group_marks_ = std::move(other.group_marks_);
  }
  return *this;
}

namespace {

// Whether `pid` runs as this user with exactly `entry` ("NAME=value") among its environment.
bool carries_entry(pid_t pid, const std::string& entry) {
  const std::string folder = "/proc/" + std::to_string(pid);
  struct stat owner {};
  if (::stat(folder.c_str(), &owner) != 0 || owner.st_uid != ::geteuid()) return false;
  const auto environment = read_file(folder + "/environ");
  if (!environment) return false;
  std::string_view rest = *environment;
  while (!rest.empty()) {
    const auto end = rest.find('\0');
    if (rest.substr(0, end) == entry) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

// The pids under /proc, as numbers.
std::vector<pid_t> listed_pids() {
  std::vector<pid_t> pids;
  std::error_code ec;
  for (const auto& dirent : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = dirent.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    pids.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return pids;
}

// SIGKILLs `pid` only while it is the process that carries `entry`. A pidfd pins the process
// before its environment is read again, so a pid that was reused since the scan that found it
// is never signalled (kernels without pidfds: the check just before the signal).
void kill_if_carrying(pid_t pid, const std::string& entry) {
#if defined(SYS_pidfd_open) && defined(SYS_pidfd_send_signal)
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    if (carries_entry(pid, entry)) ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
    ::close(fd);
    return;
  }
  if (errno != ENOSYS) return;  // gone already
#endif
  if (carries_entry(pid, entry)) ::kill(pid, SIGKILL);
}

// The process group of `pid` (field 5 of its stat), or -1.
pid_t process_group_of(pid_t pid) {
  const auto fields_text = stat_after_name(pid);
  if (!fields_text) return -1;
  std::istringstream fields(*fields_text);
  std::string state;
  long long parent = 0, group = 0;
  if (!(fields >> state >> parent >> group)) return -1;
  return static_cast<pid_t>(group);
}

}  // namespace

Process::~Process() {
  if (started()) stop();
}

void Process::reap(int status) noexcept {
  exited_ = true;
  status_ = status;
}

bool Process::is_running() noexcept {
  if (!started() || exited_) return false;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    reap(status);
    return false;
  }
  if (r < 0 && errno == ECHILD) {  // reaped elsewhere: count it as gone
    reap(0);
    return false;
  }
  return true;
}

std::optional<int> Process::wait_for(std::chrono::milliseconds timeout) noexcept {
  const auto deadline = Clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  while (is_running()) {
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  if (!started()) return std::nullopt;
  return status_;
}

std::optional<int> Process::exit_code() const noexcept {
  if (!exited_ || !WIFEXITED(status_)) return std::nullopt;
  return WEXITSTATUS(status_);
}

void Process::terminate() noexcept {
  if (started() && !exited_) ::kill(pid_, SIGTERM);
}

void Process::kill() noexcept {
  if (started() && !exited_) ::kill(pid_, SIGKILL);
}

void Process::kill_group() noexcept {
  if (!started() || !own_group_) return;
  // An unreaped leader keeps the group's id from being reused.
  if (!exited_) {
    ::kill(-pid_, SIGKILL);
    return;
  }
  // The group outlives its leader while members remain; once none is left its id can be given
  // to a stranger's group, so it is signalled only while a member still carries what this child
  // was started with.
  try {
    for (const pid_t pid : listed_pids()) {
      if (process_group_of(pid) != pid_) continue;
      for (const std::string& entry : group_marks_) {
        if (carries_entry(pid, entry)) {
          ::kill(-pid_, SIGKILL);
          return;
        }
      }
    }
  } catch (...) {
    // Nothing is signalled when the group cannot be looked at.
  }
}

std::optional<std::filesystem::path> find_executable(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (::access(name.c_str(), X_OK) == 0) return std::filesystem::path(name);
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(dir) / name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

pid_t current_process_id() noexcept { return ::getpid(); }

bool process_alive(pid_t pid) noexcept {
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  try {
    const auto fields = stat_after_name(pid);
    if (!fields) return false;
    const char state = fields->front();
    return state != 'Z' && state != 'X';
  } catch (...) {
    return true;
  }
}

std::vector<pid_t> processes_with_environment(const std::string& entry) {
  std::vector<pid_t> found;
  const pid_t self = ::getpid();
  for (const pid_t pid : listed_pids())
    if (pid != self && carries_entry(pid, entry) && process_alive(pid)) found.push_back(pid);
  return found;
}

std::vector<pid_t> child_processes(pid_t parent, bool with_exited) {
  std::vector<pid_t> found;
  for (const pid_t pid : listed_pids()) {
    const auto fields_text = stat_after_name(pid);
    if (!fields_text) continue;
    std::istringstream fields(*fields_text);
    std::string state;
    long long ppid = 0;
    if (!(fields >> state >> ppid) || ppid != parent) continue;
    if (!with_exited && (state == "Z" || state == "X")) continue;
    found.push_back(pid);
  }
  return found;
}

bool kill_processes_with_environment(const std::string& entry, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // A scan of /proc now and then misses a live process under heavy load; only two empty
  // scans in a row count as "none left".
  int empty_scans = 0;
  for (;;) {
    const auto pids = processes_with_environment(entry);
    if (pids.empty()) {
      if (++empty_scans == 2) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    empty_scans = 0;
    if (Clock::now() >= deadline) return false;
    // Our own children among them stay zombies (which count as gone) until their Process
    // reaps them; reaping here could let a Process wait on a reused pid.
    for (pid_t pid : pids) kill_if_carrying(pid, entry);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool kill_and_wait(pid_t pid, std::chrono::milliseconds timeout) noexcept {
  if (pid <= 0) return true;
  const auto deadline = Clock::now() + timeout;
  ::kill(pid, SIGKILL);
  while (process_alive(pid)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::optional<unsigned long long> process_start_ticks(pid_t pid) {
  const auto fields_text = stat_after_name(pid);
  if (!fields_text) return std::nullopt;
  std::istringstream fields(*fields_text);
  std::string field;
  for (int i = 3; i <= 22; ++i) {
    if (!(fields >> field)) return std::nullopt;
  }
  try {
    return std::stoull(field);
  } catch (...) {
    return std::nullopt;
  }
}

int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const int err = errno;
    ::close(fd);
    throw std::system_error(err, std::generic_category(), "bind 127.0.0.1:0");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace velmora::webdriver
