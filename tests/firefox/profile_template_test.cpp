// Firefox profile templates in real headless Firefox: made once per Firefox build, never half,
// never run themselves, and shared by starts that come at the same time. Each test keeps its
// templates in a temporary folder of its own.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/firefox/firefox_for_tests.h"
#include "tests/support/chrome_for_tests.h"
#include "webdriver/firefox.h"
#include "webdriver/firefox_launcher.h"
#include "webdriver/process.h"
#include "webdriver/remote_session.h"

namespace velmora::webdriver {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// Every file below `folder` with its size: what a run must leave as it was.
std::set<std::pair<std::string, std::uintmax_t>> contents(const fs::path& folder) {
  std::set<std::pair<std::string, std::uintmax_t>> seen;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    seen.insert({name, entry.is_regular_file() ? entry.file_size() : 0});
  }
  return seen;
}

// A process id that surely belongs to nobody: a child that has ended and been reaped.
pid_t ended_process_id() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

class ProfileTemplates : public ::testing::Test {
 protected:
  test::TempDir root{"velmora-templates-"};
  fs::path cache = root.path() / "cache";
  FirefoxOptions options = test::headless_firefox_options(nlohmann::json::object());
  fs::path binary = find_firefox(options);
  std::string template_name = "profile-" + firefox_build_key(binary);

  void SetUp() override { options.profile_template_cache = cache; }
  fs::path make() {
    return firefox_profile_template(cache, binary, options.prefs,
                                    Clock::now() + std::chrono::seconds(120));
  }
};

TEST_F(ProfileTemplates, BuildKeyNamesTheVersionAndBuildAndIsAFolderName) {
  const std::string key = firefox_build_key(binary);
  EXPECT_NE(key.find_first_of("0123456789"), std::string::npos) << key;
  EXPECT_EQ(key.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_"),
            std::string::npos)
      << key;
  EXPECT_EQ(key, firefox_build_key(binary));
}

// Two starts at once, with no template yet: both get the same complete one, and nothing else
// is left in the folder.
TEST_F(ProfileTemplates, TwoStartsAtOnceShareOneCompleteTemplate) {
  fs::path first, second;
  std::thread other([&] { second = make(); });
  first = make();
  other.join();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first, cache / template_name);
  EXPECT_EQ(second, first);
  EXPECT_EQ(names_in(cache), std::set<std::string>{template_name});
  EXPECT_TRUE(fs::exists(first / "prefs.js"));
  for (const char* session_only : {"user.js", "MarionetteActivePort", "lock", ".parentlock"})
    EXPECT_FALSE(fs::exists(first / session_only)) << session_only;
}

// What a start that died while making a template left, and the template of another Firefox
// build, are removed; a template still being made by a live start is not.
TEST_F(ProfileTemplates, LeftoversOfDeadStartsAndOtherBuildsGoWhileLiveOnesStay) {
  fs::create_directories(cache);
  const std::string dead = template_name + ".partial-" + std::to_string(ended_process_id()) + "-0";
  const std::string live = template_name + ".partial-" + std::to_string(::getppid()) + "-7";
  for (const std::string& name : {dead, live, std::string("profile-1.0-19990101")}) {
    fs::create_directories(cache / name);
    std::ofstream(cache / name / "prefs.js") << "// half\n";
  }
  const fs::path made = make();
  EXPECT_EQ(made, cache / template_name);
  EXPECT_EQ(names_in(cache), (std::set<std::string>{template_name, live}));
}

// A session runs on a copy: the template is the same after the session as before it, and the
// session's profile is elsewhere and goes with it. A second session comes from the same template.
TEST_F(ProfileTemplates, SessionsRunOnCopiesAndLeaveTheTemplateAsItWas) {
  const fs::path made = make();
  ASSERT_FALSE(made.empty());
  const auto before = contents(made);
  for (int session = 0; session < 2; ++session) {
    auto driver = start_firefox(options);
    const auto* remote = dynamic_cast<RemoteSession*>(driver.get());
    ASSERT_NE(remote, nullptr);
    const fs::path profile = remote->capabilities().value("moz:profile", std::string());
    EXPECT_NE(profile, made);
    EXPECT_TRUE(fs::exists(profile / "prefs.js")) << "the session's profile is not a copy";
    driver->navigate("about:blank");
    driver->quit();
    EXPECT_FALSE(fs::exists(profile));
  }
  EXPECT_EQ(contents(made), before);
  EXPECT_EQ(names_in(cache), std::set<std::string>{template_name});
}

// Without a template folder nothing is made anywhere; a folder that cannot hold one (a file in
// its way) still gives a working session, from an empty profile.
TEST_F(ProfileTemplates, NoFolderOrAnUnusableOneStillStartsASession) {
  std::ofstream(root.path() / "in-the-way") << "x";
  for (const fs::path& folder : {fs::path(), root.path() / "in-the-way" / "cache"}) {
    SCOPED_TRACE(folder.string());
    options.profile_template_cache = folder;
    auto driver = start_firefox(options);
    EXPECT_EQ(driver->browser_name(), "firefox");
    driver->quit();
  }
  EXPECT_EQ(names_in(root.path()), std::set<std::string>{"in-the-way"});
}

// A cache or template that is not the user's own and private could hand every session a
// profile of someone else's making: it is not used (and nothing is made in it), and the start
// goes on from an empty profile.
TEST_F(ProfileTemplates, OnlyTheUsersOwnPrivateCacheAndTemplateAreUsed) {
  const fs::path elsewhere = root.path() / "elsewhere";
  const struct {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"the cache is a link",
       [&] {
         fs::create_directories(elsewhere / template_name);
         fs::create_directory_symlink(elsewhere, cache);
       }},
      {"the template is a link",
       [&] {
         fs::create_directories(elsewhere);
         fs::create_directories(cache);
         fs::create_directory_symlink(elsewhere, cache / template_name);
       }},
      {"the template may be written by others",
       [&] {
         fs::create_directories(cache / template_name);
         fs::permissions(cache / template_name, fs::perms::all);
       }},
      {"the template is another user's",
       [&] {
         fs::create_directories(cache / template_name);
         ASSERT_EQ(::chown((cache / template_name).c_str(), 65534, 65534), 0);
       }},
      {"the cache is another user's",
       [&] {
         fs::create_directories(cache / template_name);
         ASSERT_EQ(::chown(cache.c_str(), 65534, 65534), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string_view(c.name).find("another user") != std::string_view::npos &&
        ::geteuid() != 0)
      continue;
    std::error_code ignored;
    fs::remove(cache, ignored);  // a link goes; a real folder stays for remove_all
    fs::remove_all(cache);
    fs::remove_all(elsewhere);
    c.make();
    const auto before = names_in(cache);
    // Nothing is made in their place: no Firefox is started for it.
    EXPECT_EQ(firefox_profile_template(cache, binary, options.prefs, Clock::now()), fs::path());
    EXPECT_EQ(names_in(cache), before);
  }
  fs::remove_all(cache);
  // Our own cache, made open by a loose umask, is narrowed and used.
  fs::create_directories(cache / template_name);
  fs::permissions(cache, fs::perms::all);
  fs::permissions(cache / template_name, fs::perms::owner_all);
  EXPECT_EQ(firefox_profile_template(cache, binary, options.prefs, Clock::now()), cache / template_name);
  EXPECT_EQ(fs::status(cache).permissions() & fs::perms::all, fs::perms::owner_all);
}

}  // namespace
}  // namespace velmora::webdriver
