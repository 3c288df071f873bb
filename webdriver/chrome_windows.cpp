// The Windows half of chrome_pipe.h.
//
// chromedriver makes the browser's two pipes with CreatePipe, lets the browser inherit one end
// of each, names their handle values on its command line (--remote-debugging-io-pipes=<commands
// it reads>,<replies it writes>) and keeps the other ends. At hand-over we copy every handle
// chromedriver holds (DuplicateHandle: no I/O on any of them), end chromedriver, and only then
// look at the copies: chromedriver's reader thread keeps a synchronous read pending on its end,
// and asking a synchronous file for its name while a read is pending waits for that read.
// Once chromedriver is gone nothing is pending on its ends. The replies pipe is known for
// certain: its name is that of the browser's own reply handle. The commands pipe is the one
// write end of a pipe among chromedriver's handles (the browser's end of it always has a read
// pending, so its name is never asked); a second candidate means the ends cannot be told
// apart, and the hand-over gives way to ending everything.
// clang-format off
#include <windows.h>
#include <winternl.h>
// clang-format on

#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <system_error>

#include "webdriver/chrome_pipe.h"
#include "webdriver/path_text.h"
#include "webdriver/program_files.h"
#include "webdriver/windows_handle.h"

namespace velmora::webdriver {
namespace {

namespace fs = std::filesystem;

constexpr const wchar_t* IO_PIPES_SWITCH = L"--remote-debugging-io-pipes=";

// The command line `process` was started with, from its process parameters (winternl.h).
std::wstring command_line_of(HANDLE process) {
  PROCESS_BASIC_INFORMATION basic{};
  ULONG length = 0;
  if (NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof basic, &length) <
          0 ||
      basic.PebBaseAddress == nullptr) {
    return {};
  }
  PRTL_USER_PROCESS_PARAMETERS where = nullptr;
  RTL_USER_PROCESS_PARAMETERS parameters{};
  const auto* peb = reinterpret_cast<const unsigned char*>(basic.PebBaseAddress);
  if (!ReadProcessMemory(process, peb + offsetof(PEB, ProcessParameters), &where, sizeof where,
                         nullptr) ||
      where == nullptr ||
      !ReadProcessMemory(process, where, &parameters, sizeof parameters, nullptr)) {
    return {};
  }
  std::wstring text(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
  if (text.empty() || !ReadProcessMemory(process, parameters.CommandLine.Buffer, text.data(),
                                         parameters.CommandLine.Length, nullptr)) {
    return {};
  }
  return text;
}

// The browser's handle values for its two pipes, as chromedriver named them (the last such
// switch is the one the browser reads).
std::optional<std::pair<std::uintptr_t, std::uintptr_t>> io_pipe_values(
    const std::wstring& command_line) {
  const auto at = command_line.rfind(IO_PIPES_SWITCH);
  if (at == std::wstring::npos) return std::nullopt;
  const wchar_t* text = command_line.c_str() + at + std::wcslen(IO_PIPES_SWITCH);
  wchar_t* end = nullptr;
  const unsigned long long commands = std::wcstoull(text, &end, 10);
  if (end == text || *end != L',') return std::nullopt;
  const wchar_t* second = end + 1;
  const unsigned long long replies = std::wcstoull(second, &end, 10);
  if (end == second || commands == 0 || replies == 0) return std::nullopt;
  return std::pair{static_cast<std::uintptr_t>(commands), static_cast<std::uintptr_t>(replies)};
}

// A copy of `process`'s handle `value` in this process, with the same access.
OwnedHandle copy_of(HANDLE process, std::uintptr_t value) {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(process, reinterpret_cast<HANDLE>(value), GetCurrentProcess(), &copy, 0,
                       FALSE, DUPLICATE_SAME_ACCESS)) {
    return OwnedHandle();
  }
  return OwnedHandle(copy);
}

// Copies of every handle `process` holds. Handle values are multiples of four, handed out
// lowest first, so the table is searched until as many as it holds have been found (where the
// system does not say how many, as under Wine, through the first several thousand values).
std::vector<OwnedHandle> copies_of_all(HANDLE process) {
  std::vector<OwnedHandle> copies;
  DWORD count = 0;
  if (!GetProcessHandleCount(process, &count) || count == 0) count = 4096;
  const std::uintptr_t last = 4 * (std::uintptr_t{count} * 4 + 1024);
  for (std::uintptr_t value = 4; value <= last && copies.size() < count; value += 4) {
    if (OwnedHandle copy = copy_of(process, value)) copies.push_back(std::move(copy));
  }
  return copies;
}

// The name a file or pipe handle was opened by ("\Win32Pipes.00001234.00000005").
std::wstring name_of(HANDLE handle) {
  alignas(FILE_NAME_INFO) unsigned char buffer[sizeof(FILE_NAME_INFO) + 1024 * sizeof(wchar_t)];
  if (!GetFileInformationByHandleEx(handle, FileNameInfo, buffer, sizeof buffer)) return {};
  const auto* info = reinterpret_cast<const FILE_NAME_INFO*>(buffer);
  return std::wstring(info->FileName, info->FileNameLength / sizeof(wchar_t));
}

// What a handle may do, as the object manager granted it (no I/O on the file).
ACCESS_MASK granted_access(HANDLE handle) {
  PUBLIC_OBJECT_BASIC_INFORMATION info{};
  ULONG length = 0;
  if (NtQueryObject(handle, ObjectBasicInformation, &info, sizeof info, &length) < 0) return 0;
  return info.GrantedAccess;
}

bool is_pipe(HANDLE handle) { return GetFileType(handle) == FILE_TYPE_PIPE; }
bool reads_only(ACCESS_MASK access) {
  return (access & FILE_READ_DATA) != 0 && (access & FILE_WRITE_DATA) == 0;
}
bool writes_only(ACCESS_MASK access) {
  return (access & FILE_WRITE_DATA) != 0 && (access & FILE_READ_DATA) == 0;
}

// The console host Windows starts beside a console program such as chromedriver.
bool is_console_host(pid_t pid) {
  const OwnedHandle process(
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!process) return false;
  wchar_t image[MAX_PATH];
  DWORD length = MAX_PATH;
  if (!QueryFullProcessImageNameW(process.get(), 0, image, &length)) return false;
  const std::wstring name = fs::path(std::wstring(image, length)).filename().native();
  return CompareStringOrdinal(name.c_str(), -1, L"conhost.exe", -1, TRUE) == CSTR_EQUAL;
}

DWORD WINAPI drain_until_closed(void* from_browser) {
  char buffer[65536];
  DWORD read = 0;
  while (ReadFile(static_cast<HANDLE>(from_browser), buffer, sizeof buffer, &read, nullptr)) {
  }
  return 0;  // the browser has closed its end, or the read was cancelled
}

}  // namespace

