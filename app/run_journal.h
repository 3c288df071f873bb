#pragma once
// The window's side of the run journal: opening it at start-up (interrupted runs marked, old
// rows removed) and writing each run's row from the run's typed events. The journal is a record
// kept beside the work: whatever goes wrong with it is logged once and the run goes on.

#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "automation/run_events.h"
#include "journal/journal.h"

namespace velmora::app {

inline constexpr int DEFAULT_HISTORY_DAYS = 365;

struct OpenedJournal {
  std::shared_ptr<journal::Journal> journal;  // nothing: the program goes on without history
  QStringList log_lines;                      // Greek, for the window's log
};

// Opens the journal at `path`, marks the runs an earlier program left running as interrupted
// and removes rows older than `keep_days` days (none when it is 0 or less).
OpenedJournal open_run_journal(const std::filesystem::path& path, int keep_days,
                               journal::JournalOptions options = {});

journal::Browser journal_browser(const std::string& browser_name);

// The newest run that certified this file (the declaration, or the certified PDF itself), by
// its SHA-256; nothing without a journal or when the file cannot be read.
std::optional<journal::RunRecord> certified_run_of(const journal::Journal* journal,
                                                   const std::filesystem::path& pdf);

// The question before certifying a declaration the journal holds as certified: when, and what
// became of its upload ("… Να βεβαιωθεί ξανά;").
QString earlier_certification_question(const journal::RunRecord& run);
// The same, told beside the declaration in the queue: "Βεβαιώθηκε στις … και …."
QString earlier_certification_note(const journal::RunRecord& run);
// The earlier certification left the upload to the candidate undone, and its certified PDF is
// still there to upload.
bool upload_is_missing(const journal::RunRecord& run);

class RunRecorder {
 public:
  using Log = std::function<void(const QString&)>;
  RunRecorder(std::shared_ptr<journal::Journal> journal, Log log);

  // The next run uploads the certified PDF of this row again: it writes there.
  void continue_row(journal::RunId id);
  void on_event(const automation::RunEvent& event);
  // The end of the run as the window handled it: a row the events left open is closed here
  // (a run made without a typed end, or one whose last event was lost).
  void on_end(bool completed, const std::string& failure_message);
  std::optional<journal::RunId> row() const { return row_; }

 private:
  void check(const journal::JournalError& error);
  template <class T>
  void check(const journal::Result<T>& result) {
    if (!result) check(result.error());
  }
  void finish(journal::Outcome outcome, std::string_view stage = {}, std::string_view message = {});

  std::shared_ptr<journal::Journal> journal_;
  Log log_;
  std::optional<journal::RunId> continued_;
  std::optional<journal::RunId> row_;
  bool row_open_ = false;
  bool error_logged_ = false;
};

}  // namespace velmora::app
