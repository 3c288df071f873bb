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
#include <random>
#include <system_error>
#include <thread>

#include "webdriver/errors.h"
#include "webdriver/path_text.h"
#include "webdriver/process.h"

namespace velmora::webdriver {
namespace {

namespace fs = std::filesystem;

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

fs::path make_private_folder(const fs::path& parent, std::string_view prefix,
                             std::string_view failure) {
  const std::wstring descriptor_text = private_folder_descriptor();
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (descriptor_text.empty() ||
      !ConvertStringSecurityDescriptorToSecurityDescriptorW(
          descriptor_text.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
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

void end_session_folder(const fs::path& root) noexcept { remove_folder(root); }

void guard_session_folder(const fs::path&) {}

void end_every_session_folder() noexcept {}

}  // namespace velmora::webdriver
