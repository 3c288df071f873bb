// A whole certification run types a password that exists nowhere else, and afterwards the
// password is nowhere: not in this process's writable memory, not in the command line or the
// environment of any process started under it, not in any file under the session and download
// folders, not in a status line or the run's message.
//
// The service simulator runs in a forked child, so that what the page sends it (the password
// included) stays out of the memory this test scans. The test itself keeps the password only
// masked, and hands a plain copy to the run alone.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "automation/kalvor_automation.h"
#include "credentials/secure_memory.h"
#include "simulator/simulator.h"
#include "tests/firefox/firefox_for_tests.h"
#include "tests/support/chrome_for_tests.h"
#include "tests/support/test_files.h"

namespace velmora::automation {
namespace {

namespace fs = std::filesystem;

// The password, kept XOR-masked so that no plain copy of it lives in this test.
class Sentinel {
 public:
  Sentinel() {
    std::random_device random;
    static constexpr char LETTERS[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    // Long enough that no string keeps it inline (on a stack), that no chance match occurs, and
    // that the blocks it passes through are of a size the next commands do not reuse at once.
    for (int i = 0; i < LENGTH; ++i) masked_.push_back(LETTERS[random() % (sizeof LETTERS - 1)] ^ MASK);
  }
  // A plain copy, for the one place that must have it.
  std::string plain() const {
    std::string text;
    text.reserve(masked_.size());
    for (const unsigned char m : masked_) text.push_back(static_cast<char>(m ^ MASK));
    return text;
  }
  std::size_t size() const { return masked_.size(); }
  // Whether `data` holds the password, compared without ever unmasking it.
  bool found_in(const unsigned char* data, std::size_t size) const {
    if (size < masked_.size()) return false;
    for (std::size_t i = 0; i + masked_.size() <= size; ++i) {
      std::size_t k = 0;
      while (k < masked_.size() && (data[i + k] ^ MASK) == masked_[k]) ++k;
      if (k == masked_.size()) return true;
    }
    return false;
  }
  bool found_in(const std::string& text) const {
    return found_in(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }

 private:
  static constexpr unsigned char MASK = 0xA5;
  static constexpr int LENGTH = 300;
  std::vector<unsigned char> masked_;
};

// A range of memory the scan passes over: the one buffer that may hold the password.
struct Excluded {
  std::uintptr_t start = 0;
  std::size_t size = 0;
};

// Every writable mapping of this process where the password is found, named as /proc/self/maps
// names it. Memory is read through /proc/self/mem, so unreadable pages are skipped, not faulted.
std::vector<std::string> writable_memory_holding(const Sentinel& sentinel, Excluded excluded = {}) {
  constexpr std::size_t CHUNK = 1 << 20;
  // The scan's own buffer is a mapping of its own, left out of the scan.
  void* raw = ::mmap(nullptr, CHUNK, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return {"(no buffer for the scan)"};
  auto* buffer = static_cast<unsigned char*>(raw);
  const auto own_start = reinterpret_cast<std::uintptr_t>(raw);

  std::vector<std::string> found;
  const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode, name;
    fields >> range >> perms >> offset >> device >> inode;
    std::getline(fields >> std::ws, name);
    if (perms.size() < 2 || perms[1] != 'w' || name == "[vvar]" || name == "[vsyscall]") continue;
    const std::uintptr_t start = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
    const std::uintptr_t end = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
    if (start == own_start) continue;
    // Chunks overlap by the password's length less one, so a copy across a seam is seen.
    for (std::uintptr_t at = start; at < end;) {
      const std::size_t want = std::min<std::uintptr_t>(CHUNK, end - at);
      const ssize_t got = ::pread(mem, buffer, want, static_cast<off_t>(at));
      if (got <= 0) {
        at += 4096;
        continue;
      }
      // The excluded bytes are blanked in the copy, never in place.
      const std::uintptr_t chunk_end = at + static_cast<std::uintptr_t>(got);
      const std::uintptr_t from = std::max(at, excluded.start);
      const std::uintptr_t to = std::min(chunk_end, excluded.start + excluded.size);
      if (from < to) std::fill(buffer + (from - at), buffer + (to - at), 0);
      if (sentinel.found_in(buffer, static_cast<std::size_t>(got))) {
        found.push_back(line);
        break;
      }
      if (static_cast<std::size_t>(got) < sentinel.size()) break;
      at += static_cast<std::uintptr_t>(got) - (sentinel.size() - 1);
      if (at + sentinel.size() - 1 >= end) break;
    }
  }
  ::close(mem);
  credentials::wipe_memory(buffer, CHUNK);
  ::munmap(raw, CHUNK);
  return found;
}

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The processes descended from this one (pids with their parent chain leading here).
std::vector<pid_t> descendants() {
  std::vector<std::pair<pid_t, pid_t>> parent_of;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_whole(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    parent_of.emplace_back(static_cast<pid_t>(std::stoi(name)), parent);
  }
  std::vector<pid_t> out;
  std::vector<pid_t> frontier = {::getpid()};
  while (!frontier.empty()) {
    const pid_t parent = frontier.back();
    frontier.pop_back();
    for (const auto& [pid, ppid] : parent_of) {
      if (ppid != parent) continue;
      out.push_back(pid);
      frontier.push_back(pid);
    }
  }
  return out;
}

// The simulator in a child process: started with the password, it prints its three origins
// on a pipe and serves until it is killed.
class SimulatorChild {
 public:
  explicit SimulatorChild(const Sentinel& sentinel) {
    int ends[2];
    if (::pipe(ends) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ends[0]);
      simulator::SimulatorOptions options;
      options.username = "demo";
      options.password = sentinel.plain();
      options.scenario.sms_user = true;
      options.scenario.timings.sms_user_delay_ms = 300;
      simulator::Simulator sim(options);
      sim.start();
      const std::string origins = sim.certification_origin() + "\n" + sim.taxisnet_origin() +
                                  "\n" + sim.school_origin() + "\n";
      if (::write(ends[1], origins.data(), origins.size()) < 0) ::_exit(1);
      ::close(ends[1]);
      for (;;) ::pause();
    }
    ::close(ends[1]);
    std::string text;
    char chunk[256];
    ssize_t n;
    while ((n = ::read(ends[0], chunk, sizeof chunk)) > 0) text.append(chunk, n);
    ::close(ends[0]);
    std::istringstream lines(text);
    std::getline(lines, certification_origin);
    std::getline(lines, taxisnet_origin);
    std::getline(lines, school_origin);
  }
  ~SimulatorChild() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::string certification_origin, taxisnet_origin, school_origin;

 private:
  pid_t pid_ = -1;
};

// Typing into a page leaves no copy in this process the moment the command returns, before
// later commands could happen to reuse (and so hide) what the typing left behind.
class TypedPassword : public ::testing::TestWithParam<std::string> {};

TEST_P(TypedPassword, LeavesNoCopyInThisProcess) {
  const Sentinel sentinel;
  std::unique_ptr<webdriver::WebDriver> browser =
      GetParam() == "chrome"
          ? test::start_headless_chrome()
          : webdriver::start_firefox(test::headless_firefox_options(nlohmann::json::object()));
  browser->navigate("data:text/html,<input type=password id=secret>");
  const webdriver::Element field = browser->find_element(webdriver::By::id, "secret");
  {
    std::string password = sentinel.plain();
    field.send_keys(password);
    credentials::wipe(password);
  }
  EXPECT_EQ(writable_memory_holding(sentinel), std::vector<std::string>{});
  EXPECT_EQ(browser->execute_script("return document.getElementById('secret').value.length;",
                                    nlohmann::json::array()),
            sentinel.size())
      << "the password did not reach the page";
  browser->quit();
}

INSTANTIATE_TEST_SUITE_P(Browsers, TypedPassword, ::testing::Values("chrome", "firefox"),
                         [](const auto& info) { return info.param; });

TEST(PasswordTrace, AWholeRunLeavesThePasswordNowhere) {
  const Sentinel sentinel;
  test::TempDir work("velmora-trace-");
  // The session folders of the browsers land here, where they can be read.
  const fs::path temporary = work.path() / "tmp";
  fs::create_directories(temporary);
  ::setenv("TMPDIR", temporary.c_str(), 1);
  SimulatorChild simulator(sentinel);
  ASSERT_FALSE(simulator.certification_origin.empty()) << "the simulator did not start";

  // As the program does at start.
  credentials::keep_secrets_out_of_core_dumps();
  rlimit core{};
  ::getrlimit(RLIMIT_CORE, &core);
  EXPECT_EQ(core.rlim_max, 0u);
  EXPECT_EQ(::prctl(PR_GET_DUMPABLE), 0);

  const fs::path declaration = work.path() / "declaration.pdf";
  test::write_file(declaration, test::one_page_pdf("Declaration"));
  Settings settings;
  settings.certification_origin = simulator.certification_origin;
  settings.driving_school_origin = simulator.school_origin;
  settings.local_test_origins = {simulator.taxisnet_origin};
  settings.download_directory = work.path() / "Downloads";
  settings.chrome_arguments = test::headless_chrome_arguments();
  settings.pause_scale = 0;
  settings.default_timeout_seconds = 10;
  settings.otp_timeout_seconds = 30;

  std::vector<std::string> status_lines;
  std::string message;
  std::vector<std::string> in_processes;
  std::vector<std::string> in_files;
  {
    std::string password = sentinel.plain();
    // The scan finds the password where it is: without this, a silent scan proves nothing.
    EXPECT_FALSE(writable_memory_holding(sentinel).empty()) << "the scan misses a copy in plain view";
    // The sign-in's form was sent: the password has been typed, and only the run's own copy,
    // kept for the driving-school sign-in, may hold it now. Copies the typing left behind are
    // looked for at once, before later commands happen to reuse their memory.
    const std::string SIGNED_IN = "Αναμονή για την εξουσιοδότηση Taxisnet…";
    std::vector<std::string> after_typing = {"(not scanned)"};
    KalvorAutomation* running = nullptr;
    KalvorAutomation automation(
        declaration, "demo", std::move(password), true, "Chrome",
        [&](const std::string& line) {
          status_lines.push_back(line);
          if (line != SIGNED_IN) return;
          const std::string& own = running->password;
          after_typing = writable_memory_holding(
              sentinel, {reinterpret_cast<std::uintptr_t>(own.data()), own.capacity() + 1});
        },
        [](UiPrompt& question) -> PromptResponse {
          if (question.kind == "yes_no") return false;  // no upload
          return {};
        },
        settings);
    running = &automation;
    try {
      AutomationResult result = automation.run();
      message = result.message;
      EXPECT_TRUE(fs::exists(result.verified_pdf)) << message;

      // While the browser is still open: every process under this one, and every file.
      for (const pid_t pid : descendants()) {
        const fs::path proc = "/proc/" + std::to_string(pid);
        for (const char* what : {"cmdline", "environ"}) {
          if (sentinel.found_in(read_whole(proc / what)))
            in_processes.push_back(std::string(what) + " of " + read_whole(proc / "comm"));
        }
      }
      for (const fs::path& root : {temporary, settings.download_directory}) {
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(
                 root, fs::directory_options::skip_permission_denied, error);
             it != fs::recursive_directory_iterator(); it.increment(error)) {
          if (error) break;
          if (it->is_regular_file(error) && sentinel.found_in(read_whole(it->path())))
            in_files.push_back(it->path().string());
        }
      }
      result.driver->quit();
      EXPECT_EQ(after_typing, std::vector<std::string>{}) << "copies left by the typing";
    } catch (const std::exception& error) {
      ADD_FAILURE() << "the run failed: " << error.what();
    }
  }

  EXPECT_FALSE(status_lines.empty());
  for (const std::string& line : status_lines) EXPECT_FALSE(sentinel.found_in(line)) << line;
  EXPECT_FALSE(sentinel.found_in(message));
  EXPECT_EQ(in_processes, std::vector<std::string>{});
  EXPECT_EQ(in_files, std::vector<std::string>{});
  EXPECT_EQ(writable_memory_holding(sentinel), std::vector<std::string>{});
}

}  // namespace
}  // namespace velmora::automation
