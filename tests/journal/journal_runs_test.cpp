// A run's row from start to end, as the program writes it, and the questions the window and
// the start of a run ask of the journal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "journal/csv_export.h"
#include "journal/journal.h"
#include "journal_files.h"

namespace velmora::journal::test {
namespace {
using namespace std::chrono_literals;

constexpr const char* DECLARATION_SHA =
    "3f79bb7b435b05321651daefd374cdc681dc06faa65e374e38337b88ca046dea";
constexpr const char* CERTIFIED_SHA =
    "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// Both strings are taken by value and moved on. A test that cares about the file name passes just
// that and keeps the default hash, so several runs can describe the same declaration, which the
// lookup by hash further down relies on.
RunStart declaration(std::string name = "Υ.Δ. Παπαδόπουλος.pdf",
                     std::string sha = DECLARATION_SHA) {
  return RunStart{std::move(name), 48213, std::move(sha), Browser::chrome};
}

using JournalRuns = JournalFiles;

// The three flags choose which optional writes happen between start and finish, and the same flags
// choose the values expected back. A field whose write was skipped must therefore read as empty or
// unknown.
struct LifecycleCase {
  const char* name;
  Outcome outcome;
  bool certified;
  bool identified;
  bool targeted;
  // Handed to finish and expected back unchanged. A stage is not tied to a failure: the run
  // stopped at the SMS carries the stage "sms" with an empty message.
  const char* stage;
  const char* message;
};

TEST_F(JournalRuns, EachOutcomeEndsTheRowWithWhatTheRunLearned) {
  const LifecycleCase cases[] = {
      {"failed before the certificate", Outcome::failed, false, false, false, "certification",
       "Η υπηρεσία δεν απάντησε."},
      {"stopped while waiting for the SMS", Outcome::stopped, false, false, false, "sms", ""},
      {"certified, upload not asked", Outcome::certified_only, true, false, false, "", ""},
      {"certified, upload declined", Outcome::upload_declined, true, false, false, "", ""},
      {"failed during the upload", Outcome::failed, true, true, true, "upload",
       "Η προσθήκη του αρχείου απέτυχε: «Σφάλμα, δοκιμάστε ξανά»."},
      {"uploaded", Outcome::uploaded, true, true, true, "", ""},
  };
  Journal journal = open_journal();
  // The cases share one journal and one clock that is not set back, so each run starts 95 seconds
  // after the one before it; the third starts 190 seconds after the first.
  for (const LifecycleCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, taken before advance moves the clock. The journal reads the same clock through the
    // shared pointer captured in options(), so start_run must stamp exactly this value.
    const TimePoint started = *clock;
    const Result<RunId> id = journal.start_run(declaration());
    ASSERT_TRUE(id.ok()) << id.error().detail;
    EXPECT_EQ(journal.find_run(id.value()).value()->outcome, Outcome::running);

    ASSERT_TRUE(journal.record_declaration_type(id.value(), DeclarationType::practice).ok());
    const RunId run_id = id.value();
    // A skipped step yields a successful WriteResult built from Written, so the assertion below
    // suits both branches and fails just when a write that was really made is refused. The
    // identity and upload target steps work the same way.
    const WriteResult certified =
        c.certified ? journal.record_certified(run_id, "/home/u/Downloads/Velmora/kalvor.pdf",
                                               CERTIFIED_SHA)
                    : WriteResult(Written{});
    ASSERT_TRUE(certified.ok());
    const WriteResult identified =
        c.identified
            ? journal.record_identity(run_id, "Παπαδόπουλος", "123456789", IdentitySource::ocr)
            : WriteResult(Written{});
    ASSERT_TRUE(identified.ok());
    const WriteResult targeted =
        c.targeted ? journal.record_upload_target(run_id, "https://school.example/record/77",
                                                  "Βεβαίωση πρακτικής")
                   : WriteResult(Written{});
    ASSERT_TRUE(targeted.ok());
    // Without this step the start and end times would be equal, and a journal that mixed up the
    // two columns would still pass.
    advance(95s);
    ASSERT_TRUE(journal.finish(id.value(), c.outcome, c.stage, c.message).ok());

    const std::optional<RunRecord> run = journal.find_run(id.value()).value();
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->outcome, c.outcome);
    EXPECT_EQ(run->started_at, started);
    EXPECT_EQ(run->ended_at, started + 95s);
    EXPECT_EQ(run->declaration_name, "Υ.Δ. Παπαδόπουλος.pdf");
    EXPECT_EQ(run->declaration_size, 48213u);
    EXPECT_EQ(run->declaration_sha256, DECLARATION_SHA);
    EXPECT_EQ(run->browser, Browser::chrome);
    EXPECT_EQ(run->declaration_type, DeclarationType::practice);
    EXPECT_EQ(run->certified_sha256, c.certified ? CERTIFIED_SHA : "");
    EXPECT_EQ(run->surname, c.identified ? "Παπαδόπουλος" : "");
    EXPECT_EQ(run->tax_number, c.identified ? "123456789" : "");
    EXPECT_EQ(run->identity_source, c.identified ? IdentitySource::ocr : IdentitySource::unknown);
    EXPECT_EQ(run->record_url, c.targeted ? "https://school.example/record/77" : "");
    EXPECT_EQ(run->failure_stage, c.stage);
    EXPECT_EQ(run->failure_message, c.message);
    // Finishing a run does not count as an attempt, not even after an upload. The retry test below
    // sees the counter become 1 once reopen_for_upload is called.
    EXPECT_EQ(run->upload_attempts, 0);
  }
  // One row per case: the writes after start_run changed the row it made and added none of their
  // own.
  EXPECT_EQ(journal.query().value().size(), std::size(cases));
}

TEST_F(JournalRuns, AnEndedOrUnknownRunTakesNoMoreWrites) {
  Journal journal = open_journal();
  const RunId id = journal.start_run(declaration()).value();
  EXPECT_EQ(journal.finish(id, Outcome::running).error().kind, JournalErrorKind::write_failed)
      << "a finish must end the run";
  // The finish refused above must have left the run open. Had it closed the row, this call would
  // answer run_not_found, as the loop below does for an ended run.
  ASSERT_TRUE(journal.finish(id, Outcome::certified_only).ok());

  // The first target exists but has ended; the second has no row, since the journal holds a single
  // run. Both get the same error kind, so a caller cannot tell the two situations apart from it.
  for (const RunId target : {id, id + 100}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(journal.finish(target, Outcome::failed, "x", "y").error().kind,
              JournalErrorKind::run_not_found);
    EXPECT_EQ(journal.record_certified(target, "/p.pdf", CERTIFIED_SHA).error().kind,
              JournalErrorKind::run_not_found);
    EXPECT_EQ(journal.record_identity(target, "Α", "1", IdentitySource::typed).error().kind,
              JournalErrorKind::run_not_found);
    EXPECT_EQ(journal.record_upload_target(target, "u", "t").error().kind,
              JournalErrorKind::run_not_found);
    EXPECT_EQ(journal.record_declaration_type(target, DeclarationType::theory).error().kind,
              JournalErrorKind::run_not_found);
  }
  // The error kinds alone would not show that the row stayed as it was. Reading it back proves
  // that the stage "x" and the type theory, both offered in the loop, were not stored.
  const RunRecord run = *journal.find_run(id).value();
  EXPECT_EQ(run.outcome, Outcome::certified_only);
  EXPECT_EQ(run.failure_stage, "");
  EXPECT_EQ(run.declaration_type, DeclarationType::unknown);
}

TEST_F(JournalRuns, StartUpMarksRunsLeftRunningAsInterrupted) {
  // The ids are declared outside the inner scope because they must outlive the first journal.
  // Leaving that scope destroys it while two runs are still marked running, which is the state
  // this test needs on disk.
  RunId finished = 0, cut_short = 0, also_cut_short = 0;
  {
    Journal journal = open_journal();
    finished = journal.start_run(declaration()).value();
    ASSERT_TRUE(journal.finish(finished, Outcome::uploaded).ok());
    cut_short = journal.start_run(declaration()).value();
    also_cut_short = journal.start_run(declaration()).value();
    ASSERT_TRUE(journal.record_certified(also_cut_short, "/c.pdf", CERTIFIED_SHA).ok());
  }  // the program ends without finishing them

  Journal journal = open_journal();
  // The count shows that opening the file does not mark anything by itself: had it done so, no
  // running row would be left to count here. The finished run is not among the two.
  EXPECT_EQ(journal.mark_interrupted_runs().value(), 2);
  for (const RunId id : {cut_short, also_cut_short}) {
    const RunRecord run = *journal.find_run(id).value();
    EXPECT_EQ(run.outcome, Outcome::interrupted);
    EXPECT_EQ(run.failure_message, MESSAGE_INTERRUPTED);
    EXPECT_FALSE(run.ended_at.has_value()) << "when it ended is not known";
  }
  // Marking changes the outcome and the message but must keep what the run had already learned,
  // here the hash of its certified copy.
  EXPECT_EQ(journal.find_run(also_cut_short).value()->certified_sha256, CERTIFIED_SHA);
  EXPECT_EQ(journal.find_run(finished).value()->outcome, Outcome::uploaded);
  // The first pass left no row running, so a repeated call finds nothing to change and reports 0.
  EXPECT_EQ(journal.mark_interrupted_runs().value(), 0);
}

TEST_F(JournalRuns, AnUploadRetriedRecordsItsOutcomeOnTheSameRow) {
  Journal journal = open_journal();
  const RunId id = journal.start_run(declaration()).value();
  ASSERT_TRUE(journal.record_certified(id, "/c.pdf", CERTIFIED_SHA).ok());
  ASSERT_TRUE(journal.finish(id, Outcome::failed, "upload", "Η σύνδεση έληξε.").ok());

  // Reopening takes a run that has ended and has a certified copy. It puts the outcome back to
  // running, clears the end time and the failure message, and raises the attempts from 0 to 1.
  ASSERT_TRUE(journal.reopen_for_upload(id).ok());
  RunRecord run = *journal.find_run(id).value();
  EXPECT_EQ(run.outcome, Outcome::running);
  EXPECT_FALSE(run.ended_at.has_value());
  EXPECT_EQ(run.failure_message, "");
  EXPECT_EQ(run.upload_attempts, 1);
  EXPECT_EQ(journal.reopen_for_upload(id).error().kind, JournalErrorKind::not_reopenable)
      << "it is already running";

  // Accepted because the row is running again; on an ended row the same write answers
  // run_not_found, as the test of ended runs shows.
  ASSERT_TRUE(journal.record_identity(id, "Οικονόμου", "987654321", IdentitySource::typed).ok());
  ASSERT_TRUE(journal.finish(id, Outcome::uploaded).ok());
  run = *journal.find_run(id).value();
  EXPECT_EQ(run.outcome, Outcome::uploaded);
  EXPECT_EQ(run.certified_sha256, CERTIFIED_SHA);
  // This count has to come before the next start_run, which adds a row for the refusal checks.
  EXPECT_EQ(journal.query().value().size(), 1u) << "no second row";

  const RunId never_certified = journal.start_run(declaration()).value();
  ASSERT_TRUE(journal.finish(never_certified, Outcome::failed, "sign-in", "x").ok());
  // The two refusals differ: a run that exists but has no certified copy is not_reopenable, while
  // an id without a row is run_not_found.
  EXPECT_EQ(journal.reopen_for_upload(never_certified).error().kind,
            JournalErrorKind::not_reopenable);
  EXPECT_EQ(journal.reopen_for_upload(never_certified + 50).error().kind,
            JournalErrorKind::run_not_found);
}

TEST_F(JournalRuns, SurnamesMatchWhateverTheirAccentsOrCase) {
  Journal journal = open_journal();
  // The tax number doubles as the label of a row, so the cases below can name the rows they expect
  // without knowing their ids.
  const std::pair<const char*, const char*> stored[] = {
      {"Παπαδόπουλος", "111111111"},
      {"Καΐρης", "222222222"},
      {"Παπαδάκης", "333333333"},
      {"Ντε Λα Γκάρντια", "444444444"},
  };
  for (const auto& [surname, tax] : stored) {
    const RunId id = journal.start_run(declaration()).value();
    ASSERT_TRUE(journal.record_identity(id, surname, tax, IdentitySource::text).ok());
    ASSERT_TRUE(journal.finish(id, Outcome::uploaded).ok());
  }
  // The queries vary accents, case, the final sigma, the diaeresis and extra spaces at the ends or
  // between words. The beginning of a surname is enough to match, so "παπαδ" finds two rows, and a
  // surname that is not stored gives a successful query with no rows.
  const struct {
    const char* query;
    std::vector<std::string> found;
  } cases[] = {
      {"ΠΑΠΑΔΟΠΟΥΛΟΣ", {"111111111"}},
      {"παπαδοπουλος", {"111111111"}},
      {"παπαδόπουλοσ", {"111111111"}},
      {"  Παπαδόπουλος ", {"111111111"}},
      {"ΚΑΙΡΗΣ", {"222222222"}},
      {"καϊρης", {"222222222"}},
      {"ντε  λα γκαρντια", {"444444444"}},
      {"παπαδ", {"333333333", "111111111"}},
      {"Ιωάννου", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    RunFilter filter;
    filter.surname = c.query;
    std::vector<std::string> found;
    for (const RunRecord& run : journal.query(filter).value()) found.push_back(run.tax_number);
    // The comparison includes the order. The clock does not move in this test, so the rows share
    // one start time, and "παπαδ" expects the row added later, 333333333, before 111111111.
    EXPECT_EQ(found, c.found);
  }
}

TEST_F(JournalRuns, FiltersCombineAndRowsComeNewestFirst) {
  Journal journal = open_journal();
  const struct {
    const char* file;
    const char* tax;
  } runs[] = {
      {"Δήλωση Θεωρίας.pdf", "111111111"},
      {"δηλωση πρακτικης.pdf", "111111111"},
      {"scan-0042.pdf", "222222222"},
  };
  // Filled in start order, so ids[0] starts at the base time, ids[1] 24 hours later and ids[2] 48
  // hours later. The runs are left unfinished, which the queries below do not mind.
  std::vector<RunId> ids;
  for (const auto& run : runs) {
    const RunId id = journal.start_run(declaration(run.file)).value();
    ASSERT_TRUE(journal.record_identity(id, "Α", run.tax, IdentitySource::text).ok());
    ids.push_back(id);
    advance(24h);
  }
  const auto ids_of = [&](const RunFilter& filter) {
    std::vector<RunId> found;
    for (const RunRecord& run : journal.query(filter).value()) found.push_back(run.id);
    return found;
  };
  const TimePoint first = TimePoint(std::chrono::milliseconds(BASE_MILLIS));
  RunFilter all;
  EXPECT_EQ(ids_of(all), (std::vector<RunId>{ids[2], ids[1], ids[0]}));
  RunFilter tax;
  tax.tax_number = "111111111";
  EXPECT_EQ(ids_of(tax), (std::vector<RunId>{ids[1], ids[0]}));
  RunFilter name;
  name.file_name = "ΔΗΛΩΣΗ";
  EXPECT_EQ(ids_of(name), (std::vector<RunId>{ids[1], ids[0]}));
  RunFilter range;
  // The bounds fall exactly on two start times: ids[1] starts at the lower bound and is kept,
  // ids[2] starts at the upper bound and is left out.
  range.started_from = first + 24h;
  range.started_until = first + 48h;
  EXPECT_EQ(ids_of(range), (std::vector<RunId>{ids[1]})) << "from inclusive, until exclusive";
  // Starts as a copy of the tax filter, so both conditions apply. The lower bound lies 1 ms after
  // the start of ids[0], which drops that row although its tax number matches.
  RunFilter tax_and_range = tax;
  tax_and_range.started_from = first + 1ms;
  EXPECT_EQ(ids_of(tax_and_range), (std::vector<RunId>{ids[1]}));
  RunFilter newest;
  newest.limit = 1;
  EXPECT_EQ(ids_of(newest), (std::vector<RunId>{ids[2]}));
  RunFilter percent;
  // In an SQL LIKE pattern a percent sign matches any text, so a filter passed on unescaped would
  // return all three rows here.
  percent.file_name = "%";
  EXPECT_TRUE(ids_of(percent).empty()) << "filter text is text, not a pattern";
}

TEST_F(JournalRuns, ACertifiedDeclarationIsFoundByEitherHash) {
  Journal journal = open_journal();
  const RunId certified = journal.start_run(declaration()).value();
  ASSERT_TRUE(journal.record_certified(certified, "/c.pdf", CERTIFIED_SHA).ok());
  ASSERT_TRUE(journal.finish(certified, Outcome::upload_declined).ok());
  advance(1h);
  // A newer run of the same declaration that ended without a certificate. A lookup that simply
  // took the latest row with this hash would return it and hide the certified one.
  const RunId failed_later = journal.start_run(declaration()).value();
  ASSERT_TRUE(journal.finish(failed_later, Outcome::failed, "sign-in", "x").ok());

  // The third value is the declaration's hash in capitals, so the lookup must ignore the case of
  // the hex digits.
  for (const std::string& sha :
       {std::string(DECLARATION_SHA), std::string(CERTIFIED_SHA),
        std::string("3F79BB7B435B05321651DAEFD374CDC681DC06FAA65E374E38337B88CA046DEA")}) {
    SCOPED_TRACE(sha);
    const std::optional<RunRecord> found = journal.find_certified_by_sha(sha).value();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->id, certified) << "the run that did not certify it does not count";
    EXPECT_EQ(found->outcome, Outcome::upload_declined);
  }
  // Finding nothing is not an error: the result is ok and holds an empty optional.
  EXPECT_FALSE(journal.find_certified_by_sha(std::string(64, '0')).value().has_value());
}

TEST_F(JournalRuns, RetentionAndClearKeepRunsStillGoing) {
  Journal journal = open_journal();
  const RunId oldest = journal.start_run(declaration()).value();
  ASSERT_TRUE(journal.finish(oldest, Outcome::uploaded).ok());
  const RunId old_but_running = journal.start_run(declaration()).value();
  // Moves the clock 60 days on, so the first two runs are 60 days old and the next one is new.
  advance(24h * 60);
  const RunId recent = journal.start_run(declaration()).value();
  ASSERT_TRUE(journal.finish(recent, Outcome::failed, "x", "y").ok());

  // The limit lies 30 days back. Two runs started before it, but one of them is still running, so
  // a single row is removed.
  EXPECT_EQ(journal.remove_older_than(*clock - 24h * 30).value(), 1);
  EXPECT_FALSE(journal.find_run(oldest).value().has_value());
  EXPECT_TRUE(journal.find_run(old_but_running).value().has_value());
  EXPECT_TRUE(journal.find_run(recent).value().has_value());

  // Clearing follows the same rule: the recent finished run goes and the running one stays, which
  // makes the count 1.
  EXPECT_EQ(journal.clear().value(), 1);
  std::vector<RunId> left;
  for (const RunRecord& run : journal.query().value()) left.push_back(run.id);
  EXPECT_EQ(left, std::vector<RunId>{old_but_running});
  // The spared row must still be usable, so the run can be ended normally after the clearing.
  EXPECT_TRUE(journal.finish(old_but_running, Outcome::stopped).ok());
}

// The journal holds tax numbers and surnames: "clear" must take them off the disk. Debian's
// SQLite overwrites deleted rows by default, so here this checks mostly that the write-ahead
// log gives up its copies; builds without that default rely on the journal's own pragma.
TEST_F(JournalRuns, ClearedRowsLeaveNoTraceInTheFiles) {
  const std::string surname = "Χατζηιωαννίδου";
  const std::string tax_number = "918273645";
  Journal journal = open_journal();
  for (int i = 0; i < 20; ++i) {
    const RunId id = journal.start_run(declaration()).value();
    ASSERT_TRUE(journal.record_identity(id, surname, tax_number, IdentitySource::text).ok());
    ASSERT_TRUE(journal.finish(id, Outcome::uploaded).ok());
  }
  // With a write-ahead log, rows just written may sit in the log and not yet in the main file, so
  // both are searched.
  const std::string before = read_bytes(path) + read_bytes(with_suffix(path, "-wal"));
  ASSERT_NE(before.find(tax_number), std::string::npos) << "the check below would prove nothing";
  ASSERT_TRUE(journal.clear().ok());
  // The journal is still open here, so the log cannot have vanished merely through closing it. A
  // log file that does not exist reads as an empty string and passes.
  for (const char* suffix : {"", "-wal"}) {
    const std::string bytes = read_bytes(with_suffix(path, suffix));
    EXPECT_EQ(bytes.find(tax_number), std::string::npos) << suffix;
    EXPECT_EQ(bytes.find(surname), std::string::npos) << suffix;
  }
}

TEST_F(JournalRuns, AWriteBlockedByAnotherProgramComesBackAsBusy) {
  JournalOptions impatient = options();
  // With no waiting time a locked database is reported at once, which keeps the test quick and its
  // result independent of timing.
  impatient.busy_timeout = 0ms;
  Journal journal = std::move(Journal::open(path, impatient)).value();
  const RunId id = journal.start_run(declaration()).value();
  {
    RawDatabase other(path);
    // BEGIN IMMEDIATE takes SQLite's write lock without changing anything, so the journal's next
    // write meets a lock held by a second connection.
    other.execute("BEGIN IMMEDIATE");
    const WriteResult blocked = journal.record_certified(id, "/c.pdf", CERTIFIED_SHA);
    ASSERT_FALSE(blocked.ok());
    EXPECT_EQ(blocked.error().kind, JournalErrorKind::busy);
    EXPECT_EQ(blocked.error().message, MESSAGE_BUSY);
    // Gives the lock back, so that the same write can succeed below. Being busy must not leave the
    // journal unusable.
    other.execute("ROLLBACK");
  }
  EXPECT_TRUE(journal.record_certified(id, "/c.pdf", CERTIFIED_SHA).ok());
}

TEST_F(JournalRuns, ADeclarationIsDescribedByNameSizeAndStreamedHash) {
  // The fixture creates just the root folder, and write_bytes does not create missing parents.
  fs::create_directories(root / "in");
  const struct {
    const char* name;
    std::string bytes;
    const char* sha256;
  } cases[] = {
      {"empty.pdf", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc.pdf", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Larger than one read, and not a multiple of it.
      {"Δήλωση.pdf", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(root / "in" / c.name, c.bytes);
    const Result<RunStart> start = describe_declaration(root / "in" / c.name, Browser::edge);
    ASSERT_TRUE(start.ok()) << start.error().detail;
    // The name is the last part of the path, without the folder, and Greek letters in it must come
    // through unchanged.
    EXPECT_EQ(start->declaration_name, c.name);
    EXPECT_EQ(start->declaration_size, c.bytes.size());
    EXPECT_EQ(start->declaration_sha256, c.sha256);
    EXPECT_EQ(start->browser, Browser::edge);
  }
  EXPECT_EQ(describe_declaration(root / "in" / "missing.pdf", Browser::edge).error().kind,
            JournalErrorKind::declaration_unreadable);
}

// The journal's API has no place for a password or an SMS code; this checks that a whole run,
// with a failure told in the service's words, leaves nothing of the credentials on disk.
TEST_F(JournalRuns, NoSecretOfTheRunReachesTheFiles) {
  const std::string username = "papadopoulos.g";
  // This value and the SMS code are not handed to any journal call; they exist to be searched for
  // at the end.
  const std::string password = "Sentinel-Κωδ1κός-7c41e9";
  const std::string sms_code = "804215";
  Journal journal = open_journal();
  const RunId id = journal.start_run(declaration()).value();
  ASSERT_TRUE(journal.record_declaration_type(id, DeclarationType::theory).ok());
  ASSERT_TRUE(journal.record_certified(id, "/c.pdf", CERTIFIED_SHA).ok());
  ASSERT_TRUE(journal.record_identity(id, "Παπαδόπουλος", "123456789", IdentitySource::text).ok());
  // The username does enter the journal, inside the failure message. That makes it the control
  // value which shows that the search at the end can find something.
  std::string service_notice = "Ο χρήστης ";
  service_notice += username;
  service_notice += " δεν έχει δικαίωμα πρόσβασης.";
  ASSERT_TRUE(journal.finish(id, Outcome::failed, "upload", service_notice).ok());
  ASSERT_TRUE(journal.reopen_for_upload(id).ok());
  ASSERT_TRUE(journal.finish(id, Outcome::stopped).ok());
  const std::string csv = export_csv(journal.query().value());

  // Reopening cleared the failure message from the row, so the username expected below comes from
  // bytes the files still hold of the earlier write.
  const std::string written = read_bytes(path) + read_bytes(with_suffix(path, "-wal"));
  for (const std::string& secret : {password, sms_code}) {
    EXPECT_EQ(written.find(secret), std::string::npos);
    EXPECT_EQ(csv.find(secret), std::string::npos);
  }
  EXPECT_NE(written.find(username), std::string::npos)
      << "the scan does read the bytes that were written";
}

TEST(JournalPath, LiesBesideTheSavedCredentials) {
  // The text is copied before setenv runs, because the pointer from getenv may no longer be valid
  // afterwards. Later the pointer is just compared with null, to tell an unset variable from an
  // empty one.
  const char* previous = std::getenv("APPDATA");
  const std::string kept = previous != nullptr ? previous : "";
  ::setenv("APPDATA", "/srv/profile/AppData", 1);
  const fs::path found = default_journal_path();
  // The variable is restored before the expectation, so other tests in this process see their own
  // environment whether or not the path is right.
  if (previous != nullptr)
    ::setenv("APPDATA", kept.c_str(), 1);
  else
    ::unsetenv("APPDATA");
  EXPECT_EQ(found, fs::path("/srv/profile/AppData/KalvorPdfHelper/journal.sqlite3"));
}

}  // namespace
}  // namespace velmora::journal::test
