// The Windows half of process.h.
#include "webdriver/process.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "webdriver/path_text.h"
#include "webdriver/windows_handle.h"

namespace velmora::webdriver {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void throw_last_error(const char* what) {
  throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

std::wstring widen(const std::string& utf8) { return path_from_text(utf8).native(); }

// Windows compares environment names without regard to case, and wants the block sorted.
struct NameOrder {
  bool operator()(const std::wstring& a, const std::wstring& b) const {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
  }
};

// This process's environment with `additions` added or replaced, as a CreateProcessW block.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& additions) {
  std::map<std::wstring, std::wstring, NameOrder> env;
  if (wchar_t* strings = GetEnvironmentStringsW(); strings != nullptr) {
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      const std::wstring text = entry;
      // Names of the per-drive current folders begin with '=' ("=C:=C:\\work").
      const auto eq = text.find(L'=', 1);
      if (eq == std::wstring::npos) continue;
      env[text.substr(0, eq)] = text.substr(eq + 1);
    }
    FreeEnvironmentStringsW(strings);
  }
  for (const auto& [name, value] : additions) env[widen(name)] = widen(value);
  std::wstring block;
  for (const auto& [name, value] : env) {
    block += name;
    block += L'=';
    block += value;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

// Not inheritable: it becomes so only while its own child is started (InheritedHandles).
HANDLE child_file(const wchar_t* path, DWORD access, DWORD disposition) {
  const HANDLE h = CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw_last_error("CreateFileW");
  return h;
}

// Children are started one at a time: the handles one child is given are inheritable only
// while it starts, so that no other start of ours, and no system without a working handle
// list, can pass them to another child.
std::mutex& start_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Makes `handles` inheritable for its lifetime, then puts back what each was. Held under
// start_mutex().
class InheritedHandles {
 public:
  explicit InheritedHandles(const std::vector<HANDLE>& handles) {
    for (const HANDLE h : handles) {
      DWORD flags = 0;
      if (!GetHandleInformation(h, &flags)) throw_last_error("GetHandleInformation");
      if ((flags & HANDLE_FLAG_INHERIT) != 0) continue;
      if (!SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        throw_last_error("SetHandleInformation");
      }
      changed_.push_back(h);
    }
  }
  ~InheritedHandles() {
    for (const HANDLE h : changed_) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;

 private:
  std::vector<HANDLE> changed_;
};

// A job whose processes the system ends when its last handle closes: when this program ends,
// however it ends, nothing it started lives on.
HANDLE new_kill_on_close_job() {
  OwnedHandle job(CreateJobObjectW(nullptr, nullptr));
  if (job.get() == nullptr) throw_last_error("CreateJobObjectW");
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                               sizeof limits)) {
    throw_last_error("SetInformationJobObject");
  }
  return job.release();
}

// Owns the attribute list that limits what the child inherits.
struct AttributeList {
  std::vector<unsigned char> storage;
  LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
  explicit AttributeList(DWORD count) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, count, 0, &size);
    storage.resize(size);
    list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(list, count, 0, &size)) {
      throw_last_error("InitializeProcThreadAttributeList");
    }
  }
  ~AttributeList() { DeleteProcThreadAttributeList(list); }
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;
};

bool has_separator(const std::string& name) {
  return name.find_first_of("/\\") != std::string::npos;
}

bool is_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

// A program file as CreateProcessW starts it without a shell. Batch files (.bat, .cmd) are
// left out on purpose: they would run through cmd.exe, which reads the command line again.
std::optional<std::filesystem::path> program_file(const std::filesystem::path& candidate) {
  if (candidate.has_extension()) {
    const std::wstring extension = candidate.extension().native();
    const bool program =
        CompareStringOrdinal(extension.c_str(), -1, L".exe", -1, TRUE) == CSTR_EQUAL ||
        CompareStringOrdinal(extension.c_str(), -1, L".com", -1, TRUE) == CSTR_EQUAL;
    if (program && is_file(candidate)) return candidate;
    return std::nullopt;
  }
  for (const wchar_t* extension : {L".exe", L".com"}) {
    std::filesystem::path with = candidate;
    with += extension;
    if (is_file(with)) return with;
  }
  return std::nullopt;
}

// A wait's length for the Windows API, which takes INFINITE for "forever".
DWORD wait_milliseconds(std::chrono::milliseconds timeout) {
  return static_cast<DWORD>(std::clamp<long long>(timeout.count(), 0, INFINITE - 1));
}

