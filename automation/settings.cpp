#include "automation/settings.h"

#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#include <shlobj.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

namespace velmora::automation {

std::filesystem::path home_directory() {
#if defined(_WIN32)
  // In UTF-16: the narrow getenv would give the ANSI code page, and a Greek account name
  // (C:\Users\Γιώργος) would come out garbled.
  if (const wchar_t* profile = _wgetenv(L"USERPROFILE"); profile != nullptr && *profile != L'\0')
    return std::filesystem::path(profile);
  wchar_t* known = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &known))) {
    std::filesystem::path profile(known);
    CoTaskMemFree(known);
    return profile;
  }
  CoTaskMemFree(known);
#else
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    return std::filesystem::path(home);
  if (const passwd* account = ::getpwuid(::getuid());
      account != nullptr && account->pw_dir != nullptr)
    return std::filesystem::path(account->pw_dir);
#endif
  // No home at all: the current folder, so the path is still well formed.
  return std::filesystem::current_path();
}

std::filesystem::path default_download_directory() {
  return home_directory() / "Downloads" / "Velmora";
}

std::filesystem::path default_cache_directory() {
#if defined(_WIN32)
  // In UTF-16, as the profile folder above.
  if (const wchar_t* local = _wgetenv(L"LOCALAPPDATA"); local != nullptr && *local != L'\0')
    return std::filesystem::path(local) / "Velmora" / "cache";
  return home_directory() / "AppData" / "Local" / "Velmora" / "cache";
#else
  if (const char* cache = std::getenv("XDG_CACHE_HOME");
      cache != nullptr && std::filesystem::path(cache).is_absolute())
    return std::filesystem::path(cache) / "velmora";
  return home_directory() / ".cache" / "velmora";
#endif
}

}  // namespace velmora::automation
