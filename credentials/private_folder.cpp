/*
 * Sorts a folder path into one FolderFitness value and turns that value into the sentence shown to
 * the user. The checks run in a fixed order and the first that applies decides, so a folder with
 * several faults is reported for one. An empty sentence tells the caller to go on.
 */
#include "credentials/private_folder.h"

#include <system_error>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velmora::credentials {

FolderFitness private_folder_fitness(const std::filesystem::path& folder) {
#ifdef _WIN32
  std::error_code error;
  const auto status = std::filesystem::symlink_status(folder, error);
  // Tested before error, so an error code that comes with not_found still gives missing.
  if (status.type() == std::filesystem::file_type::not_found) return FolderFitness::missing;
  if (status.type() == std::filesystem::file_type::symlink) return FolderFitness::symbolic_link;
  if (error || status.type() != std::filesystem::file_type::directory)
    return FolderFitness::not_a_folder;
  return FolderFitness::fit;
#else
  struct stat status {};
  // Any other failure, such as EACCES on a parent folder, counts as not_a_folder.
  if (::lstat(folder.c_str(), &status) != 0)
    return errno == ENOENT ? FolderFitness::missing : FolderFitness::not_a_folder;
  // Must come before S_ISDIR, which is false for a link seen through lstat: the link would become
  // not_a_folder, which brings no refusal.
  if (S_ISLNK(status.st_mode)) return FolderFitness::symbolic_link;
  if (!S_ISDIR(status.st_mode)) return FolderFitness::not_a_folder;
  if (status.st_uid != ::geteuid()) return FolderFitness::other_owner;
  // Reading is left as the user set it: the files inside are the user's alone (0600).
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return FolderFitness::open_to_others;
  // A folder of mode 0755 gets here; one of 0775 does not.
  return FolderFitness::fit;
#endif
}

std::string unfit_folder_message(const std::filesystem::path& folder, FolderFitness fitness) {
  std::string reason;
  switch (fitness) {
    case FolderFitness::fit:
    case FolderFitness::missing:
    case FolderFitness::not_a_folder:
      return {};
    case FolderFitness::symbolic_link:
      reason = "είναι συντόμευση (symbolic link) προς άλλη θέση";
      break;
    case FolderFitness::other_owner:
      reason = "ανήκει σε άλλον χρήστη";
      break;
    case FolderFitness::open_to_others:
      reason = "μπορούν να γράψουν σε αυτόν και άλλοι χρήστες";
      break;
  }
  std::string message = "Ο φάκελος δεδομένων «";
  // Taken as UTF-8 to match the Greek text around it, and appended through iterators because
  // char8_t is a type of its own.
  const std::u8string text = folder.u8string();
  message.append(text.begin(), text.end());
  message += "» δεν χρησιμοποιείται, γιατί ";
  message += reason;
  message += ". Κάντε τον φάκελο δικό σας και μόνο για εσάς (π.χ. chmod 700) και δοκιμάστε ξανά.";
  return message;
}

}  // namespace velmora::credentials