fs::path installed_chromedriver() {
  // A chromedriver.exe put beside Velmora's own program.
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  return first_program_file({fs::path(self).parent_path() / "chromedriver.exe"});
}

fs::path installed_chromium() {
  std::vector<fs::path> candidates = under_program_folders("Google/Chrome/Application/chrome.exe");
  for (fs::path& p : under_program_folders("Chromium/Application/chrome.exe")) {
    candidates.push_back(std::move(p));
  }
  return first_program_file(candidates);
}

std::vector<std::string> chromium_names() { return {"chrome", "chromium"}; }

std::vector<pid_t> driver_children(pid_t driver, bool with_exited) {
  std::vector<pid_t> children;
  for (const pid_t child : child_processes(driver, with_exited)) {
    if (!is_console_host(child)) children.push_back(child);
  }
  return children;
}

std::vector<std::pair<std::string, std::string>> temp_folder_environment(const fs::path& folder) {
  return {{"TMP", path_text(folder)}, {"TEMP", path_text(folder)}};
}

struct BrowserPipe::State {
  OwnedHandle to_browser;
  OwnedHandle from_browser;
  OwnedHandle drain;
  std::optional<pid_t> browser;
};

BrowserPipe::BrowserPipe() : state_(std::make_unique<State>()) {}
BrowserPipe::~BrowserPipe() { close(); }

