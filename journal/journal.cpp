/*
 * Stores one row per run in a SQLite file and hands failures back as JournalError values.
 * Journal::open prepares the folder and the file, checks and migrates the database, and sets a
 * damaged file aside to begin a new one. From then on the operations go through State::write or
 * State::read, which hold one mutex around the single connection and translate exceptions. A run
 * is inserted as 'running', the record_ methods fill in its columns while it stays so, finish ends
 * it, and reopen_for_upload can set a certified one running again.
 */
#include "journal/journal.h"

#include <sodium.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <exception>
#include <fstream>
#include <mutex>
#include <system_error>

#include "credentials/credential_store.h"
#include "credentials/private_folder.h"
#include "journal/sqlite.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velmora::journal {
namespace fs = std::filesystem;
using sqlite::Database;
using sqlite::SqliteError;
using sqlite::Statement;
using sqlite::Transaction;

namespace {

// Tables between enum values and the words stored in the file. The words belong to the file
// format: after a change to one, rows already written with the old word would read as the table's
// first entry.
template <typename Enum, std::size_t N>
using Words = std::array<std::pair<Enum, std::string_view>, N>;

// The order matters for the first entry, which value_of gives for a word it does not find: firefox
// here, unknown for the type and the source, running for the outcome.
constexpr Words<Browser, 3> BROWSER_WORDS = {{
    {Browser::firefox, "firefox"},
    {Browser::chrome, "chrome"},
    {Browser::edge, "edge"},
}};
constexpr Words<DeclarationType, 3> TYPE_WORDS = {{
    {DeclarationType::unknown, ""},
    {DeclarationType::theory, "theory"},
    {DeclarationType::practice, "practice"},
}};
constexpr Words<IdentitySource, 4> SOURCE_WORDS = {{
    {IdentitySource::unknown, ""},
    {IdentitySource::text, "text"},
    {IdentitySource::ocr, "ocr"},
    {IdentitySource::typed, "typed"},
}};
// The SQL below spells out 'running' and 'interrupted', so those two words and the statements must
// change together.
constexpr Words<Outcome, 7> OUTCOME_WORDS = {{
    {Outcome::running, "running"},
    {Outcome::certified_only, "certified_only"},
    {Outcome::upload_declined, "upload_declined"},
    {Outcome::uploaded, "uploaded"},
    {Outcome::failed, "failed"},
    {Outcome::stopped, "stopped"},
    {Outcome::interrupted, "interrupted"},
}};

// A value without an entry gives an empty word, so a new enumerator needs its entry here before it
// is stored.
template <typename Enum, std::size_t N>
std::string_view word_of(const Words<Enum, N>& words, Enum value) {
  for (const auto& [each, word] : words)
    if (each == value) return word;
  return {};
}

// A word this version does not know reads as the first entry rather than failing the whole
// list; only a newer Velmora could have written it, and such a file is refused at open.
template <typename Enum, std::size_t N>
Enum value_of(const Words<Enum, N>& words, std::string_view word) {
  for (const auto& [each, known] : words)
    if (known == word) return each;
  return words[0].first;
}

// This takes the raw tick count, so TimePoint has to tick in milliseconds for from_millis to give
// the same time back.
std::int64_t to_millis(TimePoint time) { return time.time_since_epoch().count(); }
TimePoint from_millis(std::int64_t millis) { return TimePoint(std::chrono::milliseconds(millis)); }

JournalError make_error(JournalErrorKind kind, const char* message, std::string detail) {
  return JournalError{kind, message, std::move(detail)};
}

JournalError error_for_kind(JournalErrorKind kind, std::string detail) {
  switch (kind) {
    case JournalErrorKind::cannot_open:
      return make_error(kind, MESSAGE_CANNOT_OPEN, std::move(detail));
    case JournalErrorKind::read_only:
      return make_error(kind, MESSAGE_READ_ONLY, std::move(detail));
    case JournalErrorKind::newer_version:
      return make_error(kind, MESSAGE_NEWER_VERSION, std::move(detail));
    case JournalErrorKind::migration_failed:
      return make_error(kind, MESSAGE_MIGRATION_FAILED, std::move(detail));
    case JournalErrorKind::damaged_not_set_aside:
      return make_error(kind, MESSAGE_DAMAGED_NOT_SET_ASIDE, std::move(detail));
    case JournalErrorKind::disk_full:
      return make_error(kind, MESSAGE_DISK_FULL, std::move(detail));
    case JournalErrorKind::busy:
      return make_error(kind, MESSAGE_BUSY, std::move(detail));
    case JournalErrorKind::write_failed:
      return make_error(kind, MESSAGE_WRITE_FAILED, std::move(detail));
    case JournalErrorKind::read_failed:
      return make_error(kind, MESSAGE_READ_FAILED, std::move(detail));
    case JournalErrorKind::run_not_found:
      return make_error(kind, MESSAGE_RUN_NOT_FOUND, std::move(detail));
    case JournalErrorKind::not_reopenable:
      return make_error(kind, MESSAGE_NOT_REOPENABLE, std::move(detail));
    case JournalErrorKind::declaration_unreadable:
      return make_error(kind, MESSAGE_DECLARATION_UNREADABLE, std::move(detail));
    case JournalErrorKind::unsafe_folder:
      break;  // its sentence names the folder: see unsafe_folder_error
  }
  // Reached for unsafe_folder or a value outside the enum; the error then carries write_failed,
  // not the kind that was passed in.
  return make_error(JournalErrorKind::write_failed, MESSAGE_WRITE_FAILED, std::move(detail));
}

bool is_writable_folder(const fs::path& folder) {
#ifdef _WIN32
  (void)folder;
  // On Windows the answer is always yes, so there error_for leaves the cannot-open, permission and
  // I/O codes to its fallback.
  return true;
#else
  // access() also answers for root: an immutable folder or a read-only mount says no.
  return ::access(folder.c_str(), W_OK) == 0;
#endif
}

// The two codes that make Journal::open rename the file and start a new one. A lock or a full disk
// must not count here, or a sound journal would be put aside.
bool is_damage(const SqliteError& error) {
  return error.code() == SQLITE_NOTADB || error.code() == SQLITE_CORRUPT;
}

// SQLite's code decides where it tells something the user can act on; the rest is `fallback`.
JournalError error_for(const SqliteError& error, JournalErrorKind fallback, const fs::path& path) {
  switch (error.code()) {
    case SQLITE_FULL:
      return error_for_kind(JournalErrorKind::disk_full, error.what());
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return error_for_kind(JournalErrorKind::busy, error.what());
    case SQLITE_READONLY:
      return error_for_kind(JournalErrorKind::read_only, error.what());
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_IOERR:
      // The -wal and -shm files beside the journal need a writable folder as well.
      if (!is_writable_folder(path.parent_path()))
        return error_for_kind(JournalErrorKind::read_only, error.what());
      // With a writable folder the cause lies elsewhere, so the caller's fallback names it:
      // cannot_open while opening, write_failed for a write.
      break;
    default:
      break;
  }
  return error_for_kind(fallback, error.what());
}

// EACCES, EPERM and EROFS mean that the place takes no writes, and ENOSPC that the disk is full;
// other codes, such as ENOTDIR for a path that runs through a file, become cannot_open. The
// context, for example "create file", goes into the detail with the system's wording.
JournalError error_for_errno(int code, const char* context) {
  const std::string detail = std::system_error(code, std::generic_category(), context).what();
  if (code == EACCES || code == EPERM || code == EROFS)
    return error_for_kind(JournalErrorKind::read_only, detail);
  if (code == ENOSPC) return error_for_kind(JournalErrorKind::disk_full, detail);
  return error_for_kind(JournalErrorKind::cannot_open, detail);
}

// Made for the user alone from the start; an existing folder keeps its mode.
std::optional<JournalError> create_private_folder(const fs::path& folder) {
  std::error_code error;
  if (fs::is_directory(folder, error)) return std::nullopt;
#ifdef _WIN32
  fs::create_directories(folder, error);
  if (error) return error_for_errno(error.value(), "create folder");
#else
  // The parents get the default mode; only the last folder, which holds the journal, is made
  // private.
  fs::create_directories(folder.parent_path(), error);
  if (error) return error_for_errno(error.value(), "create folder");
  if (::mkdir(folder.c_str(), 0700) == 0) {
    // Exactly 0700, whatever the umask took away.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
  } else if (errno != EEXIST) {
    // EEXIST is passed over because another process may have made the folder since the check
    // above; Journal::open judges the folder next, whoever made it.
    return error_for_errno(errno, "create folder");
  }
#endif
  return std::nullopt;
}

// A folder another user owns or may write into could hold a journal planted for us.
std::optional<JournalError> unsafe_folder_error(const fs::path& folder) {
  std::string message =
      credentials::unfit_folder_message(folder, credentials::private_folder_fitness(folder));
  // An empty sentence means that the folder is fit. Otherwise the credential code's sentence is
  // kept, and what it means for the journal is added to it.
  if (message.empty()) return std::nullopt;
  message += " Η εργασία συνεχίζεται χωρίς ιστορικό.";
  return JournalError{JournalErrorKind::unsafe_folder, std::move(message), "unfit data folder"};
}

// Made 0600 before SQLite sees it, so the file is never readable by others for a moment;
// SQLite gives its -wal and -shm files the same mode. An existing file is left as it is.
std::optional<JournalError> create_private_file(const fs::path& path) {
#ifdef _WIN32
  std::error_code error;
  if (fs::exists(path, error)) return std::nullopt;
  std::ofstream file(path, std::ios::binary);
  if (!file) return error_for_errno(errno, "create file");
#else
  // O_EXCL makes the call create the file or fail with EEXIST. It never opens an existing file or
  // follows a symbolic link, so the fchmod below touches only a file made here.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return std::nullopt;
    return error_for_errno(errno, "create file");
  }
  // The umask can only take bits away, so the file may have come out narrower, for example 0400
  // under a umask of 0200; fchmod sets exactly 0600.
  const bool narrowed = ::fchmod(fd, 0600) == 0;
  // Saved before close, which may overwrite errno.
  const int chmod_error = errno;
  ::close(fd);
  if (!narrowed) return error_for_errno(chmod_error, "create file");
#endif
  return std::nullopt;
}

