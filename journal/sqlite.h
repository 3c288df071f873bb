// Small owners for SQLite's C handles: the connection, a prepared statement, a transaction
// that rolls back unless committed. They throw SqliteError; the journal turns that into its
// result values at its own surface.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmora::journal::sqlite {

class SqliteError : public std::runtime_error {
 public:
  SqliteError(int code, const std::string& what) : std::runtime_error(what), code_(code) {}
  // The primary result code (SQLITE_FULL, SQLITE_BUSY ...), extended bits dropped.
  int code() const noexcept { return code_ & 0xff; }
  int extended_code() const noexcept { return code_; }

 private:
  int code_;
};

class Database {
 public:
  // flags as for sqlite3_open_v2; the handle is closed again when opening fails.
  Database(const std::filesystem::path& path, int flags);
  ~Database();
  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  sqlite3* handle() const noexcept { return db_; }

  // For fixed text only (pragmas, schema steps): nothing bound, so never built from input.
  void execute(const char* sql);
  std::int64_t user_version();
  void set_user_version(std::int64_t version);
  std::int64_t changes() const noexcept;
  std::int64_t last_insert_rowid() const noexcept;
  bool read_only() const noexcept;

  [[noreturn]] void fail(int code, std::string_view context) const;

 private:
  void close() noexcept;
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement(Database& db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters are numbered from 1, as in "?1".
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, std::int64_t number);
  Statement& bind_null(int index);

  // True while a row is ready to read; false once the statement is done.
  bool step();
  // Steps to the end, for statements that return no rows.
  void run();

  std::string text(int column) const;
  std::int64_t integer(int column) const;
  bool is_null(int column) const;

 private:
  Database& db_;
  sqlite3_stmt* statement_ = nullptr;
};

// BEGIN IMMEDIATE takes the write lock at once, so a busy file fails here (after the busy
// timeout) rather than half-way through the writes.
class Transaction {
 public:
  explicit Transaction(Database& db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Database& db_;
  bool open_ = true;
};

}  // namespace velmora::journal::sqlite
