// The Windows halves of the launchers' processes and folders, against real child processes
// (run under Wine by the cross build).
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <thread>

#include "webdriver/errors.h"
#include "webdriver/local_listener.h"
#include "webdriver/path_text.h"
#include "webdriver/process.h"
#include "webdriver/session_folder.h"

namespace velmora::webdriver {
namespace {
namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Upper bounds only: every wait ends as soon as what it waits for has happened.
constexpr seconds PATIENCE{20};

fs::path helper() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(self).parent_path() / "process_helper.exe";
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

class WindowsProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = make_private_folder(fs::temp_directory_path(), "velmora-process-test-", "no folder");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Runs the helper to its end and returns what it printed.
  std::string run_helper(const std::vector<std::string>& arguments,
                         std::vector<std::pair<std::string, std::string>> environment = {}) {
    ProcessOptions o;
    o.executable = helper();
    o.arguments = arguments;
    o.environment = std::move(environment);
    o.output_file = dir / "out.txt";
    std::error_code ec;
    fs::remove(o.output_file, ec);
    Process p(o);
    EXPECT_TRUE(p.wait_for(PATIENCE).has_value());
    EXPECT_EQ(p.exit_code(), 0);
    return read_all(o.output_file);
  }

  fs::path dir;
};

TEST_F(WindowsProcess, ArgumentsArriveVerbatimThroughTheRuntimesParser) {
  const std::vector<std::string> arguments = {
      "echo-args",         "plain",
      "two words",         "",
      "say \"hi\"",        "C:\\dir\\",
      "C:\\my dir\\",      "a\\\\\"b",
      "%PATH% & | < > ^",  "--user-data-dir=C:\\Χρήστες\\Γιώργος\\προφίλ",
      "δήλωση θεωρίας.pdf"};
  std::string expected;
  for (std::size_t i = 1; i < arguments.size(); ++i) expected += arguments[i] + "\n";
  EXPECT_EQ(run_helper(arguments), expected);
}

TEST_F(WindowsProcess, EnvironmentIsAddedOrReplacedInUnicode) {
  EXPECT_EQ(run_helper({"env", "VELMORA_TEST_VALUE"}, {{"VELMORA_TEST_VALUE", "Καλημέρα=1"}}),
            "Καλημέρα=1");
  // Names are the same whatever their case: one variable, replaced.
  EXPECT_EQ(
      run_helper({"env", "VELMORA_BROWSER_ROOT"}, {{"velmora_browser_root", "C:\\Temp\\φάκελος"}}),
      "C:\\Temp\\φάκελος");
  // And the rest of this process's environment is passed on.
  EXPECT_FALSE(run_helper({"env", "PATH"}).empty());
}

TEST_F(WindowsProcess, ExitCodesAndOutputAppendedToAFile) {
  ProcessOptions o;
  o.executable = helper();
  o.output_file = dir / "αρχείο καταγραφής.log";
  o.arguments = {"echo-args", "first"};
  Process(o).wait_for(PATIENCE);
  o.arguments = {"echo-args", "second"};
  Process(o).wait_for(PATIENCE);
  EXPECT_EQ(read_all(o.output_file), "first\nsecond\n");

  o.arguments = {"exit", "7"};
  Process failing(o);
  ASSERT_TRUE(failing.wait_for(PATIENCE).has_value());
  EXPECT_EQ(failing.exit_code(), 7);
  EXPECT_FALSE(failing.is_running());

  o.executable = dir / "no-such-program.exe";
  EXPECT_THROW(Process{o}, std::system_error);
}

std::string handle_text(HANDLE h) { return std::to_string(reinterpret_cast<std::uintptr_t>(h)); }

bool inheritable(HANDLE h) {
  DWORD flags = 0;
  return GetHandleInformation(h, &flags) && (flags & HANDLE_FLAG_INHERIT) != 0;
}

// Exactly the handles named reach the child, at their own values, and are not left
// inheritable; another handle that is inheritable while the child starts (a start elsewhere
// in this program) does not reach it.
TEST_F(WindowsProcess, OnlyTheNamedHandlesReachTheChild) {
  HANDLE given = nullptr, given_write = nullptr, probe = nullptr, probe_write = nullptr;
  ASSERT_TRUE(CreatePipe(&given, &given_write, nullptr, 0));
  ASSERT_TRUE(CreatePipe(&probe, &probe_write, nullptr, 0));
  const std::string text = "διά του σωλήνα";
  DWORD written = 0;
  WriteFile(given_write, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(given_write);  // the child reads to the end of the pipe
  WriteFile(probe_write, "velmora-probe", 13, &written, nullptr);
  SetHandleInformation(probe, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);

  ProcessOptions o;
  o.executable = helper();
  o.arguments = {"inherited-pipe", handle_text(given), handle_text(probe)};
  o.inherited = {reinterpret_cast<std::intptr_t>(given)};
  o.output_file = dir / "inherited.txt";
  Process child(o);
  ASSERT_TRUE(child.wait_for(PATIENCE).has_value());
  EXPECT_EQ(child.exit_code(), 0);
  EXPECT_EQ(read_all(o.output_file), "διά του σωλήνα\nprobe: absent\n");
  EXPECT_FALSE(inheritable(given));
  EXPECT_TRUE(inheritable(probe)) << "someone else's handle is left as it was";

  // A value that is no handle of this process is refused.
  o.inherited = {0x3ffffffc};
  EXPECT_THROW(Process{o}, std::system_error);
  CloseHandle(given);
  CloseHandle(probe);
  CloseHandle(probe_write);
}

// A child that started a grandchild, as a driver starts the browser.
struct Family {
  Process child;
  pid_t grandchild = -1;
};

Family start_family(const fs::path& dir) {
  const fs::path pid_file = dir / "grandchild.pid";
  ProcessOptions o;
  o.executable = helper();
  o.arguments = {"spawn-and-sleep", path_text(pid_file)};
  Family family{Process(o)};
  EXPECT_TRUE(eventually([&] {
    const std::string text = read_all(pid_file);
    if (text.find('\n') == std::string::npos) return false;
    family.grandchild = static_cast<pid_t>(std::stol(text));
    return true;
  }));
  EXPECT_TRUE(process_alive(family.grandchild));
  return family;
}

TEST_F(WindowsProcess, StopEndsTheChildAndEverythingItStarted) {
  Family family = start_family(dir);
  ASSERT_TRUE(family.child.is_running());
  // (On Windows a console program also gets a conhost.exe of its own among its children.)
  const std::vector<pid_t> children = child_processes(family.child.pid());
  EXPECT_NE(std::find(children.begin(), children.end(), family.grandchild), children.end());
  family.child.stop(milliseconds(200));
  EXPECT_FALSE(family.child.is_running());
  EXPECT_TRUE(eventually([&] { return !process_alive(family.grandchild); }));
}

TEST_F(WindowsProcess, NothingOutlivesAnOwnerThatDiesWithoutCleaningUp) {
  Family family = start_family(dir);
  // The child alone, ended as a crash would end it: its Process never runs its clean-up, but
  // the system closes its job handle and so ends the grandchild.
  family.child.kill();
  ASSERT_TRUE(family.child.wait_for(PATIENCE).has_value());
  EXPECT_TRUE(eventually([&] { return !process_alive(family.grandchild); }));
}

TEST_F(WindowsProcess, ProgramsAreFoundOnPathButNeverThroughAShell) {
  const auto cmd = find_executable("cmd");
  ASSERT_TRUE(cmd.has_value());
  EXPECT_EQ(path_text(cmd->filename()), "cmd.exe");
  EXPECT_EQ(find_executable(path_text(helper())), helper());

  std::ofstream(dir / "tool.bat") << "@echo off\r\n";
  std::ofstream(dir / "tool.cmd") << "@echo off\r\n";
  const std::wstring before = _wgetenv(L"PATH");
  _wputenv_s(L"PATH", (dir.native() + L";" + before).c_str());
  EXPECT_FALSE(find_executable("tool").has_value()) << "a batch file runs through cmd.exe";
  EXPECT_FALSE(find_executable("tool.bat").has_value());
  _wputenv_s(L"PATH", before.c_str());
  EXPECT_FALSE(find_executable("velmora-no-such-program").has_value());
}

TEST(WindowsProcessIds, StartTimesTellAReusedIdApart) {
  const auto self = static_cast<pid_t>(GetCurrentProcessId());
  EXPECT_TRUE(process_alive(self));
  const auto start = process_start_ticks(self);
  ASSERT_TRUE(start.has_value());
  EXPECT_EQ(process_start_ticks(self), start);
  EXPECT_FALSE(process_alive(-1));
  EXPECT_FALSE(process_start_ticks(-1).has_value());
  const int port = free_loopback_port();
  EXPECT_GT(port, 0);
  EXPECT_LT(port, 65536);
}

// Wine keeps no access lists on its folders (it answers with one made up from the Unix mode),
// and its TCP table names no owning process (0 for every socket).
bool under_wine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// A listening socket of this process on `address`, port chosen by the system.
class Listening {
 public:
  explicit Listening(const char* address) {
    WSADATA data{};
    WSAStartup(MAKEWORD(2, 2), &data);
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(address, "0", &hints, &found) != 0) return;
    socket_ = ::socket(found->ai_family, SOCK_STREAM, IPPROTO_TCP);
    if (socket_ != INVALID_SOCKET &&
        ::bind(socket_, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0 &&
        ::listen(socket_, 1) == 0) {
      sockaddr_storage bound{};
      int length = sizeof bound;
      ::getsockname(socket_, reinterpret_cast<sockaddr*>(&bound), &length);
      port_ =
          ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                           : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    }
    freeaddrinfo(found);
  }
  ~Listening() {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
    WSACleanup();
  }
  Listening(const Listening&) = delete;
  Listening& operator=(const Listening&) = delete;
  int port() const { return port_; }

 private:
  SOCKET socket_ = INVALID_SOCKET;
  int port_ = 0;
};

TEST_F(WindowsProcess, TheListenerOwnerIsTheProcessTheTcpTableNames) {
  ProcessOptions o;
  o.executable = helper();
  o.arguments = {"sleep"};
  Process other(o);
  const auto self = static_cast<pid_t>(GetCurrentProcessId());
  // Every address from which a connection to 127.0.0.1 would be answered.
  for (const char* address : {"127.0.0.1", "0.0.0.0", "::"}) {
    SCOPED_TRACE(address);
    Listening listening(address);
    if (std::string(address) == "::" && listening.port() == 0) continue;  // no IPv6 here
    ASSERT_GT(listening.port(), 0);
    EXPECT_NE(loopback_listener_owner(listening.port(), self), ListenerOwner::none);
    EXPECT_EQ(loopback_listener_owner(listening.port(), other.pid()), ListenerOwner::other);
    if (!under_wine()) {
      EXPECT_EQ(loopback_listener_owner(listening.port(), self), ListenerOwner::process);
    }
  }
  // ::1 takes no connection made to 127.0.0.1.
  Listening ipv6_loopback("::1");
  if (ipv6_loopback.port() != 0) {
    EXPECT_EQ(loopback_listener_owner(ipv6_loopback.port(), other.pid()), ListenerOwner::none);
  }
  EXPECT_EQ(loopback_listener_owner(free_loopback_port(), self), ListenerOwner::none);
  if (under_wine()) GTEST_SKIP() << "Wine's TCP table names no owner: only 'other' can be seen";
}

// The SID of this process's user, as text.
std::wstring current_user_sid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  CloseHandle(token);
  wchar_t* sid = nullptr;
  ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid);
  std::wstring text = sid;
  LocalFree(sid);
  return text;
}

