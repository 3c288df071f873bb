// A stand-in for chromedriver's side of the browser's DevTools pipe on Windows, and for the
// browser on the other side, for the hand-over under Wine.
//   driver          makes the two pipes with CreatePipe, starts itself as "browser" with
//                   --remote-debugging-io-pipes=<commands>,<replies>, keeps its own ends with a
//                   read pending on the replies (as chromedriver's reader thread has), keeps an
//                   unrelated pipe besides, prints "ready" and waits
//   lonely-driver   prints "ready" and waits, with no browser
//   browser         writes an event every few milliseconds and exits once its commands pipe
//                   is closed
// clang-format off
#include <windows.h>
// clang-format on

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

void say_ready() {
  std::printf("ready\n");
  std::fflush(stdout);
}

DWORD WINAPI read_until_closed(void* pipe) {
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(static_cast<HANDLE>(pipe), buffer, sizeof buffer, &read, nullptr)) {
  }
  return 0;
}

DWORD WINAPI write_events(void* pipe) {
  static const char EVENT[] = "{\"method\":\"Target.event\",\"params\":{}}";
  DWORD written = 0;
  while (WriteFile(static_cast<HANDLE>(pipe), EVENT, sizeof EVENT, &written, nullptr)) Sleep(5);
  return 0;
}

int run_driver() {
  HANDLE child_read = nullptr, parent_write = nullptr, parent_read = nullptr, child_write = nullptr;
  if (!CreatePipe(&child_read, &parent_write, nullptr, 0) ||
      !CreatePipe(&parent_read, &child_write, nullptr, 0)) {
    return 3;
  }
  HANDLE unrelated_read = nullptr, unrelated_write = nullptr;
  CreatePipe(&unrelated_read, &unrelated_write, nullptr, 0);
  CloseHandle(unrelated_write);  // a read end of another pipe stays
  SetHandleInformation(child_read, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  SetHandleInformation(child_write, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);

  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command_line = L"\"" + std::wstring(self) + L"\" browser " +
                              L"--remote-debugging-io-pipes=" +
                              std::to_wstring(reinterpret_cast<UINT_PTR>(child_read)) + L"," +
                              std::to_wstring(reinterpret_cast<UINT_PTR>(child_write));
  // Only the two pipe ends reach the browser, as chromedriver passes them.
  HANDLE inherited[] = {child_read, child_write};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::string storage(size, '\0');
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  InitializeProcThreadAttributeList(attributes, 1, 0, &size);
  UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                            sizeof inherited, nullptr, nullptr);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(self, command_line.data(), nullptr, nullptr, TRUE,
                      EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW, nullptr, nullptr,
                      &startup.StartupInfo, &info)) {
    return 4;
  }
  DeleteProcThreadAttributeList(attributes);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  CloseHandle(child_read);
  CloseHandle(child_write);
  CreateThread(nullptr, 0, read_until_closed, parent_read, 0, nullptr);
  say_ready();
  Sleep(INFINITE);
  return 0;
}

int run_browser(const wchar_t* pipes) {
  wchar_t* end = nullptr;
  const auto commands = static_cast<UINT_PTR>(std::wcstoull(pipes, &end, 10));
  const auto replies = static_cast<UINT_PTR>(std::wcstoull(end + 1, nullptr, 10));
  CreateThread(nullptr, 0, write_events, reinterpret_cast<HANDLE>(replies), 0, nullptr);
  read_until_closed(reinterpret_cast<HANDLE>(commands));
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  const std::wstring mode = argv[1];
  if (mode == L"driver") return run_driver();
  if (mode == L"lonely-driver") {
    say_ready();
    Sleep(INFINITE);
    return 0;
  }
  constexpr const wchar_t* SWITCH = L"--remote-debugging-io-pipes=";
  if (mode == L"browser" && argc == 3 && std::wcsncmp(argv[2], SWITCH, std::wcslen(SWITCH)) == 0) {
    return run_browser(argv[2] + std::wcslen(SWITCH));
  }
  return 2;
}
