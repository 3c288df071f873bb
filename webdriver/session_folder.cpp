#include "webdriver/session_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "webdriver/errors.h"
#include "webdriver/process.h"
#include "webdriver/sigpipe_guard.h"

namespace velmora::webdriver {
namespace {

namespace fs = std::filesystem;

void remove_folder(const fs::path& root) noexcept {
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::error_code ec;
    fs::remove_all(root, ec);
    if (!fs::exists(root, ec)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The watcher: reads its descriptor 3 until "done" (the session ended normally) or the end of
// the pipe (this program is gone); then every process carrying the marker ($1) is killed, again
// while any remain (a dying browser may still start one), and the folder ($2) removed. The two
// values are arguments, never part of the script's text.
constexpr const char* WATCHER_SCRIPT = R"(trap '' HUP INT TERM PIPE
IFS= read -r word <&3
[ "$word" = done ] && exit 0
for round in 1 2 3 4 5 6 7 8 9 10; do
  found=$(grep -lzxF -- "$1" /proc/[0-9]*/environ 2>/dev/null)
  [ -n "$found" ] || break
  for file in $found; do
    pid=${file#/proc/}
    kill -KILL "${pid%/environ}" 2>/dev/null
  done
  sleep 0.2
done
rm -rf -- "$2"
)";

struct Watcher {
  Process process;
  int pipe_end = -1;  // ours; the watcher holds the other
};

std::mutex watchers_mutex;
// Never destroyed: at exit the descriptors close with the program, which is the watchers' cue.
auto& watchers = *new std::map<fs::path, std::unique_ptr<Watcher>>();

// Lets the folder's watcher go without doing anything: the session was ended here.
void release_watcher(const fs::path& root) noexcept {
  std::unique_ptr<Watcher> watcher;
  {
    std::lock_guard lock(watchers_mutex);
    const auto found = watchers.find(root);
    if (found == watchers.end()) return;
    watcher = std::move(found->second);
    watchers.erase(found);
  }
  {
    // A watcher that is gone already (killed by someone) must not take this program with it.
    const SigpipeGuard guard;
    [[maybe_unused]] const auto told = ::write(watcher->pipe_end, "done\n", 5);
  }
  ::close(watcher->pipe_end);
  // It exits at once; not waiting for it would leave it a zombie until this program ends.
  if (!watcher->process.wait_for(std::chrono::seconds(2))) watcher->process.kill();
}

}  // namespace

void guard_session_folder(const fs::path& root) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0)
    throw std::system_error(errno, std::generic_category(), "pipe2");
  auto watcher = std::make_unique<Watcher>();
  watcher->pipe_end = ends[1];
  try {
    watcher->process = Process(ProcessOptions{
        "/bin/sh",
        {"-c", WATCHER_SCRIPT, "velmora-session-watcher", marker_entry(root), root.string()},
        {},
        {},
        "/",
        true,
        {ends[0]}});
  } catch (...) {
    ::close(ends[0]);
    ::close(ends[1]);
    throw;
  }
  ::close(ends[0]);
  std::lock_guard lock(watchers_mutex);
  watchers[root] = std::move(watcher);
}

fs::path make_private_folder(const fs::path& parent, std::string_view prefix,
                             std::string_view failure) {
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).native();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw BrowserStartError(std::string(failure) + " (" + std::system_category().message(errno) +
                            ").");
  }
  return pattern;
}

void end_session_folder(const fs::path& root) noexcept {
  kill_processes_with_environment(marker_entry(root));
  remove_folder(root);
  release_watcher(root);
}

void end_every_session_folder() noexcept {
  std::vector<fs::path> roots;
  {
    std::lock_guard lock(watchers_mutex);
    for (const auto& [root, watcher] : watchers) roots.push_back(root);
  }
  for (const fs::path& root : roots) end_session_folder(root);
}

}  // namespace velmora::webdriver
