// A stand-in for Chromium on Windows, started by the Chrome launcher as it would start the
// browser: it finds its DevTools pipe in the two inherited handles --remote-debugging-io-pipes
// names (commands read from the first, replies and events written to the second) and speaks
// just enough of the protocol for a session to open, a script to run and the browser to close.
// Like Chromium, it exits when its command pipe closes.
//
// Switches of its own (the launcher passes a caller's other arguments through):
//   --fake-report=FILE        appends what it saw and did, a line each, for the test to read
//   --fake-mode=exit-at-once  exits before reading anything, with a line on its output
//   --fake-mode=ignore-close  answers Browser.close but stays until its command pipe closes
//   --fake-probe-handle=N     reports whether handle value N, a pipe holding a marker in the
//                             test, reached it ("probe: inherited") or not ("probe: absent")
// clang-format off
#include <windows.h>
// clang-format on

#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

constexpr char PROBE_MARKER[] = "velmora-probe";

std::filesystem::path report_file;

void report(const std::string& line) {
  if (report_file.empty()) return;
  std::ofstream(report_file, std::ios::app | std::ios::binary) << line << "\n";
}

[[noreturn]] void finish(int code) {
  report("exit");
  ExitProcess(static_cast<UINT>(code));
}

std::optional<std::wstring> switch_value(int argc, wchar_t** argv, const std::wstring& name) {
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg = argv[i];
    if (arg.rfind(name, 0) == 0) return arg.substr(name.size());
  }
  return std::nullopt;
}

bool has_switch(int argc, wchar_t** argv, const std::wstring& name) {
  for (int i = 1; i < argc; ++i) {
    if (name == argv[i]) return true;
  }
  return false;
}

HANDLE handle_from(const std::wstring& text) {
  return reinterpret_cast<HANDLE>(
      static_cast<std::uintptr_t>(std::wcstoull(text.c_str(), nullptr, 10)));
}