// Opens `pid` with `access`; null when it is gone or not ours to open.
HANDLE open_process(pid_t pid, DWORD access) {
  if (pid <= 0) return nullptr;
  return OpenProcess(access, FALSE, static_cast<DWORD>(pid));
}

}  // namespace

Process::Process(const ProcessOptions& options) {
  if (options.executable.empty()) {
    throw std::system_error(ERROR_FILE_NOT_FOUND, std::system_category(), "no executable");
  }
  std::filesystem::path executable = options.executable;
  const std::string name = path_text(executable);
  const auto found = find_executable(name);
  if (!found) throw std::system_error(ERROR_FILE_NOT_FOUND, std::system_category(), name);
  executable = std::filesystem::absolute(*found);

  std::vector<std::string> argv;
  argv.push_back(path_text(executable));
  argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
  std::wstring command_line = widen(windows_command_line(argv));
  std::wstring environment = environment_block(options.environment);

  OwnedHandle input(child_file(L"NUL", GENERIC_READ, OPEN_EXISTING));
  OwnedHandle output(
      options.output_file.empty()
          ? child_file(L"NUL", GENERIC_WRITE, OPEN_EXISTING)
          : child_file(options.output_file.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS));

  // Only the standard handles and those the caller names reach the child: sockets, pipes to
  // other browsers and whatever else this program holds open must not leak into a child that
  // may outlive them. The list holds each handle once, as the system requires.
  std::vector<HANDLE> inherited = {input.get(), output.get()};
  for (const long long value : options.inherited) {
    const auto h = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(value));
    if (h == nullptr || h == INVALID_HANDLE_VALUE) {
      throw std::system_error(ERROR_INVALID_HANDLE, std::system_category(), "inherited handle");
    }
    if (std::find(inherited.begin(), inherited.end(), h) == inherited.end()) {
      inherited.push_back(h);
    }
  }
  AttributeList attributes(1);
  if (!UpdateProcThreadAttribute(attributes.list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                 inherited.data(), inherited.size() * sizeof(HANDLE), nullptr,
                                 nullptr)) {
    throw_last_error("UpdateProcThreadAttribute");
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = output.get();
  startup.StartupInfo.hStdError = output.get();
  startup.lpAttributeList = attributes.list;

  OwnedHandle job(new_kill_on_close_job());
  // Suspended until it is in its job, so that nothing it starts can escape the job.
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT |
                CREATE_NO_WINDOW;
  if (options.own_process_group) flags |= CREATE_NEW_PROCESS_GROUP;
  PROCESS_INFORMATION info{};
  const std::wstring folder = options.working_directory.native();
  {
    std::lock_guard lock(start_mutex());
    const InheritedHandles inheritable(inherited);
    if (!CreateProcessW(executable.c_str(), command_line.data(), nullptr, nullptr,
                        inherited.empty() ? FALSE : TRUE, flags, environment.data(),
                        folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &info)) {
      throw_last_error("CreateProcessW");
    }
  }
  OwnedHandle process(info.hProcess);
  OwnedHandle thread(info.hThread);
  if (!AssignProcessToJobObject(job.get(), process.get())) {
    const DWORD error = GetLastError();
    TerminateProcess(process.get(), 1);
    throw std::system_error(static_cast<int>(error), std::system_category(),
                            "AssignProcessToJobObject");
  }
  ResumeThread(thread.get());
  pid_ = static_cast<pid_t>(info.dwProcessId);
  own_group_ = options.own_process_group;
  handle_ = process.release();
  job_ = job.release();
}

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      own_group_(other.own_group_),
      exited_(other.exited_),
      status_(other.status_),
      handle_(std::exchange(other.handle_, nullptr)),
      job_(std::exchange(other.job_, nullptr)) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    if (started()) stop();
    if (handle_ != nullptr) CloseHandle(handle_);
    if (job_ != nullptr) CloseHandle(job_);
    pid_ = std::exchange(other.pid_, -1);
    own_group_ = other.own_group_;
    exited_ = other.exited_;
    status_ = other.status_;
    handle_ = std::exchange(other.handle_, nullptr);
    job_ = std::exchange(other.job_, nullptr);
  }
  return *this;
}

Process::~Process() {
  if (started()) stop();
  if (handle_ != nullptr) CloseHandle(handle_);
  // The last handle of the job: whatever of it still runs ends now.
  if (job_ != nullptr) CloseHandle(job_);
}

void Process::reap(int status) noexcept {
  exited_ = true;
  status_ = status;
}

bool Process::is_running() noexcept {
  return started() && !wait_for(std::chrono::milliseconds(0)).has_value();
}

