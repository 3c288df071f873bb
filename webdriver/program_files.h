#pragma once
// Where the launchers look for browsers and drivers that are installed rather than on PATH.

#include <filesystem>
#include <string>
#include <vector>

namespace velmora::webdriver {

// True when `path` is a program this platform starts directly (POSIX: an executable regular
// file; Windows: an existing .exe or .com, never a script that a shell would read).
bool is_program_file(const std::filesystem::path& path);

// The first of `candidates` that is a program file; empty when none is.
std::filesystem::path first_program_file(const std::vector<std::filesystem::path>& candidates);

#ifdef _WIN32
// `relative` under each folder installers put programs in: Program Files, Program Files (x86)
// and the user's own programs folder (LOCALAPPDATA, where per-user installs go), in that
// order. Read in UTF-16: the account's name may be Greek.
std::vector<std::filesystem::path> under_program_folders(const std::filesystem::path& relative);
#endif

}  // namespace velmora::webdriver
