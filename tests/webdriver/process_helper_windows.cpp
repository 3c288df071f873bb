// A child for the Windows process tests. Its arguments come through the C runtime's own
// parser (wmain), as a driver's or a browser's would.
//   echo-args A B ...       each argument on a line of its own, UTF-8
//   env NAME                the variable's value, UTF-8
//   exit N                  exits with N
//   sleep                   waits forever
//   spawn-and-sleep FILE    starts "sleep" through Process, writes its pid to FILE, waits forever
//   inherited-pipe R P      what arrives on inherited pipe handle R until it closes, then
//                           "probe: inherited" when handle value P is the test's marked pipe,
//                           else "probe: absent"
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <string>

#include "webdriver/path_text.h"
#include "webdriver/process.h"

namespace {

std::string utf8(const wchar_t* text) {
  return velmora::webdriver::path_text(std::filesystem::path(text));
}

void print(const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
            nullptr);
}

HANDLE handle_from(const wchar_t* text) {
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(text, nullptr, 10)));
}

// True when `h` is a pipe of the test's holding its marker; a valid value of this process's
// own would be some other object.
bool holds_probe(HANDLE h) {
  static constexpr char MARKER[] = "velmora-probe";
  char buffer[sizeof MARKER] = {};
  DWORD read = 0;
  return GetFileType(h) == FILE_TYPE_PIPE &&
         PeekNamedPipe(h, buffer, sizeof MARKER - 1, &read, nullptr, nullptr) &&
         std::string(buffer, read) == MARKER;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  const std::wstring command = argv[1];
  if (command == L"echo-args") {
    for (int i = 2; i < argc; ++i) print(utf8(argv[i]) + "\n");
    return 0;
  }
  if (command == L"env" && argc == 3) {
    const wchar_t* value = _wgetenv(argv[2]);
    if (value == nullptr) return 3;
    print(utf8(value));
    return 0;
  }
  if (command == L"exit" && argc == 3) return _wtoi(argv[2]);
  if (command == L"sleep") {
    Sleep(INFINITE);
    return 0;
  }
  if (command == L"inherited-pipe" && argc == 4) {
    std::string received;
    char buffer[256];
    DWORD n = 0;
    while (ReadFile(handle_from(argv[2]), buffer, sizeof buffer, &n, nullptr)) {
      received.append(buffer, n);
    }
    print(received + "\n");
    print(holds_probe(handle_from(argv[3])) ? "probe: inherited\n" : "probe: absent\n");
    return 0;
  }
  if (command == L"spawn-and-sleep" && argc == 3) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    velmora::webdriver::ProcessOptions options;
    options.executable = self;
    options.arguments = {"sleep"};
    velmora::webdriver::Process child(options);
    std::ofstream(std::filesystem::path(argv[2])) << child.pid() << "\n";
    Sleep(INFINITE);
    return 0;
  }
  return 2;
}
