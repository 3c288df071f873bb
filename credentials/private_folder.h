// Whether a folder is fit to hold this user's private files: the credential store and the
// journal keep theirs in the same data folder, and a folder another user owns or may write
// into would let that user swap or plant files beside ours.
#pragma once

#include <filesystem>
#include <string>

namespace velmora::credentials {

enum class FolderFitness {
  fit,
  missing,         // nothing there yet: the caller makes it
  not_a_folder,    // a file or the like: writing into it fails on its own
  symbolic_link,   // could point anywhere, another user's folder included
  other_owner,     // owned by another user
  open_to_others,  // the group or everyone may write into it
};

// Looks at the entry itself (a symbolic link is not followed). On Windows, where the folder
// lives under the user's own profile and its access list is inherited, a real folder is fit.
FolderFitness private_folder_fitness(const std::filesystem::path& folder);

// The Greek sentence that refuses `folder` for the given reason; empty when the reason is no
// cause to refuse it (fit, missing, not a folder).
std::string unfit_folder_message(const std::filesystem::path& folder, FolderFitness fitness);

}  // namespace velmora::credentials
