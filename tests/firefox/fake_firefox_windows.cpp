// A stand-in for firefox.exe that starts no browser, for the launcher's Windows half under Wine.
// As Firefox does on Windows, the program started is a launcher process: it starts the browser
// proper as its own child and, with -wait-for-browser, waits for it. The browser proper listens
// on a free loopback port, writes it into <profile>/MarionetteActivePort, greets as Marionette
// and answers WebDriver:NewSession, WebDriver:GetCurrentURL and Marionette:Quit; on Quit it
// writes a prefs.js (with a marionette preference a template must not keep) and exits.
//
// VELMORA_FAKE_FIREFOX changes what the browser proper does:
//   exit       prints a reason and exits at once
//   port=<n>   writes port n (held by someone else) instead of its own, then waits
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string utf8(const std::wstring& text) {
  const std::u8string u = fs::path(text).u8string();
  return std::string(u.begin(), u.end());
}

std::string scenario() {
  const wchar_t* value = _wgetenv(L"VELMORA_FAKE_FIREFOX");
  return value == nullptr ? std::string() : utf8(value);
}

// The launcher's part: the same program, again, as its child; its exit code is ours.
int run_launcher() {
  std::wstring command_line = GetCommandLineW();
  command_line += L" --browser-proper";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (!CreateProcessW(self, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &info)) {
    return 3;
  }
  CloseHandle(info.hThread);
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  return static_cast<int>(code);
}

void send_frame(SOCKET s, const json& message) {
  const std::string body = message.dump();
  const std::string bytes = std::to_string(body.size()) + ":" + body;
  ::send(s, bytes.data(), static_cast<int>(bytes.size()), 0);
}

// The next request, or null once the client has gone.
json read_frame(SOCKET s, std::string& buffer) {
  for (;;) {
    const auto colon = buffer.find(':');
    if (colon != std::string::npos) {
      const std::size_t length = std::stoul(buffer.substr(0, colon));
      if (buffer.size() >= colon + 1 + length) {
        json message = json::parse(buffer.substr(colon + 1, length), nullptr, false);
        buffer.erase(0, colon + 1 + length);
        return message;
      }
    }
    char chunk[4096];
    const int n = ::recv(s, chunk, sizeof chunk, 0);
    if (n <= 0) return nullptr;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

int run_browser(const fs::path& profile) {
  const std::string what = scenario();
  if (what == "exit") {
    std::printf("Error: the fake browser cannot start here\n");
    std::fflush(stdout);
    return 1;
  }
  WSADATA data{};
  WSAStartup(MAKEWORD(2, 2), &data);
  const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 4) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 4;
  }
  const fs::path port_file = profile / "MarionetteActivePort";
  if (what.rfind("port=", 0) == 0) {
    std::ofstream(port_file) << what.substr(5) << "\n";
    Sleep(INFINITE);  // ended by the launcher, as a browser that never served would be
  }
  std::ofstream(port_file) << ntohs(address.sin_port) << "\n";
  const SOCKET client = ::accept(listener, nullptr, nullptr);
  if (client == INVALID_SOCKET) return 5;
  send_frame(client, {{"applicationType", "gecko"}, {"marionetteProtocol", 3}});
  std::string buffer;
  for (;;) {
    const json request = read_frame(client, buffer);
    if (!request.is_array() || request.size() != 4) return 0;  // the client went away
    const std::string name = request[2].get<std::string>();
    json result = nullptr;
    if (name == "WebDriver:NewSession") {
      result = {{"sessionId", "fake-firefox"},
                {"capabilities",
                 {{"browserName", "firefox"},
                  {"moz:processID", GetCurrentProcessId()},
                  {"moz:profile", utf8(profile.native())}}}};
    } else if (name == "WebDriver:GetCurrentURL") {
      result = {{"value", "about:blank"}};
    } else if (name == "Marionette:Quit") {
      send_frame(client, json::array({1, request[1], nullptr, {{"cause", "shutdown"}}}));
      ::closesocket(client);
      std::error_code ec;
      fs::remove(port_file, ec);
      std::ofstream(profile / "prefs.js") << "// written by the fake browser\n"
                                          << "user_pref(\"fake.first_start\", true);\n"
                                          << "user_pref(\"marionette.port\", 0);\n";
      return 0;
    }
    send_frame(client, json::array({1, request[1], nullptr, result}));
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  fs::path profile;
  bool browser_proper = false;
  for (int i = 1; i < argc; ++i) {
    if (std::wcscmp(argv[i], L"-profile") == 0 && i + 1 < argc) profile = argv[++i];
    if (std::wcscmp(argv[i], L"--browser-proper") == 0) browser_proper = true;
  }
  if (profile.empty()) return 2;
  return browser_proper ? run_browser(profile) : run_launcher();
}