std::string utf8(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

bool is_pipe(HANDLE h) {
  DWORD flags = 0;
  return GetHandleInformation(h, &flags) && GetFileType(h) == FILE_TYPE_PIPE;
}

// True when `h` is the test's marked pipe: a valid handle value of this process's own would be
// some other object, or a pipe without the marker.
bool holds_probe(HANDLE h) {
  if (!is_pipe(h)) return false;
  char buffer[sizeof PROBE_MARKER] = {};
  DWORD read = 0;
  return PeekNamedPipe(h, buffer, sizeof PROBE_MARKER - 1, &read, nullptr, nullptr) &&
         read == sizeof PROBE_MARKER - 1 && std::string(buffer, read) == PROBE_MARKER;
}

// Pipes this process holds besides its two DevTools ends.
int other_pipes(HANDLE commands, HANDLE replies) {
  int count = 0;
  for (std::uintptr_t value = 4; value < 4 * 16384; value += 4) {
    const auto h = reinterpret_cast<HANDLE>(value);
    if (h != commands && h != replies && is_pipe(h)) ++count;
  }
  return count;
}

class Browser {
 public:
  Browser(HANDLE commands, HANDLE replies, bool ignore_close)
      : commands_(commands), replies_(replies), ignore_close_(ignore_close) {}

  [[noreturn]] void run() {
    std::string pending;
    char buffer[4096];
    for (;;) {
      DWORD n = 0;
      if (!ReadFile(commands_, buffer, sizeof buffer, &n, nullptr)) {
        report(GetLastError() == ERROR_BROKEN_PIPE ? "commands closed" : "commands failed");
        finish(0);
      }
      for (DWORD i = 0; i < n; ++i) {
        if (buffer[i] != '\0') {
          pending += buffer[i];
          continue;
        }
        handle(json::parse(pending, nullptr, false));
        pending.clear();
      }
    }
  }

 private:
  void send(const json& message) {
    const std::string text = message.dump() + std::string(1, '\0');
    DWORD written = 0;
    if (!WriteFile(replies_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
      report("replies closed");
      finish(0);
    }
  }

  void handle(const json& command) {
    if (!command.is_object() || !command.contains("id")) {
      report("not a command");
      return;
    }
    const std::string method = command.value("method", std::string());
    const std::string session = command.value("sessionId", std::string());
    const json params = command.value("params", json::object());
    report("command: " + method);
    json reply = {{"id", command["id"]}};
    if (!session.empty()) reply["sessionId"] = session;
    json result = json::object();
    if (method == "Browser.getVersion") {
      result = {{"protocolVersion", "1.3"},
                {"product", "Chrome/140.0.0.0"},
                {"revision", "@0"},
                {"userAgent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/140.0.0.0"},
                {"jsVersion", "14.0"}};
    } else if (method == "Target.getTargets") {
      result = {{"targetInfos", json::array({{{"targetId", "PAGE-1"},
                                              {"type", "page"},
                                              {"title", "about:blank"},
                                              {"url", "about:blank"},
                                              {"attached", false},
                                              {"browserContextId", "CONTEXT-1"}}})}};
    } else if (method == "Target.attachToTarget") {
      result = {{"sessionId", "SESSION-1"}};
    } else if (method == "Page.getFrameTree") {
      result = {
          {"frameTree",
           {{"frame", {{"id", "FRAME-1"}, {"loaderId", "LOADER-1"}, {"url", "about:blank"}}}}}};
    } else if (method == "Runtime.enable") {
      // As Chromium does, the page's current document is announced before the reply.
      send({{"method", "Runtime.executionContextCreated"},
            {"sessionId", session},
            {"params",
             {{"context",
               {{"id", 1},
                {"origin", "://"},
                {"name", ""},
                {"uniqueId", "CONTEXT-UNIQUE-1"},
                {"auxData",
                 {{"isDefault", true}, {"type", "default"}, {"frameId", "FRAME-1"}}}}}}}});
    } else if (method == "Runtime.callFunctionOn") {
      // A script's call carries its key and its argument list: the first argument comes back.
      const json arguments = params.value("arguments", json::array());
      json value = nullptr;
      if (arguments.size() == 2 && arguments[1].value("value", json()).is_array() &&
          !arguments[1]["value"].empty()) {
        value = arguments[1]["value"][0];
      }
      result = {{"result", {{"type", "object"}, {"value", {{"ok", value}}}}}};
    } else if (method == "Page.enable" || method == "Page.setDownloadBehavior") {
    } else if (method == "Browser.close") {
      send({{"id", command["id"]}, {"result", json::object()}});
      if (!ignore_close_) finish(0);
      return;
    } else {
      reply["error"] = {{"code", -32601}, {"message", "'" + method + "' wasn't found"}};
      send(reply);
      return;
    }
    reply["result"] = result;
    send(reply);
  }

  HANDLE commands_;
  HANDLE replies_;
  bool ignore_close_;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (const auto file = switch_value(argc, argv, L"--fake-report=")) report_file = *file;
  report("started");
  const std::wstring mode = switch_value(argc, argv, L"--fake-mode=").value_or(L"");
  if (mode == L"exit-at-once") {
    const std::string line = "fake browser: told to exit at once\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()),
              &written, nullptr);
    finish(21);
  }
  const auto pipes = switch_value(argc, argv, L"--remote-debugging-io-pipes=");
  if (!has_switch(argc, argv, L"--remote-debugging-pipe") || !pipes ||
      pipes->find(L',') == std::wstring::npos) {
    report("no pipe switches");
    finish(2);
  }
  const HANDLE commands = handle_from(pipes->substr(0, pipes->find(L',')));
  const HANDLE replies = handle_from(pipes->substr(pipes->find(L',') + 1));
  report(is_pipe(commands) && is_pipe(replies) ? "pipes: ok" : "pipes: bad");
  if (const auto probe = switch_value(argc, argv, L"--fake-probe-handle=")) {
    report(holds_probe(handle_from(*probe)) ? "probe: inherited" : "probe: absent");
  }
  report("other pipes: " + std::to_string(other_pipes(commands, replies)));
  if (const wchar_t* tmp = _wgetenv(L"TMP"); tmp != nullptr) report("tmp: " + utf8(tmp));
  Browser(commands, replies, mode == L"ignore-close").run();
}
