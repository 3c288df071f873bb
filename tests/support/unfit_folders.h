#pragma once
// The ways a data folder can be unfit for the user's private files, for the tests of everything
// that keeps such files: each case makes `folder` so (keeping what it holds), using `elsewhere`
// where it needs a second place, and names the reason the refusal must give.

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <vector>

namespace velmora::test {

struct UnfitFolder {
  const char* name;
  std::function<void(const std::filesystem::path& folder, const std::filesystem::path& elsewhere)>
      make;
  const char* reason;
  bool needs_root = false;  // only root can give a folder to another user
};

inline std::vector<UnfitFolder> unfit_folders() {
  namespace fs = std::filesystem;
  const char* open = "μπορούν να γράψουν σε αυτόν και άλλοι χρήστες";
  return {
      {"writable by the group",
       [](const fs::path& folder, const fs::path&) {
         fs::create_directories(folder);
         fs::permissions(folder, fs::perms::owner_all | fs::perms::group_all);
       },
       open},
      {"writable by everyone, sticky",
       [](const fs::path& folder, const fs::path&) {
         fs::create_directories(folder);
         fs::permissions(folder, fs::perms::all | fs::perms::sticky_bit);
       },
       open},
      {"a symbolic link to a folder",
       [](const fs::path& folder, const fs::path& elsewhere) {
         if (fs::exists(folder)) {
           fs::rename(folder, elsewhere);
         } else {
           fs::create_directories(elsewhere);
           fs::create_directories(folder.parent_path());
         }
         fs::create_directory_symlink(elsewhere, folder);
       },
       "είναι συντόμευση"},
      {"another user's",
       [](const fs::path& folder, const fs::path&) {
         fs::create_directories(folder);
         if (::chown(folder.c_str(), 65534, 65534) != 0) throw std::runtime_error("chown");
       },
       "ανήκει σε άλλον χρήστη", true},
  };
}

}  // namespace velmora::test
