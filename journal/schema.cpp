#include "journal/schema.h"

#include <exception>

#include "text/fold.h"

namespace velmora::journal {

namespace {

// Version 1: one row per run. Times are UTC milliseconds since 1970; texts are UTF-8;
// a value not yet known is empty text, never NULL, except the end of a run still going.
constexpr const char* CREATE_RUNS = R"sql(
CREATE TABLE runs (
  id                 INTEGER PRIMARY KEY AUTOINCREMENT,
  started_at         INTEGER NOT NULL,
  ended_at           INTEGER,
  declaration_name   TEXT NOT NULL,
  declaration_size   INTEGER NOT NULL,
  declaration_sha256 TEXT NOT NULL,
  browser            TEXT NOT NULL,
  certified_path     TEXT NOT NULL DEFAULT '',
  certified_sha256   TEXT NOT NULL DEFAULT '',
  declaration_type   TEXT NOT NULL DEFAULT '',
  surname            TEXT NOT NULL DEFAULT '',
  tax_number         TEXT NOT NULL DEFAULT '',
  identity_source    TEXT NOT NULL DEFAULT '',
  record_url         TEXT NOT NULL DEFAULT '',
  attachment_type    TEXT NOT NULL DEFAULT '',
  outcome            TEXT NOT NULL,
  failure_stage      TEXT NOT NULL DEFAULT '',
  failure_message    TEXT NOT NULL DEFAULT ''
);
)sql";

// Version 2: the history window searches by surname however it is accented or cased, the
// start-up check looks a declaration up by its hash, and an upload retried on the same row
// counts its tries.
constexpr const char* SEARCHABLE_RUNS = R"sql(
ALTER TABLE runs ADD COLUMN surname_folded TEXT NOT NULL DEFAULT '';
ALTER TABLE runs ADD COLUMN upload_attempts INTEGER NOT NULL DEFAULT 0;
UPDATE runs SET surname_folded = velmora_fold(surname);
CREATE INDEX runs_by_started ON runs(started_at);
CREATE INDEX runs_by_surname ON runs(surname_folded);
CREATE INDEX runs_by_declaration_sha256 ON runs(declaration_sha256);
CREATE INDEX runs_by_certified_sha256 ON runs(certified_sha256);
)sql";

void fold_function(sqlite3_context* context, int, sqlite3_value** arguments) {
  const unsigned char* text = sqlite3_value_text(arguments[0]);
  if (text == nullptr) {
    sqlite3_result_null(context);
    return;
  }
  try {
    const std::string folded = text::fold_text(
        std::string_view(reinterpret_cast<const char*>(text),
                         static_cast<std::size_t>(sqlite3_value_bytes(arguments[0]))));
    sqlite3_result_text64(context, folded.data(), folded.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } catch (const std::exception&) {
    // The text is the user's; the error names only the function.
    sqlite3_result_error(context, "velmora_fold failed", -1);
  }
}

}  // namespace

const std::vector<MigrationStep>& journal_migrations() {
  static const std::vector<MigrationStep> steps = {
      {1, CREATE_RUNS},
      {2, SEARCHABLE_RUNS},
  };
  return steps;
}

std::int64_t current_schema_version() { return journal_migrations().back().version; }

void register_functions(sqlite::Database& db) {
  const int code = sqlite3_create_function_v2(db.handle(), "velmora_fold", 1,
                                              SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                              nullptr, fold_function, nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) db.fail(code, "register velmora_fold");
}

void migrate(sqlite::Database& db, const std::vector<MigrationStep>& steps) {
  for (const MigrationStep& step : steps) {
    if (step.version <= db.user_version()) continue;
    sqlite::Transaction transaction(db);
    // Another Velmora may have taken the same step while this one waited for the lock.
    if (step.version <= db.user_version()) continue;
    db.execute(step.sql.c_str());
    db.set_user_version(step.version);
    transaction.commit();
  }
}

}  // namespace velmora::journal
