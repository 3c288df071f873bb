// The POSIX half of chrome_pipe.h: the pipe's ends found through /proc and copied with
// pidfd_getfd.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <system_error>
#include <thread>

#include "webdriver/chrome_pipe.h"
#include "webdriver/path_text.h"
#include "webdriver/program_files.h"
#include "webdriver/session_folder.h"

namespace velmora::webdriver {
namespace {

namespace fs = std::filesystem;

std::optional<unsigned long long> pipe_inode(pid_t pid, int fd) {
  std::error_code ec;
  const std::string target =
      fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec).string();
  constexpr std::string_view prefix = "pipe:[";
  if (ec || target.rfind(prefix, 0) != 0 || target.back() != ']') return std::nullopt;
  try {
    return std::stoull(target.substr(prefix.size()));
  } catch (...) {
    return std::nullopt;
  }
}

// The access mode (O_RDONLY, O_WRONLY, O_RDWR) of `pid`'s descriptor `fd`.
std::optional<int> access_mode(pid_t pid, int fd) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
  std::string key;
  while (in >> key) {
    if (key == "flags:") {
      std::string octal;
      if (!(in >> octal)) return std::nullopt;
      try {
        return static_cast<int>(std::stol(octal, nullptr, 8)) & O_ACCMODE;
      } catch (...) {
        return std::nullopt;
      }
    }
    std::string rest;
    std::getline(in, rest);
  }
  return std::nullopt;
}

// `pid`'s descriptor that is the `mode` end of the pipe `inode`.
std::optional<int> pipe_end(pid_t pid, unsigned long long inode, int mode) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (...) {
      continue;
    }
    if (pipe_inode(pid, fd) == inode && access_mode(pid, fd) == mode) return fd;
  }
  return std::nullopt;
}

// A copy of another process's descriptor (our own child's: the same user may take it).
int take_descriptor(pid_t pid, int fd) {
#if defined(SYS_pidfd_open) && defined(SYS_pidfd_getfd)
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return -1;
  const int copy = static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, fd, 0));
  ::close(pidfd);
  return copy;
#else
  (void)pid;
  (void)fd;
  return -1;
#endif
}

void drain_until_closed(int from_browser, int wake) {
  char buffer[65536];
  for (;;) {
    pollfd fds[2] = {{from_browser, POLLIN, 0}, {wake, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    const ssize_t n = ::read(from_browser, buffer, sizeof buffer);
    if (n == 0) return;  // the browser has exited
    if (n < 0 && errno != EINTR && errno != EAGAIN) return;
  }
}

}  // namespace

fs::path installed_chromedriver() {
  return first_program_file({"/usr/bin/chromedriver", "/usr/lib/chromium/chromedriver"});
}

// Debian's /usr/bin/chromium is a shell wrapper that adds flags of its own; the real binary is
// what chromedriver would pick itself.
fs::path installed_chromium() { return first_program_file({"/usr/lib/chromium/chromium"}); }

std::vector<std::string> chromium_names() {
  return {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable"};
}

std::vector<pid_t> driver_children(pid_t driver, bool with_exited) {
  return child_processes(driver, with_exited);
}

std::vector<std::pair<std::string, std::string>> temp_folder_environment(const fs::path& folder) {
  return {{"TMPDIR", path_text(folder)}};
}

struct BrowserPipe::State {
  int to_browser = -1;
  int from_browser = -1;
  int wake = -1;
  bool taken = false;
  std::thread drain;
};

BrowserPipe::BrowserPipe() : state_(std::make_unique<State>()) {}
BrowserPipe::~BrowserPipe() { close(); }

bool BrowserPipe::take_over(Process& driver) {
  State& s = *state_;
  int to_browser = -1;
  int from_browser = -1;
  for (const pid_t child : child_processes(driver.pid())) {
    // The browser reads commands on descriptor 3 and writes replies on 4.
    const auto commands = pipe_inode(child, 3);
    const auto replies = pipe_inode(child, 4);
    if (!commands || !replies) continue;
    const auto write_end = pipe_end(driver.pid(), *commands, O_WRONLY);
    const auto read_end = pipe_end(driver.pid(), *replies, O_RDONLY);
    if (!write_end || !read_end) continue;
    to_browser = take_descriptor(driver.pid(), *write_end);
    from_browser = take_descriptor(driver.pid(), *read_end);
    break;
  }
  const int wake = ::eventfd(0, EFD_CLOEXEC);
  if (to_browser < 0 || from_browser < 0 || wake < 0) {
    for (int fd : {to_browser, from_browser, wake}) {
      if (fd >= 0) ::close(fd);
    }
    return false;
  }
  s.to_browser = to_browser;
  s.from_browser = from_browser;
  s.wake = wake;
  s.drain = std::thread([from_browser, wake] { drain_until_closed(from_browser, wake); });
  // The driver alone: the browser shares its process group and must stay.
  driver.terminate();
  if (!driver.wait_for(DRIVER_STOP_GRACE)) {
    driver.kill();
    driver.wait_for(DRIVER_STOP_GRACE);
  }
  s.taken = true;
  return true;
}

bool BrowserPipe::taken() const noexcept { return state_->taken; }

std::optional<pid_t> BrowserPipe::browser() const noexcept { return std::nullopt; }

void BrowserPipe::close_to_browser() noexcept {
  if (state_->to_browser >= 0) ::close(state_->to_browser);
  state_->to_browser = -1;
}

void BrowserPipe::close() noexcept {
  State& s = *state_;
  close_to_browser();
  if (s.drain.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(s.wake, &one, sizeof one);
    s.drain.join();
  }
  for (int* fd : {&s.from_browser, &s.wake}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

bool session_browser_running(const fs::path& root, Process& driver, const BrowserPipe&) {
  if (root.empty()) return false;
  for (const pid_t pid : processes_with_environment(marker_entry(root))) {
    if (!driver.started() || pid != driver.pid()) return true;
  }
  return false;
}

}  // namespace velmora::webdriver
