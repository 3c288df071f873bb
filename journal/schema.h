// The journal file's schema and its upgrade path. The version lives in PRAGMA user_version:
// 0 is an empty file, each step takes the file from the version before it to its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "journal/sqlite.h"

namespace velmora::journal {

struct MigrationStep {
  std::int64_t version;  // the version the file has once this step is done
  std::string sql;       // fixed statements; may call velmora_fold(text)
};

// Every step from the empty file to the current schema, in order. Steps are never edited
// once released: files out there were made by them.
const std::vector<MigrationStep>& journal_migrations();

// The version this Velmora writes: the last step's.
std::int64_t current_schema_version();

// Registers the SQL function velmora_fold(text), text::fold_text() in SQL, so that the stored
// folded surnames and the searches fold alike.
void register_functions(sqlite::Database& db);

// Runs, one by one, every step above the file's version, each step and its version bump in
// one transaction: a failing step rolls back alone and leaves the file at the version before
// it. The caller has already refused a file newer than `steps`.
void migrate(sqlite::Database& db, const std::vector<MigrationStep>& steps);

}  // namespace velmora::journal
