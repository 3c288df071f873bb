/*
 * Picks an installed program from a list of guessed paths. On Windows, under_program_folders()
 * turns one relative path into candidates, first_program_file() walks candidates in order, and
 * is_program_file() asks the file system about each until one passes.
 */
#include "webdriver/program_files.h"

#include <system_error>

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <shlobj.h>
// clang-format on
#include <cwchar>
#else
#include <unistd.h>
#endif

namespace velmora::webdriver {

namespace fs = std::filesystem;

bool is_program_file(const fs::path& path) {
  std::error_code ec;
  // With the error code overload, a missing or unreadable path answers false instead of throwing.
  if (!fs::is_regular_file(path, ec)) return false;
#ifdef _WIN32
  const std::wstring extension = path.extension().native();
  // The TRUE argument ignores case, so "chrome.EXE" passes while "chrome.bat" does not.
  return CompareStringOrdinal(extension.c_str(), -1, L".exe", -1, TRUE) == CSTR_EQUAL ||
         CompareStringOrdinal(extension.c_str(), -1, L".com", -1, TRUE) == CSTR_EQUAL;
#else
  return ::access(path.c_str(), X_OK) == 0;
#endif
}

fs::path first_program_file(const std::vector<fs::path>& candidates) {
  for (const fs::path& p : candidates) {
    if (is_program_file(p)) return p;
  }
  return {};
}

#ifdef _WIN32
std::vector<fs::path> under_program_folders(const fs::path& relative) {
  std::vector<fs::path> out;
  for (const KNOWNFOLDERID& id :
       {FOLDERID_ProgramFiles, FOLDERID_ProgramFilesX86, FOLDERID_LocalAppData}) {
    wchar_t* folder = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &folder)) &&
        folder != nullptr) {
      const fs::path p = fs::path(folder) / relative;
      bool seen = false;  // Program Files (x86) is Program Files itself on a 32-bit system
      for (const fs::path& earlier : out) seen = seen || earlier == p;
      if (!seen) out.push_back(p);
    }
    // The buffer is released on the failure path too, where the pointer may still be null;
    // CoTaskMemFree accepts that.
    CoTaskMemFree(folder);
  }
  return out;
}
#endif

}  // namespace velmora::webdriver