TEST(SessionFolderOnWindows, OnlyTheCurrentUserMayOpenIt) {
  // What the folder is made with: one entry, for this user, protected from inheritance.
  const std::wstring descriptor = private_folder_descriptor();
  EXPECT_EQ(descriptor, L"D:P(A;OICI;FA;;;" + current_user_sid() + L")");

  const fs::path parent = make_private_folder(fs::temp_directory_path(), "velmora-acl-", "x");
  const fs::path root = make_session_folder(parent, "velmora-chrome-", {"tmp", "udd"}, "x");
  EXPECT_TRUE(path_text(root.filename()).starts_with("velmora-chrome-"));
  EXPECT_TRUE(fs::is_directory(root / "udd"));

  // What the file system kept.
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR kept = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(root.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, &dacl, nullptr, &kept),
            ERROR_SUCCESS);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(kept, &control, &revision);
  std::vector<std::wstring> trustees;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    wchar_t* sid = nullptr;
    if (GetAce(dacl, i, &ace) &&
        static_cast<ACE_HEADER*>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE &&
        ConvertSidToStringSidW(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, &sid)) {
      trustees.push_back(sid);
      LocalFree(sid);
    } else {
      trustees.push_back(L"?");
    }
  }
  LocalFree(kept);
  fs::remove_all(parent);
  if (under_wine()) GTEST_SKIP() << "Wine keeps no access list on a folder";
  EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "nothing inherited from the parent folder";
  ASSERT_NE(dacl, nullptr) << "a null access list would let everyone in";
  EXPECT_EQ(trustees, std::vector<std::wstring>{current_user_sid()});
}