bool BrowserPipe::take_over(Process& driver) {
  State& s = *state_;
  // chromedriver starts one browser per session, as its own child; a console host may run
  // beside it. The browser is the child that was given the pipes.
  OwnedHandle browser;
  std::optional<std::pair<std::uintptr_t, std::uintptr_t>> values;
  pid_t browser_pid = -1;
  for (const pid_t child : driver_children(driver.pid())) {
    OwnedHandle process(
        OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_DUP_HANDLE | SYNCHRONIZE,
                    FALSE, static_cast<DWORD>(child)));
    if (!process) continue;
    const auto given = io_pipe_values(command_line_of(process.get()));
    if (!given) continue;
    if (browser) return false;  // two browsers: which one is ours cannot be told
    browser = std::move(process);
    values = given;
    browser_pid = child;
  }
  if (!browser) return false;
  // The browser's reply handle has no read pending, and chromedriver still reads the pipe, so
  // the browser's writes do not hold it for long: its name can be asked.
  const OwnedHandle browser_replies = copy_of(browser.get(), values->second);
  if (!browser_replies || !is_pipe(browser_replies.get())) return false;
  const std::wstring replies_name = name_of(browser_replies.get());
  if (replies_name.empty()) return false;

  const OwnedHandle driver_process(
      OpenProcess(PROCESS_DUP_HANDLE | SYNCHRONIZE, FALSE, static_cast<DWORD>(driver.pid())));
  if (!driver_process) return false;
  std::vector<OwnedHandle> copies = copies_of_all(driver_process.get());
  // The driver alone: the browser is in the same job and must stay.
  driver.kill();
  if (!driver.wait_for(DRIVER_STOP_GRACE)) return false;

  OwnedHandle from_browser;
  OwnedHandle to_browser;
  int write_ends = 0;
  for (OwnedHandle& copy : copies) {
    if (!is_pipe(copy.get())) continue;
    const ACCESS_MASK access = granted_access(copy.get());
    if (reads_only(access) && name_of(copy.get()) == replies_name) {
      from_browser = std::move(copy);
    } else if (writes_only(access)) {
      ++write_ends;
      to_browser = std::move(copy);
    }
  }
  copies.clear();  // the driver's listening socket among them: closed now
  if (!from_browser || write_ends != 1) return false;
  HANDLE thread = CreateThread(nullptr, 0, drain_until_closed, from_browser.get(), 0, nullptr);
  if (thread == nullptr) return false;
  s.drain = OwnedHandle(thread);
  s.from_browser = std::move(from_browser);
  s.to_browser = std::move(to_browser);
  s.browser = browser_pid;
  return true;
}

bool BrowserPipe::taken() const noexcept { return state_->browser.has_value(); }

std::optional<pid_t> BrowserPipe::browser() const noexcept { return state_->browser; }

void BrowserPipe::close_to_browser() noexcept { state_->to_browser.reset(); }

void BrowserPipe::close() noexcept {
  State& s = *state_;
  close_to_browser();
  if (s.drain) {
    // The browser has gone (or been ended with its job) by now, and the read has returned;
    // if anything still holds the pipe open, the read is cancelled.
    if (WaitForSingleObject(s.drain.get(), 1000) != WAIT_OBJECT_0) {
      CancelSynchronousIo(s.drain.get());
      WaitForSingleObject(s.drain.get(), INFINITE);
    }
    s.drain.reset();
  }
  s.from_browser.reset();
}

bool session_browser_running(const fs::path&, Process& driver, const BrowserPipe& pipe) {
  // Handed over: the browser whose pipe was taken. Otherwise the driver's children: the
  // browser is chromedriver's own child.
  if (const auto browser = pipe.browser()) return process_alive(*browser);
  if (!driver.started()) return false;
  for (const pid_t child : driver_children(driver.pid())) {
    if (process_alive(child)) return true;
  }
  return false;
}

}  // namespace velmora::webdriver