// A rename that never replaces what is already there.
bool rename_without_replacing(const fs::path& from, const fs::path& to) {
#ifdef _WIN32
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists; the flag given makes
  // the call return only once the move has reached the disk.
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
#else
  // link fails with EEXIST when the new name is taken, where rename would silently replace the
  // file. The old name is removed only after the new one exists, so the journal has at least one
  // name throughout.
  if (::link(from.c_str(), to.c_str()) == 0) return ::unlink(from.c_str()) == 0;
  if (errno == EEXIST) return false;
  // File systems without hard links: check, then rename (a race here is harmless for us).
  std::error_code error;
  // An error from the check counts as a taken name: unless the name is known to be free, nothing
  // is renamed.
  if (fs::exists(to, error) || error) return false;
  return ::rename(from.c_str(), to.c_str()) == 0;
#endif
}

// The stamp has no colons, which Windows does not allow in file names; five past nine in the
// morning ends in T090500Z.
std::string utc_stamp(TimePoint time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
#ifdef _WIN32
  gmtime_s(&parts, &seconds);
#else
  gmtime_r(&seconds, &parts);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

// Adds to the whole file name and does not replace the extension, because SQLite names its
// companion files that way: a.db has its log in a.db-wal.
fs::path sibling(const fs::path& path, std::string_view suffix) {
  fs::path result = path;
  result += std::string(suffix);
  return result;
}

// Keeps a damaged journal, and its write-ahead log, under a name nobody uses yet.
Result<fs::path> set_damaged_file_aside(const fs::path& path, TimePoint now) {
  std::string base = path.filename().string();
  base += ".damaged-";
  base += utc_stamp(now);
  // The plain stamped name is tried first, then the same name with -2, -3 and so on up to -1000,
  // for a journal set aside more than once in the same second.
  for (int attempt = 1; attempt <= 1000; ++attempt) {
    std::string name = base;
    if (attempt > 1) {
      name += '-';
      name += std::to_string(attempt);
    }
    const fs::path kept = path.parent_path() / name;
    std::error_code error;
    // The log's name has to be free as well, since the two files are kept as a pair under matching
    // names.
    if (fs::exists(kept, error) || fs::exists(sibling(kept, "-wal"), error)) continue;
    if (!rename_without_replacing(path, kept)) {
      // The name was taken between the check and the rename, so the next one is tried.
      if (errno == EEXIST) continue;
      return error_for_kind(JournalErrorKind::damaged_not_set_aside,
                            std::system_error(errno, std::generic_category(), "rename").what());
    }
    // The log may hold committed rows that are not yet in the main file, and SQLite finds it by
    // name. It therefore follows the journal to the matching name and does not stay beside the new
    // journal that open creates next.
    if (fs::exists(sibling(path, "-wal"), error))
      rename_without_replacing(sibling(path, "-wal"), sibling(kept, "-wal"));
    // The shared-memory index only describes the log; it is rebuilt from it.
    fs::remove(sibling(path, "-shm"), error);
    return kept;
  }
  return error_for_kind(JournalErrorKind::damaged_not_set_aside, "no free name");
}

// Kept apart from JournalError because it is not final: Journal::open answers it by setting the
// file aside and trying once more.
struct Damaged {
  std::string detail;
};

// The file opened, checked and brought to the current version; or the sign that it is
// damaged; or why it cannot be used.
std::variant<Database, Damaged, JournalError> open_checked(const fs::path& path,
                                                           const JournalOptions& options) {
  // A local object, so an early return destroys the connection before Journal::open goes on to
  // rename the file.
  std::optional<Database> db;
  // SQLITE_OPEN_CREATE is left out on purpose: the file must already exist with the private mode
  // that create_private_file gave it. SQLite takes an empty file as an empty database of version
  // 0.
  try {
    db.emplace(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX);
  } catch (const SqliteError& error) {
    if (is_damage(error)) return Damaged{error.what()};
    return error_for(error, JournalErrorKind::cannot_open, path);
  }
  // SQLite falls back to reading when the file takes no writes.
  if (db->read_only()) return error_for_kind(JournalErrorKind::read_only, "opened read-only");
  try {
    // From here on a locked file is waited for up to this long before SQLite gives SQLITE_BUSY,
    // which error_for reports as busy.
    sqlite3_busy_timeout(db->handle(), static_cast<int>(options.busy_timeout.count()));
    // Statements in this file call velmora_fold, which is not built into SQLite, so functions are
    // registered before the migrations and any query.
    register_functions(*db);
    // Read before anything could write: a newer file must stay byte for byte as it is. A
    // log that a program left behind is not folded into the file on close until the file is
    // known to be ours (nothing to fold otherwise, and SQLite then tidies the log away).
    std::error_code no_log;
    const std::uintmax_t log_size = fs::file_size(sibling(path, "-wal"), no_log);
    // A missing log sets no_log, so the switch is turned on only for a log that exists and has
    // content.
    if (!no_log && log_size > 0)
      sqlite3_db_config(db->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    // SQLite opens files lazily, so a file that is no database may first be noticed at a read such
    // as this one; the catch below turns that into Damaged.
    const std::int64_t version = db->user_version();
    // The last migration's version counts as the newest one known, so the list must not be empty
    // and must end with its highest version. If it ends at 3, a file at 4 is refused and one at 3
    // or below goes on.
    if (version > options.migrations.back().version) {
      std::string detail = "file version ";
      detail += std::to_string(version);
      return error_for_kind(JournalErrorKind::newer_version, detail);
    }
    sqlite3_db_config(db->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    {
      Statement check(*db, "PRAGMA quick_check");
      if (!check.step() || check.text(0) != "ok") {
        std::string detail = "quick_check: ";
        detail += check.text(0);
        return Damaged{detail};
      }
    }
    if (version == 0) db->execute("PRAGMA journal_mode = WAL");
    db->execute("PRAGMA foreign_keys = ON");
    // Deleted rows hold surnames and tax numbers: they are overwritten, not just unlinked.
    db->execute("PRAGMA secure_delete = ON");
  } catch (const SqliteError& error) {
    if (is_damage(error)) return Damaged{error.what()};
    return error_for(error, JournalErrorKind::cannot_open, path);
  }
  // Kept out of the block above so that a failure here never becomes Damaged: a file that passed
  // the check is not set aside because an upgrade step failed.
  try {
    migrate(*db, options.migrations);
  } catch (const SqliteError& error) {
    return error_for(error, JournalErrorKind::migration_failed, path);
  }
  return std::move(*db);
}

// read_run reads these columns by position, 0 to 18, so the list and its indexes must change
// together. surname_folded is left out because it only serves the search in query.
constexpr const char* RUN_COLUMNS =
    "id, started_at, ended_at, declaration_name, declaration_size, declaration_sha256, browser, "
    "certified_path, certified_sha256, declaration_type, surname, tax_number, identity_source, "
    "record_url, attachment_type, outcome, failure_stage, failure_message, upload_attempts";

RunRecord read_run(const Statement& row) {
  RunRecord run;
  run.id = row.integer(0);
  run.started_at = from_millis(row.integer(1));
  // NULL stands for a run without a known end: one still running, one that reopen_for_upload set
  // running again, or one marked interrupted, since mark_interrupted_runs writes no end time.
  if (!row.is_null(2)) run.ended_at = from_millis(row.integer(2));
  run.declaration_name = row.text(3);
  run.declaration_size = static_cast<std::uintmax_t>(row.integer(4));
  run.declaration_sha256 = row.text(5);
  run.browser = value_of(BROWSER_WORDS, row.text(6));
  run.certified_path = row.text(7);
  run.certified_sha256 = row.text(8);
  run.declaration_type = value_of(TYPE_WORDS, row.text(9));
  run.surname = row.text(10);
  run.tax_number = row.text(11);
  run.identity_source = value_of(SOURCE_WORDS, row.text(12));
  run.record_url = row.text(13);
  run.attachment_type = row.text(14);
  run.outcome = value_of(OUTCOME_WORDS, row.text(15));
  run.failure_stage = row.text(16);
  run.failure_message = row.text(17);
  run.upload_attempts = static_cast<int>(row.integer(18));
  return run;
}

// The text goes into the SQL as it is, so callers pass only literals here and hand values over
// through bind.
std::string select_runs(std::string_view where_and_order) {
  std::string sql = "SELECT ";
  sql += RUN_COLUMNS;
  sql += " FROM runs ";
  sql += where_and_order;
  return sql;
}

}  // namespace

std::string_view to_text(Browser browser) { return word_of(BROWSER_WORDS, browser); }
std::string_view to_text(DeclarationType type) { return word_of(TYPE_WORDS, type); }
std::string_view to_text(IdentitySource source) { return word_of(SOURCE_WORDS, source); }
std::string_view to_text(Outcome outcome) { return word_of(OUTCOME_WORDS, outcome); }

// The Greek wording for readers, as in the CSV export. The words stored in the file come from
// to_text, and the two must not be swapped.
std::string_view outcome_label(Outcome outcome) {
  switch (outcome) {
    case Outcome::running:
      return "Σε εξέλιξη";
    case Outcome::certified_only:
      return "Βεβαιώθηκε";
    case Outcome::upload_declined:
      return "Βεβαιώθηκε, χωρίς ανέβασμα";
    case Outcome::uploaded:
      return "Βεβαιώθηκε και ανέβηκε";
    case Outcome::failed:
      return "Απέτυχε";
    case Outcome::stopped:
      return "Διακόπηκε από τον χρήστη";
    case Outcome::interrupted:
      return "Έμεινε ημιτελής";
  }
  return {};
}

// The journal sits beside the credentials file, so whatever in the environment moves that file
// moves the journal too.
fs::path default_journal_path() {
  return credentials::credentials_path_from_environment().parent_path() / JOURNAL_FILE_NAME;
}

Result<RunStart> describe_declaration(const fs::path& declaration, Browser browser) {
  // sodium_init gives 1 when the library was already set up, so only a negative result is a
  // failure.
  if (sodium_init() < 0)
    return error_for_kind(JournalErrorKind::declaration_unreadable, "libsodium unavailable");
  std::ifstream in(declaration, std::ios::binary);
  if (!in) {
    return error_for_kind(JournalErrorKind::declaration_unreadable,
                          std::system_error(errno, std::generic_category(), "open").what());
  }
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::array<char, 64 * 1024> buffer;
  std::uintmax_t size = 0;
  // A last, short block makes read fail while gcount still reports its bytes, hence the second
  // condition. A file of 100 KiB is hashed as 65,536 and then 36,864 bytes, and the third read
  // gets nothing and ends the loop.
  while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
    const auto count = static_cast<std::size_t>(in.gcount());
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()), count);
    size += count;
  }
  // The loop ends the same way at the end of the file and on a read error. Only badbit tells them
  // apart, and the hash of half a file must not pass for the declaration's.
  if (in.bad()) return error_for_kind(JournalErrorKind::declaration_unreadable, "read");
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest;
  crypto_hash_sha256_final(&state, digest.data());
  // Two hex digits per byte and the terminator: 65 characters for the 32 bytes of a SHA-256.
  std::array<char, crypto_hash_sha256_BYTES * 2 + 1> hex;
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());

  RunStart start;
  // Only the file name is recorded, not the folder it came from.
  start.declaration_name = declaration.filename().string();
  start.declaration_size = size;
  start.declaration_sha256 = hex.data();
  start.browser = browser;
  return start;
}

