/*
 * Turns the events of a run into journal rows and words earlier certifications for the clerk.
 * RunRecorder follows one row at a time: a started event opens it, later events fill it in, and
 * the first ending closes it, after which events are ignored until the next start. Without a
 * journal it records nothing, and when no row could be opened the rest of that run's events are
 * dropped. The free functions open and tidy the journal, find a PDF certified before and phrase
 * what became of its upload.
 */
#include "app/run_journal.h"

#include <QDateTime>

#include "pdf_identity/candidate_identity.h"

namespace velmora::app {

namespace {

using automation::RunEvent;
using automation::RunEventKind;

// A source that matches none of the names is stored as unknown, so an unfamiliar one does not stop
// the identity from being recorded.
journal::IdentitySource identity_source(const std::string& source) {
  if (source == pdf_identity::SOURCE_PDF_TEXT) return journal::IdentitySource::text;
  if (source == pdf_identity::SOURCE_OCR || source == "windows_ocr")
    return journal::IdentitySource::ocr;
  if (source == automation::SOURCE_TYPED) return journal::IdentitySource::typed;
  return journal::IdentitySource::unknown;
}

journal::DeclarationType declaration_type(const std::string& type) {
  if (type == "theory") return journal::DeclarationType::theory;
  if (type == "practice") return journal::DeclarationType::practice;
  return journal::DeclarationType::unknown;
}

}  // namespace

// Every name other than "Chrome" and "Edge", an empty one included, is recorded as Firefox.
journal::Browser journal_browser(const std::string& browser_name) {
  if (browser_name == "Chrome") return journal::Browser::chrome;
  if (browser_name == "Edge") return journal::Browser::edge;
  return journal::Browser::firefox;
}

// Matches by the file's SHA-256, not by its path. No journal, a PDF that cannot be described and a
// failed lookup all give nothing, so the caller cannot tell them from a declaration that was never
// certified.
std::optional<journal::RunRecord> certified_run_of(const journal::Journal* journal,
                                                   const std::filesystem::path& pdf) {
  if (journal == nullptr) return std::nullopt;
  // The browser is only a filler for the required argument: nothing but the hash is used from this
  // description.
  const journal::Result<journal::RunStart> described =
      journal::describe_declaration(pdf, journal::Browser::firefox);
  if (!described) return std::nullopt;
  journal::Result<std::optional<journal::RunRecord>> found =
      journal->find_certified_by_sha(described->declaration_sha256);
  if (!found) return std::nullopt;
  return std::move(found).value();
}

namespace {

// A row without an end time falls back to its start. The raw count goes to fromMSecsSinceEpoch(),
// so TimePoint has to tick in milliseconds.
QString certified_at(const journal::RunRecord& run) {
  const journal::TimePoint when = run.ended_at.value_or(run.started_at);
  return QDateTime::fromMSecsSinceEpoch(when.time_since_epoch().count())
      .toLocalTime()
      .toString(QStringLiteral("dd/MM/yyyy HH:mm"));
}

// What became of the upload of an earlier certification, as the end of a sentence.
QString upload_fate(const journal::RunRecord& run) {
  const QString candidate =
      run.surname.empty()
          ? QStringLiteral("στον μαθητή")
          : QStringLiteral("στον μαθητή %1").arg(QString::fromStdString(run.surname));
  // There is no default case; certified_only and running leave the switch and share the sentence
  // below it, that no upload has been made.
  switch (run.outcome) {
    case journal::Outcome::uploaded:
      return QStringLiteral("μεταφορτώθηκε %1").arg(candidate);
    case journal::Outcome::upload_declined:
      return QStringLiteral("επιλέχθηκε να μη μεταφορτωθεί στον μαθητή");
    case journal::Outcome::failed:
      return QStringLiteral("η μεταφόρτωση %1 απέτυχε").arg(candidate);
    case journal::Outcome::stopped:
      return QStringLiteral("η μεταφόρτωση στον μαθητή διακόπηκε πριν ολοκληρωθεί");
    case journal::Outcome::interrupted:
      return QStringLiteral("το πρόγραμμα έκλεισε πριν γίνει η μεταφόρτωση στον μαθητή");
    case journal::Outcome::certified_only:
    case journal::Outcome::running:
      break;
  }
  return QStringLiteral("δεν έχει μεταφορτωθεί στον μαθητή");
}

}  // namespace

// The two-value form of arg() fills both places in one pass, so a "%1" inside a surname is not
// taken for a placeholder.
QString earlier_certification_question(const journal::RunRecord& run) {
  return QStringLiteral("Η δήλωση αυτή βεβαιώθηκε ήδη στις %1 και %2. Να βεβαιωθεί ξανά;")
      .arg(certified_at(run), upload_fate(run));
}

QString earlier_certification_note(const journal::RunRecord& run) {
  return QStringLiteral("Βεβαιώθηκε στις %1 και %2.").arg(certified_at(run), upload_fate(run));
}

// Any outcome but uploaded counts, a declined upload too, provided the certified file is still
// there. The error_code overload makes an unreachable path give false instead of throwing.
bool upload_is_missing(const journal::RunRecord& run) {
  std::error_code error;
  return run.outcome != journal::Outcome::uploaded && !run.certified_path.empty() &&
         std::filesystem::is_regular_file(run.certified_path, error);
}

// Only a failed open leaves the journal empty. Failures of the two tidying steps add a log line
// and the journal is still handed back.
OpenedJournal open_run_journal(const std::filesystem::path& path, int keep_days,
                               journal::JournalOptions options) {
  OpenedJournal opened;
  // Copied before options is moved into open(), because the age limit further down still needs
  // this clock.
  const auto now = options.now;
  journal::Result<journal::Journal> result = journal::Journal::open(path, std::move(options));
  if (!result) {
    opened.log_lines << QString::fromStdString(result.error().message);
    return opened;
  }
  opened.journal = std::make_shared<journal::Journal>(std::move(result).value());
  if (const auto& set_aside = opened.journal->set_aside())
    opened.log_lines << QString::fromStdString(set_aside->message);

  const journal::Result<std::int64_t> interrupted = opened.journal->mark_interrupted_runs();
  if (!interrupted) {
    opened.log_lines << QString::fromStdString(interrupted.error().message);
  } else if (interrupted.value() > 0) {
    opened.log_lines << QStringLiteral(
                            "Στο ιστορικό σημειώθηκαν %1 εκτελέσεις που διακόπηκαν όταν έκλεισε "
                            "το πρόγραμμα.")
                            .arg(interrupted.value());
  }
  // Zero or a negative number keeps the whole history; 30 removes what is older than 30 days
  // before now().
  if (keep_days > 0) {
    const journal::Result<std::int64_t> removed =
        opened.journal->remove_older_than(now() - std::chrono::days(keep_days));
    if (!removed) opened.log_lines << QString::fromStdString(removed.error().message);
  }
  return opened;
}

RunRecorder::RunRecorder(std::shared_ptr<journal::Journal> journal, Log log)
    : journal_(std::move(journal)), log_(std::move(log)) {}

// Only remembered here: the next started event uses it up, and on_end() drops it if no such event
// came.
void RunRecorder::continue_row(journal::RunId id) { continued_ = id; }

void RunRecorder::check(const journal::JournalError& error) {
  if (error_logged_) return;
  error_logged_ = true;
  log_(QString::fromStdString(error.message));
}

// Closes the row once. The flag is cleared before the write, so the first ending stands: after an
// uploaded event, the certified_only from on_end(true) changes nothing.
void RunRecorder::finish(journal::Outcome outcome, std::string_view stage,
                         std::string_view message) {
  if (!journal_ || !row_ || !row_open_) return;
  row_open_ = false;
  check(journal_->finish(*row_, outcome, stage, message));
}

void RunRecorder::on_event(const RunEvent& event) {
  if (!journal_) return;
  if (event.kind == RunEventKind::not_started) {
    // A queue's declaration that its end left untouched still has its row, which says why.
    RunEvent started = event;
    // Replayed as a start to get a row, which is then closed at once as stopped. If no row could
    // be opened, finish() finds none and does nothing.
    started.kind = RunEventKind::started;
    on_event(started);
    return finish(journal::Outcome::stopped, {}, event.message);
  }
  if (event.kind == RunEventKind::started) {
    // A new run: its own row (or the row it continues), and its own first write error.
    error_logged_ = false;
    // Forgotten before a new row is sought, so that if opening one fails, this run's events cannot
    // land on the previous run's row.
    row_.reset();
    row_open_ = false;
    // std::exchange empties continued_ as it reads it, so a continuation serves one run, even when
    // reopening its row fails.
    if (const std::optional<journal::RunId> continued = std::exchange(continued_, std::nullopt);
        continued && journal_->reopen_for_upload(*continued).ok()) {
      row_ = continued;
    } else {
      // Also a row that can no longer be continued (the history was cleared meanwhile): the
      // run still gets a row of its own.
      const journal::Result<journal::RunStart> start =
          journal::describe_declaration(event.declaration, journal_browser(event.browser));
      if (!start) return check(start.error());
      const journal::Result<journal::RunId> id = journal_->start_run(start.value());
      if (!id) return check(id.error());
      row_ = id.value();
    }
    row_open_ = true;
    return;
  }
  // Drops events that come before a row is open or after its ending.
  if (!row_ || !row_open_) return;
  switch (event.kind) {
    case RunEventKind::started:
    case RunEventKind::not_started:
      break;
    case RunEventKind::pdf_saved: {
      // Describes the certified file, not the original declaration, to get its own hash; the
      // browser is again a filler. If this fails, the certified path is not recorded either, but
      // the row stays open for later events.
      const journal::Result<journal::RunStart> certified =
          journal::describe_declaration(event.certified_pdf, journal::Browser::firefox);
      if (!certified) return check(certified.error());
      check(journal_->record_certified(*row_, event.certified_pdf.string(),
                                       certified->declaration_sha256));
      break;
    }
    case RunEventKind::declaration_type:
      check(journal_->record_declaration_type(*row_, declaration_type(event.declaration_type)));
      break;
    case RunEventKind::identity_confirmed:
      check(journal_->record_identity(*row_, event.surname, event.tax_number,
                                      identity_source(event.identity_source)));
      break;
    case RunEventKind::upload_target:
      check(journal_->record_upload_target(*row_, event.record_url, event.attachment_type));
      break;
    case RunEventKind::uploaded:
      finish(journal::Outcome::uploaded);
      break;
    case RunEventKind::upload_declined:
      finish(journal::Outcome::upload_declined);
      break;
    case RunEventKind::stopped:
      // A stop with «Διακοπή» names where; one at a run's own question needs no words.
      if (event.message.empty())
        finish(journal::Outcome::stopped);
      else
        finish(journal::Outcome::stopped, automation::stage_label(event.stage), event.message);
      break;
    case RunEventKind::failed:
      finish(journal::Outcome::failed, automation::stage_label(event.stage), event.message);
      break;
  }
}

// Called when the run is over, as a fallback for a row that no event has closed. A failed event
// has already stored its stage and message, so the stage-less failure given here does not replace
// them.
void RunRecorder::on_end(bool completed, const std::string& failure_message) {
  // Otherwise a run that ended before its started event would pass its row on to the next,
  // unrelated run.
  continued_.reset();
  if (completed) {
    finish(journal::Outcome::certified_only);
  } else {
    finish(journal::Outcome::failed, {}, failure_message);
  }
}

}  // namespace velmora::app
