// The Windows half of session_folder.h. The folder is made with a protected access list that
// grants the current user alone (the system temp folder is shared on some machines, and the
// profile holds cookies of signed-in services). Its processes need no search: each launcher
// puts them into a job object that the system ends with its owner, so an owner that died has
// left no process behind, only the folder.
#include "webdriver/session_folder.h"

// clang-format off
#include <windows.h>
#include <sddl.h>
// clang-format on

#include <chrono>
#include <fstream>
#include <random>
#include <system_error>
#include <thread>

#include "webdriver/errors.h"
#include "webdriver/path_text.h"
#include "webdriver/process.h"

namespace velmora::webdriver {
namespace {

namespace fs = std::filesystem;

constexpr const char* OWNER_FILE = "owner";

[[noreturn]] void fail(std::string_view failure, DWORD code) {
  throw BrowserStartError(std::string(failure) + " (" +
                          std::system_category().message(static_cast<int>(code)) + ").");
}

void remove_folder(const fs::path& root) noexcept {
  // A process that has just been ended may hold its files open for a moment longer.
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::error_code ec;
    fs::remove_all(root, ec);
    if (!fs::exists(root, ec)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string owner_stamp() {
  const auto self = static_cast<pid_t>(GetCurrentProcessId());
  return std::to_string(self) + " " + std::to_string(process_start_ticks(self).value_or(0));
}

bool owner_alive(const fs::path& root) {
  std::ifstream in(root / OWNER_FILE);
  long long pid = 0;
  unsigned long long ticks = 0;
  if (!(in >> pid >> ticks)) {
    // The owner may be writing the file this very moment; leave young folders alone.
    std::error_code ec;
    const auto age = fs::file_time_type::clock::now() - fs::last_write_time(root, ec);
    return ec || age < std::chrono::minutes(1);
  }
  if (!process_alive(static_cast<pid_t>(pid))) return false;
  const auto now = process_start_ticks(static_cast<pid_t>(pid));
  return !now || *now == ticks;
}

std::string random_suffix() {
  static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::uniform_int_distribution<std::size_t> pick(0, sizeof LETTERS - 2);
  std::string suffix;
  for (int i = 0; i < 6; ++i) suffix += LETTERS[pick(random)];
  return suffix;
}

}  // namespace

// "D:P(A;OICI;FA;;;<sid>)".
std::wstring private_folder_descriptor() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  std::wstring text;
  if (size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    wchar_t* sid = nullptr;
    if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
      text = std::wstring(L"D:P(A;OICI;FA;;;") + sid + L")";
      LocalFree(sid);
    }
  }
  CloseHandle(token);
  return text;
}

std::string marker_entry(const fs::path& root) {
  return std::string(MARKER_VARIABLE) + "=" + path_text(root);
}

fs::path make_private_folder(const fs::path& parent, std::string_view prefix,
                             std::string_view failure) {
  const std::wstring descriptor_text = private_folder_descriptor();
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (descriptor_text.empty() || !ConvertStringSecurityDescriptorToSecurityDescriptorW(
                                     descriptor_text.c_str(), SDDL_REVISION_1, &descriptor,
                                     nullptr)) {
    fail(failure, GetLastError());
  }
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  DWORD error = ERROR_ALREADY_EXISTS;
  fs::path root;
  for (int attempt = 0; attempt < 100 && error == ERROR_ALREADY_EXISTS; ++attempt) {
    root = parent / path_from_text(std::string(prefix) + random_suffix());
    error = CreateDirectoryW(root.c_str(), &attributes) ? ERROR_SUCCESS : GetLastError();
  }
  LocalFree(descriptor);
  if (error != ERROR_SUCCESS) fail(failure, error);
  return root;
}

fs::path make_session_folder(const fs::path& parent, std::string_view prefix,
                             std::initializer_list<const char*> subfolders,
                             std::string_view failure) {
  const fs::path root = make_private_folder(parent, prefix, failure);
  std::ofstream(root / OWNER_FILE) << owner_stamp() << "\n";
  for (const char* sub : subfolders) fs::create_directories(root / sub);
  return root;
}

void end_session_folder(const fs::path& root) noexcept { remove_folder(root); }

void sweep_abandoned_folders(const fs::path& parent, std::string_view prefix) noexcept {
  try {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(parent, ec)) {
      const std::string name = path_text(entry.path().filename());
      if (name.rfind(prefix, 0) != 0 || !entry.is_directory(ec)) continue;
      if (owner_alive(entry.path())) continue;
      end_session_folder(entry.path());
    }
  } catch (...) {
  }
}

}  // namespace velmora::webdriver