// What a Journal owns, held behind a pointer so that moving the Journal leaves the database and
// the mutex where they are; a mutex cannot be moved. write and read take the lock themselves,
// while update_running and truncate_log expect their caller to hold it.
struct Journal::State {
  State(fs::path path, JournalOptions options, Database db, std::optional<SetAside> set_aside)
      : path(std::move(path)),
        options(std::move(options)),
        db(std::move(db)),
        set_aside(std::move(set_aside)) {}

  fs::path path;
  JournalOptions options;
  Database db;
  std::optional<SetAside> set_aside;
  // One connection serves the worker's writes and the window's reads; a transaction must
  // not interleave with another thread's statements.
  mutable std::mutex mutex;

  // Runs `body` in one transaction that commits only when the body returns a value.
  template <typename T, typename Body>
  Result<T> write(Body body) {
    // The mutex is not recursive, so a body must not call another Journal method that reads or
    // writes; it would lock the same mutex twice.
    std::lock_guard lock(mutex);
    try {
      Transaction transaction(db);
      Result<T> result = body();
      // The commit comes before the return, so if it throws, the catches below replace the result
      // with an error and the caller is never told of a write that did not last.
      if (result.ok()) transaction.commit();
      return result;
    } catch (const SqliteError& error) {
      return error_for(error, JournalErrorKind::write_failed, path);
    } catch (const std::exception& error) {
      // Other exceptions, such as std::bad_alloc, become values too, because callers expect no
      // throw from a journal operation.
      return error_for_kind(JournalErrorKind::write_failed, error.what());
    }
  }

