#include "credentials/credential_store.h"

#include "credentials/private_folder.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velmora::credentials {
namespace fs = std::filesystem;

namespace {

#ifdef _WIN32

std::optional<fs::path> environment_path(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  if (value == nullptr || *value == L'\0') return std::nullopt;
  return fs::path(value);
}

fs::path data_folder() {
  if (auto appdata = environment_path(L"APPDATA")) return *appdata;
  if (auto profile = environment_path(L"USERPROFILE")) return *profile;
  return fs::path(L".");
}

#else

std::optional<fs::path> environment_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return fs::path(value);
}

fs::path home_folder() {
  if (auto home = environment_path("HOME")) return *home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return fs::path(found->pw_dir);
  }
  return fs::path(".");
}

fs::path data_folder() {
  if (auto appdata = environment_path("APPDATA")) return *appdata;
  // The XDG convention ignores a relative XDG_DATA_HOME.
  if (auto xdg = environment_path("XDG_DATA_HOME"); xdg && xdg->is_absolute()) return *xdg;
  return home_folder() / ".local" / "share";
}

#endif

[[noreturn]] void throw_write_failed(const std::error_code& code, const char* what) {
  throw CredentialStoreError(CredentialErrorKind::write_failed, MESSAGE_WRITE_FAILED,
                             std::make_exception_ptr(std::system_error(code, what)));
}

#ifdef _WIN32

std::error_code last_windows_error() {
  return std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

// The encrypted blob in a new file of a name nobody else chose, flushed to the disk: the
// rename must never publish a file whose bytes are still only in the cache.
fs::path write_temporary_twin(const fs::path& target, std::span<const std::uint8_t> bytes) {
  std::random_device random;
  HANDLE file = INVALID_HANDLE_VALUE;
  fs::path path;
  for (int attempt = 0; attempt < 16 && file == INVALID_HANDLE_VALUE; ++attempt) {
    wchar_t suffix[16];
    swprintf(suffix, 16, L".%08x", static_cast<unsigned>(random()));
    path = target.parent_path() / (fs::path(CREDENTIALS_TEMP_FILE_NAME).wstring() + suffix);
    // CREATE_NEW fails on any existing entry of that name, a link included.
    file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
      throw_write_failed(last_windows_error(), "create");
  }
  if (file == INVALID_HANDLE_VALUE) throw_write_failed(last_windows_error(), "create");
  DWORD written = 0;
  const bool ok =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
      written == bytes.size() && FlushFileBuffers(file);
  const std::error_code error = ok ? std::error_code() : last_windows_error();
  CloseHandle(file);
  if (!ok) {
    DeleteFileW(path.c_str());
    throw_write_failed(error, "write");
  }
  return path;
}

void replace_file(const fs::path& from, const fs::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    throw_write_failed(last_windows_error(), "rename");
  }
}

#else

std::error_code last_posix_error() { return std::error_code(errno, std::generic_category()); }

