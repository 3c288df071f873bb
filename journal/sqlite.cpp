/*
 * Wraps SQLite's C interface so that handles close themselves and failed calls surface as
 * SqliteError. A Database owns the connection; a Statement or Transaction keeps a reference to it,
 * so it must outlive both and stay in place. A Statement compiles its SQL when built, has its
 * parameters bound, then is stepped, with columns read after a step that returned true. Errors
 * from these calls pass through Database::fail(), which reads the details off the connection.
 */
#include "journal/sqlite.h"

#include <utility>

namespace velmora::journal::sqlite {

Database::Database(const std::filesystem::path& path, int flags) {
  const int code = sqlite3_open_v2(path.string().c_str(), &db_, flags, nullptr);
  if (code != SQLITE_OK) {
    std::string what = "open: ";
    what += db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
    const int extended = db_ != nullptr ? sqlite3_extended_errcode(db_) : code;
    // SQLite can hand back a connection even when opening fails, and the destructor does not run
    // for a constructor that throws. The message and code are taken first because they live in
    // that connection.
    close();
    throw SqliteError(extended, what);
  }
  sqlite3_extended_result_codes(db_, 1);
}

Database::~Database() { close(); }

Database::Database(Database&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

void Database::close() noexcept {
  // Every statement is finalised by its owner first, so this closes for real.
  if (db_ != nullptr) sqlite3_close(db_);
  db_ = nullptr;
}

void Database::fail(int code, std::string_view context) const {
  std::string what(context);
  what += ": ";
  what += sqlite3_errmsg(db_);
  // The connection's own code is preferred as the more detailed; `code` stands in when the
  // connection records no error.
  throw SqliteError(
      sqlite3_extended_errcode(db_) != SQLITE_OK ? sqlite3_extended_errcode(db_) : code, what);
}

void Database::execute(const char* sql) {
  // Runs every statement in the text, which the multi-statement migration steps need; a Statement
  // compiles only the first.
  const int code = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) fail(code, "execute");
}

std::int64_t Database::user_version() {
  Statement statement(*this, "PRAGMA user_version");
  return statement.step() ? statement.integer(0) : 0;
}

void Database::set_user_version(std::int64_t version) {
  // A pragma takes no parameter; the number is ours, never the user's.
  std::string sql = "PRAGMA user_version = ";
  sql += std::to_string(version);
  execute(sql.c_str());
}

std::int64_t Database::changes() const noexcept { return sqlite3_changes64(db_); }

std::int64_t Database::last_insert_rowid() const noexcept { return sqlite3_last_insert_rowid(db_); }

bool Database::read_only() const noexcept { return sqlite3_db_readonly(db_, "main") == 1; }

Statement::Statement(Database& db, std::string_view sql) : db_(db) {
  const int code = sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()),
                                      &statement_, nullptr);
  if (code != SQLITE_OK) db.fail(code, "prepare");
}

Statement::~Statement() { sqlite3_finalize(statement_); }

Statement& Statement::bind(int index, std::string_view text) {
  // An empty view may have no data at all, which SQLite would bind as NULL, not as "".
  const char* data = text.data() != nullptr ? text.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go before step().
  // Parameters count from 1, columns from 0.
  const int code =
      sqlite3_bind_text64(statement_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (code != SQLITE_OK) db_.fail(code, "bind");
  return *this;
}

Statement& Statement::bind(int index, std::int64_t number) {
  const int code = sqlite3_bind_int64(statement_, index, number);
  if (code != SQLITE_OK) db_.fail(code, "bind");
  return *this;
}

Statement& Statement::bind_null(int index) {
  const int code = sqlite3_bind_null(statement_, index);
  if (code != SQLITE_OK) db_.fail(code, "bind");
  return *this;
}

bool Statement::step() {
  const int code = sqlite3_step(statement_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  db_.fail(code, "step");
}

void Statement::run() {
  while (step()) {
  }
}

std::string Statement::text(int column) const {
  // Fetched before the byte count, since this call may convert the value to UTF-8 and change its
  // length.
  const unsigned char* text = sqlite3_column_text(statement_, column);
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

std::int64_t Statement::integer(int column) const {
  // NULL reads as 0 here; is_null() tells them apart.
  return sqlite3_column_int64(statement_, column);
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

// IMMEDIATE takes the write lock at once, so what migrate() re-reads inside the transaction cannot
// be changed by another writer before the commit.
Transaction::Transaction(Database& db) : db_(db) { db_.execute("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
  if (open_) sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
  db_.execute("COMMIT");
  // Reached only if COMMIT succeeded; if it throws, the destructor still rolls back.
  open_ = false;
}

}  // namespace velmora::journal::sqlite