  template <typename T, typename Body>
  Result<T> read(Body body) const {
    // No transaction is needed: each reader below runs a single SELECT, which sees one consistent
    // state of the database.
    std::lock_guard lock(mutex);
    try {
      return body();
    } catch (const SqliteError& error) {
      return error_for(error, JournalErrorKind::read_failed, path);
    } catch (const std::exception& error) {
      return error_for_kind(JournalErrorKind::read_failed, error.what());
    }
  }

  // An UPDATE of one running row; none changed means there is no such running row.
  WriteResult update_running(RunId id, Statement& update) {
    update.run();
    // SQLite counts the rows that the WHERE clause matched, even when the new values equal the old
    // ones, so recording the same value twice is not an error.
    if (db.changes() == 0) {
      std::string detail = "run ";
      detail += std::to_string(id);
      return error_for_kind(JournalErrorKind::run_not_found, detail);
    }
    return Written{};
  }

  // Empties the write-ahead log after a delete, so the deleted rows leave it too.
  void truncate_log() noexcept {
    // The result is ignored because the delete is already committed; a checkpoint held up by
    // another connection does not turn it into a failure.
    sqlite3_exec(db.handle(), "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  }
};

Journal::Journal(std::unique_ptr<State> state) : state_(std::move(state)) {}
// A moved-from Journal has no state, so it may only be assigned to or destroyed.
Journal::Journal(Journal&&) noexcept = default;
Journal& Journal::operator=(Journal&&) noexcept = default;
Journal::~Journal() = default;

const fs::path& Journal::path() const noexcept { return state_->path; }
const std::optional<SetAside>& Journal::set_aside() const noexcept { return state_->set_aside; }

Result<Journal> Journal::open(const fs::path& path, JournalOptions options) {
  try {
    // Filled in before anything else, because open_checked reads the version of the last entry,
    // which an empty list does not have.
    if (options.migrations.empty()) options.migrations = journal_migrations();
    // The order matters: the folder must exist before its fitness can be judged, and it is judged
    // before a file is put into it.
    if (auto error = create_private_folder(path.parent_path())) return *error;
    if (auto error = unsafe_folder_error(path.parent_path())) return *error;
    if (auto error = create_private_file(path)) return *error;

    auto opened = open_checked(path, options);
    std::optional<SetAside> set_aside;
    if (std::holds_alternative<Damaged>(opened)) {
      Result<fs::path> kept = set_damaged_file_aside(path, options.now());
      if (!kept.ok()) return kept.error();
      std::string message = "Το αρχείο του ιστορικού ήταν κατεστραμμένο· φυλάχτηκε ως «";
      message += kept.value().filename().string();
      message += "» και ξεκίνησε νέο ιστορικό.";
      set_aside = SetAside{kept.value(), std::move(message)};
      // The rename freed the journal's name, so a new private file takes its place and goes
      // through the same opening, which migrates it from version 0. A second verdict of damage is
      // returned as an error, so one call sets aside at most one file.
      if (auto error = create_private_file(path)) return *error;
      opened = open_checked(path, options);
      if (std::holds_alternative<Damaged>(opened)) {
        return error_for_kind(JournalErrorKind::cannot_open, std::get<Damaged>(opened).detail);
      }
    }
    // Looked at only now, so that an error from the first opening and one from the second leave by
    // the same way.
    if (auto* error = std::get_if<JournalError>(&opened)) return std::move(*error);

    auto state = std::make_unique<State>(
        path, std::move(options), std::move(std::get<Database>(opened)), std::move(set_aside));
    return Journal(std::move(state));
  } catch (const std::exception& error) {
    return error_for_kind(JournalErrorKind::cannot_open, error.what());
  }
}

// Meant for start-up, before start_run: it takes every running row, so a later call would end the
// current run as well. A failure message already recorded is kept, and the result is the number of
// runs marked.
Result<std::int64_t> Journal::mark_interrupted_runs() {
  return state_->write<std::int64_t>([&]() -> Result<std::int64_t> {
    Statement update(state_->db,
                     "UPDATE runs SET outcome = 'interrupted', failure_message = CASE "
                     "WHEN failure_message = '' THEN ?1 ELSE failure_message END "
                     "WHERE outcome = 'running'");
    update.bind(1, MESSAGE_INTERRUPTED).run();
    return state_->db.changes();
  });
}

// Stores what is known at the start and leaves the other columns to the table's defaults. The hash
// is stored in lower case because find_certified_by_sha compares it with a lower-cased argument.
Result<RunId> Journal::start_run(const RunStart& start) {
  return state_->write<RunId>([&]() -> Result<RunId> {
    Statement insert(state_->db,
                     "INSERT INTO runs (started_at, declaration_name, declaration_size, "
                     "declaration_sha256, browser, outcome) VALUES (?1, ?2, ?3, lower(?4), ?5, "
                     "'running')");
    insert.bind(1, to_millis(state_->options.now()))
        .bind(2, start.declaration_name)
        .bind(3, static_cast<std::int64_t>(start.declaration_size))
        .bind(4, start.declaration_sha256)
        .bind(5, to_text(start.browser))
        .run();
    // Read under the same lock as the insert, so another thread's insert cannot replace the id in
    // between.
    return state_->db.last_insert_rowid();
  });
}

// Like the other record_ methods, this changes only a running row: a call that comes after finish
// gives run_not_found and leaves the ended run as it was.
WriteResult Journal::record_declaration_type(RunId id, DeclarationType type) {
  return state_->write<Written>([&] {
    Statement update(state_->db,
                     "UPDATE runs SET declaration_type = ?2 WHERE id = ?1 AND outcome = 'running'");
    update.bind(1, id).bind(2, to_text(type));
    return state_->update_running(id, update);
  });
}

// The path is what later lets reopen_for_upload accept the run, and the hash is what lets
// find_certified_by_sha find it, so both are written in one statement.
WriteResult Journal::record_certified(RunId id, std::string_view certified_path,
                                      std::string_view certified_sha256) {
  return state_->write<Written>([&] {
    Statement update(state_->db,
                     "UPDATE runs SET certified_path = ?2, certified_sha256 = lower(?3) "
                     "WHERE id = ?1 AND outcome = 'running'");
    update.bind(1, id).bind(2, certified_path).bind(3, certified_sha256);
    return state_->update_running(id, update);
  });
}

// The folded surname is worked out from the same bound value in the same statement. query searches
// only the folded column, so any other code that sets surname must set both.
WriteResult Journal::record_identity(RunId id, std::string_view surname,
                                     std::string_view tax_number, IdentitySource source) {
  return state_->write<Written>([&] {
    Statement update(state_->db,
                     "UPDATE runs SET surname = ?2, surname_folded = velmora_fold(?2), "
                     "tax_number = ?3, identity_source = ?4 WHERE id = ?1 AND outcome = 'running'");
    update.bind(1, id).bind(2, surname).bind(3, tax_number).bind(4, to_text(source));
    return state_->update_running(id, update);
  });
}

// A second call overwrites the first, so after a retry the row shows the latest target.
WriteResult Journal::record_upload_target(RunId id, std::string_view record_url,
                                          std::string_view attachment_type) {
  return state_->write<Written>([&] {
    Statement update(state_->db,
                     "UPDATE runs SET record_url = ?2, attachment_type = ?3 "
                     "WHERE id = ?1 AND outcome = 'running'");
    update.bind(1, id).bind(2, record_url).bind(3, attachment_type);
    return state_->update_running(id, update);
  });
}

WriteResult Journal::finish(RunId id, Outcome outcome, std::string_view failure_stage,
                            std::string_view failure_message) {
  // Refused before the database is touched: the row would otherwise get an end time and still
  // count as running.
  if (outcome == Outcome::running)
    return error_for_kind(JournalErrorKind::write_failed, "finish needs an ended outcome");
  return state_->write<Written>([&] {
    // The first finish wins. A second one finds no running row, gives run_not_found and leaves the
    // recorded outcome and end time alone.
    Statement update(state_->db,
                     "UPDATE runs SET ended_at = ?2, outcome = ?3, failure_stage = ?4, "
                     "failure_message = ?5 WHERE id = ?1 AND outcome = 'running'");
    update.bind(1, id)
        .bind(2, to_millis(state_->options.now()))
        .bind(3, to_text(outcome))
        .bind(4, failure_stage)
        .bind(5, failure_message);
    return state_->update_running(id, update);
  });
}

WriteResult Journal::reopen_for_upload(RunId id) {
  return state_->write<Written>([&]() -> WriteResult {
    // Certificate, identity and upload target stay in the row; only the ending is cleared. A run
    // with 0 retries that is reopened twice, with a finish in between, shows 2.
    Statement update(state_->db,
                     "UPDATE runs SET outcome = 'running', ended_at = NULL, failure_stage = '', "
                     "failure_message = '', upload_attempts = upload_attempts + 1 "
                     "WHERE id = ?1 AND outcome != 'running' AND certified_path != ''");
    update.bind(1, id).run();
    if (state_->db.changes() > 0) return Written{};
    // Nothing was changed, so a second look tells an unknown id from a run that exists but is
    // still running or has no certified PDF.
    Statement exists(state_->db, "SELECT 1 FROM runs WHERE id = ?1");
    exists.bind(1, id);
    std::string detail = "run ";
    detail += std::to_string(id);
    return error_for_kind(
        exists.step() ? JournalErrorKind::not_reopenable : JournalErrorKind::run_not_found, detail);
  });
}

Result<std::vector<RunRecord>> Journal::query(const RunFilter& filter) const {
  // Surname and file name match anywhere in the folded text, so «παπαδ» finds «Παπαδόπουλος»; a
  // tax number has to match whole.
  return state_->read<std::vector<RunRecord>>([&] {
    // One fixed statement: an empty or unset filter value switches its condition off.
    Statement select(state_->db,
                     select_runs("WHERE (?1 = '' OR instr(surname_folded, velmora_fold(?1)) > 0)"
                                 " AND (?2 = '' OR tax_number = ?2)"
                                 " AND (?3 = '' OR instr(velmora_fold(declaration_name), "
                                 "velmora_fold(?3)) > 0)"
                                 " AND (?4 IS NULL OR started_at >= ?4)"
                                 " AND (?5 IS NULL OR started_at < ?5)"
                                 " ORDER BY started_at DESC, id DESC LIMIT ?6"));
    select.bind(1, filter.surname).bind(2, filter.tax_number).bind(3, filter.file_name);
    // A parameter that is never bound is NULL in SQLite, which switches its condition off. The
    // start is included and the end is not, so two adjoining periods never share a run.
    if (filter.started_from) select.bind(4, to_millis(*filter.started_from));
    if (filter.started_until) select.bind(5, to_millis(*filter.started_until));
    // A negative LIMIT means no limit in SQLite.
    select.bind(6, filter.limit.value_or(-1));
    std::vector<RunRecord> runs;
    while (select.step()) runs.push_back(read_run(select));
    return runs;
  });
}

Result<std::optional<RunRecord>> Journal::find_run(RunId id) const {
  return state_->read<std::optional<RunRecord>>([&]() -> std::optional<RunRecord> {
    Statement select(state_->db, select_runs("WHERE id = ?1"));
    select.bind(1, id);
    // An unknown id is an answer, an empty optional, and not an error; errors are kept for reads
    // that failed.
    if (!select.step()) return std::nullopt;
    return read_run(select);
  });
}

// The hash may be that of the declaration or of the certified PDF, in either letter case, so
// either file leads to the earlier run. Runs without a certified hash are passed over, and of
// several matches the one started last is returned.
Result<std::optional<RunRecord>> Journal::find_certified_by_sha(std::string_view sha256) const {
  return state_->read<std::optional<RunRecord>>([&]() -> std::optional<RunRecord> {
    Statement select(state_->db,
                     select_runs("WHERE certified_sha256 != '' AND (declaration_sha256 = "
                                 "lower(?1) OR certified_sha256 = lower(?1)) "
                                 "ORDER BY started_at DESC, id DESC LIMIT 1"));
    select.bind(1, sha256);
    if (!select.step()) return std::nullopt;
    return read_run(select);
  });
}

Result<std::int64_t> Journal::remove_older_than(TimePoint cutoff) {
  Result<std::int64_t> removed = state_->write<std::int64_t>([&]() -> Result<std::int64_t> {
    // The start time decides: a run started exactly at the cutoff stays, and so does an older one
    // that is still running.
    Statement remove(state_->db, "DELETE FROM runs WHERE started_at < ?1 AND outcome != 'running'");
    remove.bind(1, to_millis(cutoff)).run();
    return state_->db.changes();
  });
  if (removed.ok()) {
    // write has released the mutex by now, so it is taken again. The log is emptied out here
    // because SQLite cannot run a checkpoint inside the transaction that did the delete.
    std::lock_guard lock(state_->mutex);
    state_->truncate_log();
  }
  return removed;
}

// Running rows are spared so that the record_ and finish calls still to come for the current run
// find their row.
Result<std::int64_t> Journal::clear() {
  Result<std::int64_t> removed = state_->write<std::int64_t>([&]() -> Result<std::int64_t> {
    Statement remove(state_->db, "DELETE FROM runs WHERE outcome != 'running'");
    remove.run();
    return state_->db.changes();
  });
  if (removed.ok()) {
    std::lock_guard lock(state_->mutex);
    state_->truncate_log();
  }
  return removed;
}

}  // namespace velmora::journal