// The encrypted blob in a new file of a name nobody else chose, flushed to the disk: the
// rename must never publish a file whose bytes are still only in the page cache. mkostemp
// creates with O_EXCL, so no planted file or symbolic link of that name is ever opened, and
// with mode 0600 whatever the umask.
fs::path write_temporary_twin(const fs::path& target, std::span<const std::uint8_t> bytes) {
  std::string pattern = (target.parent_path() / CREDENTIALS_TEMP_FILE_NAME).string();
  pattern += ".XXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) throw_write_failed(last_posix_error(), "open");
  std::error_code error;
  std::size_t done = 0;
  while (!error && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = last_posix_error();
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  if (!error && ::fsync(fd) != 0) error = last_posix_error();
  if (::close(fd) != 0 && !error) error = last_posix_error();
  if (error) {
    ::unlink(pattern.c_str());
    throw_write_failed(error, "write");
  }
  return fs::path(pattern);
}

void replace_file(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) throw_write_failed(last_posix_error(), "rename");
  // Makes the rename itself durable; a failure here leaves a complete file either way.
  const int dir = ::open(to.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

#endif

void create_folder(const fs::path& folder) {
  std::error_code error;
#ifndef _WIN32
  fs::create_directories(folder.parent_path(), error);
  if (error) throw_write_failed(error, "create folder");
  // Made for the user alone from the start: a save killed between making the folder and
  // narrowing its mode would leave it open to everyone for good, as later saves find it made.
  if (::mkdir(folder.c_str(), 0700) == 0) {
    // Exactly 0700, whatever the umask took away.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
  } else if (errno != EEXIST) {
    throw_write_failed(last_posix_error(), "create folder");
  }
#else
  fs::create_directories(folder, error);
  if (error) throw_write_failed(error, "create folder");
#endif
}

// Refuses a folder that another user owns or may write into (the check looks at the folder
// itself, so a symbolic link in its place is refused too).
void check_private_folder(const fs::path& folder) {
  const std::string refusal = unfit_folder_message(folder, private_folder_fitness(folder));
  if (!refusal.empty()) throw CredentialStoreError(CredentialErrorKind::unsafe_folder, refusal);
}

[[noreturn]] void throw_damaged(std::exception_ptr cause = nullptr) {
  throw CredentialStoreError(CredentialErrorKind::damaged, MESSAGE_DAMAGED, std::move(cause));
}

std::vector<std::uint8_t> read_whole_file(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  if (error) throw_damaged(std::make_exception_ptr(std::system_error(error, "size")));
  if (size > MAX_CREDENTIALS_FILE_BYTES) throw_damaged();
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw_damaged(
        std::make_exception_ptr(std::system_error(errno, std::generic_category(), "open")));
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (in.bad()) throw_damaged();
  return bytes;
}

}  // namespace

fs::path credentials_path_from_environment() {
  return data_folder() / CREDENTIALS_FOLDER_NAME / CREDENTIALS_FILE_NAME;
}

const fs::path CREDENTIALS_PATH = credentials_path_from_environment();

CredentialStore::CredentialStore(fs::path path, std::shared_ptr<Protector> protector)
    : path_(std::move(path)), protector_(std::move(protector)) {}

void CredentialStore::save(std::string_view username, std::string_view password) {
  const SecretBytes record = encode_record(username, password);
  const KeyPolicy policy = has_saved() ? KeyPolicy::must_exist : KeyPolicy::may_create;
  const std::vector<std::uint8_t> blob = protector_->protect(record, policy);
  const fs::path folder = path_.parent_path();
  create_folder(folder);
  check_private_folder(folder);
  // Twins of saves that were cut short (and of earlier versions, which used the bare name)
  // are only garbage; removing one never follows a link. (A save of a second window at this
  // very moment then fails and is tried again, with the old file intact.)
  std::error_code ignored;
  for (fs::directory_iterator it(folder, ignored), end; !ignored && it != end;
       it.increment(ignored)) {
    if (it->path().filename().string().starts_with(CREDENTIALS_TEMP_FILE_NAME)) {
      std::error_code not_removed;
      fs::remove(it->path(), not_removed);
    }
  }
  const fs::path temporary = write_temporary_twin(path_, blob);
  try {
    replace_file(temporary, path_);
  } catch (const CredentialStoreError&) {
    fs::remove(temporary, ignored);
    throw;
  }
}

std::optional<Credentials> CredentialStore::load() {
  if (!has_saved()) return std::nullopt;
  check_private_folder(path_.parent_path());
  const std::vector<std::uint8_t> blob = read_whole_file(path_);
  const SecretBytes record = protector_->unprotect(blob);
  return decode_record(record);
}

void CredentialStore::remove() {
  std::error_code error;
  fs::remove(path_, error);
  if (error && error != std::errc::no_such_file_or_directory) {
    throw CredentialStoreError(CredentialErrorKind::delete_failed, MESSAGE_DELETE_FAILED,
                               std::make_exception_ptr(std::system_error(error, "remove")));
  }
}

bool CredentialStore::has_saved() const {
  std::error_code ignored;
  return fs::is_regular_file(path_, ignored);
}

CredentialStore& default_credential_store() {
  static CredentialStore store(CREDENTIALS_PATH, make_platform_protector());
  return store;
}

void save_credentials(std::string_view username, std::string_view password) {
  default_credential_store().save(username, password);
}

std::optional<Credentials> load_credentials() { return default_credential_store().load(); }

void delete_credentials() { default_credential_store().remove(); }

bool has_saved_credentials() { return default_credential_store().has_saved(); }

}  // namespace velmora::credentials