TEST(SessionFolderOnWindows, SweepRemovesOnlyTheFoldersOfADeadOwner) {
  const fs::path parent = make_private_folder(fs::temp_directory_path(), "velmora-sweep-", "x");
  const fs::path ours = make_session_folder(parent, "velmora-chrome-", {"udd"}, "x");
  // A folder whose owner has exited: a real process that has ended, so its id is free.
  ProcessOptions o;
  o.executable = helper();
  o.arguments = {"exit", "0"};
  Process gone(o);
  ASSERT_TRUE(gone.wait_for(PATIENCE).has_value());
  const fs::path abandoned = parent / "velmora-chrome-abandoned";
  fs::create_directories(abandoned / "udd" / "Default");
  std::ofstream(abandoned / "owner") << gone.pid() << " 12345\n";
  std::ofstream(abandoned / "udd" / "Default" / "Cookies") << "x";
  // Same prefix family, another launcher: not this sweep's business.
  const fs::path other = parent / "velmora-firefox-abandoned";
  fs::create_directories(other);
  std::ofstream(other / "owner") << gone.pid() << " 12345\n";

  sweep_abandoned_folders(parent, "velmora-chrome-");
  EXPECT_FALSE(fs::exists(abandoned));
  EXPECT_TRUE(fs::exists(ours / "udd"));
  EXPECT_TRUE(fs::exists(other));
  end_session_folder(ours);
  EXPECT_FALSE(fs::exists(ours));
  fs::remove_all(parent);
}

TEST(SessionFolderOnWindows, AFolderThatCannotBeMadeIsAGreekStartError) {
  try {
    make_private_folder(fs::temp_directory_path() / "velmora-no-such-parent" / "deeper", "p-",
                        "Δεν ήταν δυνατή η δημιουργία προσωρινού φακέλου για τον Chrome");
    ADD_FAILURE() << "made a folder under a missing parent";
  } catch (const BrowserStartError& error) {
    EXPECT_TRUE(
        std::string(error.what())
            .starts_with("Δεν ήταν δυνατή η δημιουργία προσωρινού φακέλου για τον Chrome ("));
  }
}

}  // namespace
}  // namespace velmora::webdriver
