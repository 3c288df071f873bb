// A save cannot half-happen: a process that saves credentials in a loop is killed at random
// moments, a hundred times. After each kill the file holds the record from before the save that
// was cut short or the one it was writing, whole and private, and nothing else in the folder
// could be taken for the record by the next start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "credentials/credential_store.h"
#include "tests/credentials/fixed_key_source.h"

extern char** environ;

namespace velmora::credentials {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The saving process: its output read line by line through a pipe.
class SaveLoop {
 public:
  SaveLoop(const fs::path& file, long first_generation) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    const std::string file_arg = file.string();
    const std::string generation_arg = std::to_string(first_generation);
    char* const argv[] = {const_cast<char*>(SAVE_LOOP_HELPER), const_cast<char*>(file_arg.c_str()),
                          const_cast<char*>(generation_arg.c_str()), nullptr};
    const int error = ::posix_spawn(&pid_, SAVE_LOOP_HELPER, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    out_ = pipe_fds[0];
    if (error != 0) {
      ::close(out_);
      throw std::runtime_error("cannot start " + std::string(SAVE_LOOP_HELPER));
    }
  }
  ~SaveLoop() {
    if (pid_ > 0) kill_now();
    ::close(out_);
  }
  SaveLoop(const SaveLoop&) = delete;
  SaveLoop& operator=(const SaveLoop&) = delete;

  // The next line, or nothing at the end of the output or when `limit` passes first (the
  // limit only keeps a broken helper from holding the test; it is no timing requirement).
  std::optional<std::string> next_line(std::chrono::milliseconds limit = 60s) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{out_, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // SIGKILL: no handler, no flush, no clean-up of any kind. Returns how the process ended.
  int kill_now() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

class KilledSaves : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "velmora-kill-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    folder = root / "data" / "KalvorPdfHelper";
    file = folder / "credentials.dat";
  }
  void TearDown() override { fs::remove_all(root); }

  CredentialStore store() const {
    return CredentialStore(
        file, std::make_shared<SealingProtector>(std::make_shared<testing::FixedKeySource>()));
  }

  fs::path root, folder, file;
};

constexpr long NO_RECORD = -1;

TEST_F(KilledSaves, LeaveTheOldRecordOrTheNewOneAndNothingElse) {
  std::random_device seed_source;
  const unsigned seed = seed_source();
  std::mt19937 random(seed);
  // Most kills fall within the first few saves after start-up, some before the first.
  std::uniform_int_distribution<int> delay_us(0, 20000);

  long on_disk = NO_RECORD;  // the save number the file holds
  long next_generation = 1;
  // Where the kills fell, printed for the reader (the moments are random).
  int before_any_save = 0, within_a_save = 0, temporary_left = 0, cut_save_found = 0;
  for (int kill = 1; kill <= 100; ++kill) {
    // Every tenth run starts with no folder at all, as a first save does.
    if (kill % 10 == 1) {
      fs::remove_all(folder);
      on_disk = NO_RECORD;
    }
    const int delay = delay_us(random);
    SCOPED_TRACE("kill " + std::to_string(kill) + " after " + std::to_string(delay) +
                 " us (random seed " + std::to_string(seed) + ")");

    SaveLoop loop(file, next_generation);
    ASSERT_EQ(loop.next_line(), std::optional<std::string>("ready"));
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    const int status = loop.kill_now();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the helper ended on its own: " << status;

    long begun = NO_RECORD, ended = NO_RECORD;
    while (const auto line = loop.next_line()) {
      if (line->rfind("begin ", 0) == 0) begun = std::stol(line->substr(6));
      if (line->rfind("end ", 0) == 0) ended = std::stol(line->substr(4));
    }
    // The last save that returned, else what was there before; and the save cut short.
    const long old_record = ended != NO_RECORD ? ended : on_disk;
    const long new_record = begun;

    before_any_save += begun == NO_RECORD;
    within_a_save += begun != NO_RECORD && begun != ended;
    // Nothing in the folder but the record and at most one file a save writes through (each
    // save clears what earlier ones left).
    if (fs::exists(folder)) {
      EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
      int twins = 0;
      for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("credentials.tmp.")) {
          ++twins;
        } else {
          EXPECT_EQ(name, "credentials.dat");
        }
      }
      EXPECT_LE(twins, 1);
      temporary_left += twins;
    }

    std::optional<Credentials> loaded;
    try {
      loaded = store().load();
    } catch (const CredentialStoreError& error) {
      FAIL() << "the next start finds a damaged file: " << error.what();
    }
    if (!loaded) {
      EXPECT_EQ(old_record, NO_RECORD) << "a saved record is gone";
      EXPECT_FALSE(fs::exists(file));
      on_disk = NO_RECORD;
    } else {
      EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write);
      on_disk = NO_RECORD;
      for (long generation : {old_record, new_record}) {
        if (generation != NO_RECORD &&
            loaded->username == std::string_view(testing::username_of(generation)) &&
            loaded->password == std::string_view(testing::password_of(generation))) {
          on_disk = generation;
        }
      }
      ASSERT_NE(on_disk, NO_RECORD)
          << "the file holds " << loaded->username.view() << ", neither save " << old_record
          << " nor save " << new_record;
    }
    cut_save_found += on_disk != NO_RECORD && on_disk == new_record && new_record != ended;
    next_generation = std::max({next_generation, begun + 1, on_disk + 1});
  }
  std::printf(
      "100 kills: %d before the first save, %d within a save (%d of these found the save "
      "complete), %d left a credentials.tmp.* behind\n",
      before_any_save, within_a_save, cut_save_found, temporary_left);

  // The next start saves over whatever the last kill left and reads its own record back.
  store().save(testing::username_of(0), testing::password_of(0));
  const auto back = store().load();
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->password, std::string_view(testing::password_of(0)));
  for (const auto& entry : fs::directory_iterator(folder))
    EXPECT_EQ(entry.path().filename(), "credentials.dat");
}

}  // namespace
}  // namespace velmora::credentials
