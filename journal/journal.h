// The run journal: one row per certification or upload run, in an SQLite file of its own,
// written as the run goes.
//
// For the program: open() at start-up (an error means "go on without history" and carries a
// Greek line to log; a damaged file is set aside and a fresh one made, with a line saying
// so), then mark_interrupted_runs(). A run calls start_run() once and then the record_*()
// operations as it learns things, and finish() once. Every write is one transaction and
// returns an error value instead of throwing, so the run never stops for its journal.
//
// There is deliberately no field for a password or an SMS code: nothing secret can be handed
// to the journal.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal/errors.h"
#include "journal/schema.h"

namespace velmora::journal {

inline constexpr const char* JOURNAL_FILE_NAME = "journal.sqlite3";

// Beside the saved credentials, in Velmora's folder of the user's data folder.
std::filesystem::path default_journal_path();

using Clock = std::chrono::system_clock;
// Stored as UTC milliseconds; the window shows them in local time.
using TimePoint = std::chrono::time_point<Clock, std::chrono::milliseconds>;
using RunId = std::int64_t;

enum class Browser { firefox, chrome, edge };
enum class DeclarationType { unknown, theory, practice };
enum class IdentitySource { unknown, text, ocr, typed };
enum class Outcome {
  running,
  certified_only,   // certified; the upload was not asked for or not reached
  upload_declined,  // certified; the user said no to the upload
  uploaded,
  failed,
  stopped,      // the user stopped it
  interrupted,  // the program ended while it ran
};

// The stored words, also the CSV's and the tests' spelling.
std::string_view to_text(Browser browser);
std::string_view to_text(DeclarationType type);
std::string_view to_text(IdentitySource source);
std::string_view to_text(Outcome outcome);
// The outcome as the window and the CSV show it, in Greek.
std::string_view outcome_label(Outcome outcome);

struct RunStart {
  std::string declaration_name;  // the file's name, not its folder
  std::uintmax_t declaration_size = 0;
  std::string declaration_sha256;  // lower-case hex
  Browser browser = Browser::firefox;
};

// Name, size and SHA-256 of the declaration file, read in pieces.
Result<RunStart> describe_declaration(const std::filesystem::path& declaration, Browser browser);

struct RunRecord {
  RunId id = 0;
  TimePoint started_at;
  std::optional<TimePoint> ended_at;  // none while running, or when interrupted
  std::string declaration_name;
  std::uintmax_t declaration_size = 0;
  std::string declaration_sha256;
  Browser browser = Browser::firefox;
  std::string certified_path;
  std::string certified_sha256;
  DeclarationType declaration_type = DeclarationType::unknown;
  std::string surname;
  std::string tax_number;
  IdentitySource identity_source = IdentitySource::unknown;
  std::string record_url;
  std::string attachment_type;
  Outcome outcome = Outcome::running;
  std::string failure_stage;
  std::string failure_message;
  int upload_attempts = 0;  // retries of the upload on this row
};

// Empty texts and unset times filter nothing. Rows come newest first.
struct RunFilter {
  std::string surname;                     // a part of it, any accents or case
  std::string tax_number;                  // exact
  std::string file_name;                   // a part of the declaration's name, any accents or case
  std::optional<TimePoint> started_from;   // inclusive
  std::optional<TimePoint> started_until;  // exclusive
  std::optional<std::int64_t> limit;
};

struct JournalOptions {
  // How long a write waits for another program's lock before it reports the file busy.
  std::chrono::milliseconds busy_timeout{5000};
  std::function<TimePoint()> now = [] {
    return std::chrono::time_point_cast<std::chrono::milliseconds>(Clock::now());
  };
  std::vector<MigrationStep> migrations = journal_migrations();
};

// A damaged file kept under another name when open() made a fresh journal.
struct SetAside {
  std::filesystem::path kept_as;
  std::string message;  // Greek, for the log
};

class Journal {
 public:
  // Creates the folder (0700) and the file (0600) when missing, switches WAL on, upgrades an
  // older file and checks it. Never throws for the file's sake: a file from a newer Velmora,
  // a read-only file or folder, an unusable path or a failed upgrade come back as the error.
  static Result<Journal> open(const std::filesystem::path& path, JournalOptions options = {});

  Journal(Journal&&) noexcept;
  Journal& operator=(Journal&&) noexcept;
  ~Journal();

  const std::filesystem::path& path() const noexcept;
  const std::optional<SetAside>& set_aside() const noexcept;

  // At start-up: a run still marked as running was cut short when the program ended.
  Result<std::int64_t> mark_interrupted_runs();

  Result<RunId> start_run(const RunStart& start);
  WriteResult record_declaration_type(RunId id, DeclarationType type);
  WriteResult record_certified(RunId id, std::string_view certified_path,
                               std::string_view certified_sha256);
  WriteResult record_identity(RunId id, std::string_view surname, std::string_view tax_number,
                              IdentitySource source);
  WriteResult record_upload_target(RunId id, std::string_view record_url,
                                   std::string_view attachment_type);
  // Ends a running row; `outcome` is anything but running. Stage and message are empty for a
  // success.
  WriteResult finish(RunId id, Outcome outcome, std::string_view failure_stage = {},
                     std::string_view failure_message = {});
  // An upload tried again for a run that has its certified PDF: the same row runs again and
  // the retry's finish() writes its outcome there.
  WriteResult reopen_for_upload(RunId id);

  Result<std::vector<RunRecord>> query(const RunFilter& filter = {}) const;
  Result<std::optional<RunRecord>> find_run(RunId id) const;
  // The newest run that certified this declaration (matched by the declaration's hash, or
  // by the certified PDF's when that is what is given).
  Result<std::optional<RunRecord>> find_certified_by_sha(std::string_view sha256) const;

  // Retention and the user's "clear": rows of runs still going stay. Deleted rows are
  // overwritten on disk, not only unlinked.
  Result<std::int64_t> remove_older_than(TimePoint cutoff);
  Result<std::int64_t> clear();

 private:
  struct State;
  explicit Journal(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace velmora::journal