std::optional<int> Process::wait_for(std::chrono::milliseconds timeout) noexcept {
  if (!started() || handle_ == nullptr) return std::nullopt;
  if (!exited_) {
    const auto ms = wait_milliseconds(timeout);
    if (WaitForSingleObject(handle_, ms) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(handle_, &code);
    reap(static_cast<int>(code));
  }
  return status_;
}

std::optional<int> Process::exit_code() const noexcept {
  if (!exited_) return std::nullopt;
  return status_;
}

void Process::terminate() noexcept {
  if (!started() || exited_) return;
  // A browser closes its windows as a person would; a console program (a driver) has none.
  struct Search {
    DWORD pid;
    bool found;
  } search{static_cast<DWORD>(pid_), false};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == s->pid && IsWindowVisible(window)) {
          PostMessageW(window, WM_CLOSE, 0, 0);
          s->found = true;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  if (!search.found) TerminateProcess(handle_, 1);
}

void Process::kill() noexcept {
  if (started() && !exited_) TerminateProcess(handle_, 1);
}

void Process::kill_group() noexcept {
  // The job outlives the child while others of it remain, so this works after it exited.
  if (started() && own_group_ && job_ != nullptr) TerminateJobObject(job_, 1);
}

bool Process::in_group(pid_t pid) const noexcept {
  if (!started() || job_ == nullptr) return false;
  if (pid == pid_) return true;
  OwnedHandle process(open_process(pid, PROCESS_QUERY_LIMITED_INFORMATION));
  BOOL inside = FALSE;
  return process.get() != nullptr && IsProcessInJob(process.get(), job_, &inside) && inside;
}

std::optional<std::filesystem::path> find_executable(const std::string& name) {
  if (name.empty()) return std::nullopt;
  const std::filesystem::path given = path_from_text(name);
  if (has_separator(name) || given.is_absolute()) return program_file(given);
  const wchar_t* path = _wgetenv(L"PATH");
  if (path == nullptr) return std::nullopt;
  const std::wstring dirs = path;
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(L';', start), dirs.size());
    std::wstring dir = dirs.substr(start, end - start);
    start = end + 1;
    // PATH entries may be quoted when they hold a ';'.
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') {
      dir = dir.substr(1, dir.size() - 2);
    }
    if (dir.empty()) continue;
    if (auto found = program_file(std::filesystem::path(dir) / given)) return found;
  }
  return std::nullopt;
}

pid_t current_process_id() noexcept { return static_cast<pid_t>(GetCurrentProcessId()); }

bool process_alive(pid_t pid) noexcept {
  const HANDLE h = open_process(pid, SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION);
  if (h == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  const bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return alive;
}

std::vector<pid_t> child_processes(pid_t parent, bool) {
  std::vector<pid_t> found;
  OwnedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (snapshot.get() == nullptr) return found;
  // A recorded parent id may be a reused one: a child is only one if it started later.
  const auto parent_start = process_start_ticks(parent);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ParentProcessID != static_cast<DWORD>(parent)) continue;
    const auto pid = static_cast<pid_t>(entry.th32ProcessID);
    const auto start = process_start_ticks(pid);
    if (parent_start && start && *start < *parent_start) continue;
    found.push_back(pid);
  }
  return found;
}

bool kill_and_wait(pid_t pid, std::chrono::milliseconds timeout) noexcept {
  const HANDLE h = open_process(pid, PROCESS_TERMINATE | SYNCHRONIZE);
  if (h == nullptr) return !process_alive(pid);
  TerminateProcess(h, 1);
  const auto ms = wait_milliseconds(timeout);
  const bool gone = WaitForSingleObject(h, ms) == WAIT_OBJECT_0;
  CloseHandle(h);
  return gone;
}

std::optional<unsigned long long> process_start_ticks(pid_t pid) {
  OwnedHandle h(open_process(pid, PROCESS_QUERY_LIMITED_INFORMATION));
  if (h.get() == nullptr) return std::nullopt;
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(h.get(), &created, &exited, &kernel, &user)) return std::nullopt;
  return (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

int free_loopback_port() {
  WSADATA data{};
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw_last_error("WSAStartup");
  struct Cleanup {
    ~Cleanup() { WSACleanup(); }
  } cleanup;
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    throw std::system_error(WSAGetLastError(), std::system_category(), "socket");
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  int len = sizeof(addr);
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const int err = WSAGetLastError();
    ::closesocket(s);
    throw std::system_error(err, std::system_category(), "bind 127.0.0.1:0");
  }
  ::closesocket(s);
  return ntohs(addr.sin_port);
}

}  // namespace velmora::webdriver
