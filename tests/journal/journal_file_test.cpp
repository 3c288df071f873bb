// The journal file itself: where and how it is made, how an older file is brought up to date,
// and what happens to a file this Velmora cannot or must not use.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "journal/schema.h"
#include "journal_files.h"
#include "tests/support/unfit_folders.h"

namespace velmora::journal::test {
namespace {

using JournalFile = JournalFiles;

// Keeps just the read, write and execute bits, so a set-id or sticky bit does not upset a
// comparison. Links are followed: the answer is the target's mode.
fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; }

// The journal stays open while the modes are checked, because SQLite normally deletes the -wal
// file when the last connection closes. The log holds the same personal data as the main file, so
// it has to be just as private.
TEST_F(JournalFile, IsMadePrivateInAPrivateFolderWithAWriteAheadLog) {
  Journal journal = open_journal();
  // A write made through the open journal, so that there is log content on disk to check.
  ASSERT_TRUE(journal.start_run(RunStart{"a.pdf", 1, "00", Browser::firefox}).ok());
  EXPECT_EQ(mode_of(path.parent_path()), fs::perms::owner_all);
  EXPECT_EQ(mode_of(path), fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(fs::exists(with_suffix(path, "-wal")));
  EXPECT_EQ(mode_of(with_suffix(path, "-wal")), fs::perms::owner_read | fs::perms::owner_write);
  RawDatabase raw(path);
  EXPECT_EQ(raw.integer("PRAGMA user_version"), current_schema_version());
}

// The counterpart of the test above: a folder the journal creates becomes 0700, but one already
// there keeps its 0750, which lets the group read but not write. The journal file is 0600 either
// way.
TEST_F(JournalFile, AnExistingFolderKeepsItsMode) {
  fs::create_directories(path.parent_path());
  const fs::perms shared = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
  fs::permissions(path.parent_path(), shared);
  open_journal();
  EXPECT_EQ(mode_of(path.parent_path()), shared);
  EXPECT_EQ(mode_of(path), fs::perms::owner_read | fs::perms::owner_write);
}

// Someone else's folder, or one others may write into, could hold a journal planted for us:
// it is refused, and nothing is made in it.
TEST_F(JournalFile, AFolderOthersOwnOrMayWriteIntoIsRefused) {
  // A sibling of the journal folder, where a link case can point. Being outside that folder, it
  // has to be cleared separately before each case.
  const fs::path elsewhere = path.parent_path().parent_path() / "elsewhere";
  for (const velmora::test::UnfitFolder& c : velmora::test::unfit_folders()) {
    SCOPED_TRACE(c.name);
    // Some folders can be set up by root alone, so an ordinary user's run skips them.
    if (c.needs_root && ::geteuid() != 0) continue;
    std::error_code ignored;
    fs::remove(path.parent_path(), ignored);  // a link goes; a real folder stays for remove_all
    fs::remove_all(path.parent_path());
    fs::remove_all(elsewhere);
    c.make(path.parent_path(), elsewhere);

    const Result<Journal> opened = Journal::open(path, options());
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().kind, JournalErrorKind::unsafe_folder);
    // The user has to learn both what is wrong and which folder it concerns, so the message must
    // name the reason and the path.
    EXPECT_NE(opened.error().message.find(c.reason), std::string::npos) << opened.error().message;
    EXPECT_NE(opened.error().message.find(path.parent_path().string()), std::string::npos);
    EXPECT_FALSE(fs::exists(path)) << "a journal was made in it";
    EXPECT_FALSE(fs::exists(elsewhere / JOURNAL_FILE_NAME)) << "a journal was made behind the link";
  }
}

// Version 1 exactly as it was released, so that the upgrade is tested against the files
// users have, whatever later edits do to the steps in the code.
constexpr const char* VERSION_1_SCHEMA = R"sql(
CREATE TABLE runs (
  id INTEGER PRIMARY KEY AUTOINCREMENT, started_at INTEGER NOT NULL, ended_at INTEGER,
  declaration_name TEXT NOT NULL, declaration_size INTEGER NOT NULL,
  declaration_sha256 TEXT NOT NULL, browser TEXT NOT NULL,
  certified_path TEXT NOT NULL DEFAULT '', certified_sha256 TEXT NOT NULL DEFAULT '',
  declaration_type TEXT NOT NULL DEFAULT '', surname TEXT NOT NULL DEFAULT '',
  tax_number TEXT NOT NULL DEFAULT '', identity_source TEXT NOT NULL DEFAULT '',
  record_url TEXT NOT NULL DEFAULT '', attachment_type TEXT NOT NULL DEFAULT '',
  outcome TEXT NOT NULL, failure_stage TEXT NOT NULL DEFAULT '',
  failure_message TEXT NOT NULL DEFAULT '');
INSERT INTO runs VALUES (7, 1773480413000, 1773480500000, 'θεωρία.pdf', 5120, 'aa', 'firefox',
  '/d/kalvor_document.pdf', 'bb', 'theory', 'Καΐρης', '222222222', 'ocr',
  'https://school.example/r/1', 'Βεβαίωση θεωρίας', 'uploaded', '', '');
INSERT INTO runs VALUES (8, 1773480600000, NULL, 'x.pdf', 9, 'cc', 'chrome', '', '', '', '', '',
  '', '', '', 'running', '', '');
PRAGMA user_version = 1;
)sql";

// Writes through RawDatabase and not Journal::open, which would upgrade the file at once. The
// folder is made first because SQLite creates a missing file but not its folders.
void build_version_1(const fs::path& path) {
  fs::create_directories(path.parent_path());
  RawDatabase raw(path);
  raw.execute(VERSION_1_SCHEMA);
}

// One starting state. `build` is called after the journal folder has been removed, so it makes
// whatever folders it needs; `rows` is the number of runs it leaves behind.
struct EarlierVersion {
  const char* name;
  std::function<void(const fs::path&)> build;
  std::size_t rows;
};

TEST_F(JournalFile, EveryEarlierVersionIsBroughtUpToDateWithItsRowsIntact) {
  const EarlierVersion cases[] = {
      {"no file at all", [](const fs::path&) {}, 0},
      {"an empty file (version 0)",
       [](const fs::path& p) {
         fs::create_directories(p.parent_path());
         // SQLite takes a zero-byte file as a valid empty database whose user_version reads 0, so
         // this must be upgraded and not treated as damaged.
         write_bytes(p, "");
       },
       0},
      {"version 1", build_version_1, 2},
  };
  for (const EarlierVersion& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the log along with the journal, so that no case starts with the previous one's
    // writes.
    fs::remove_all(path.parent_path());
    c.build(path);
    {
      // Lives in its own block so that it is closed before RawDatabase looks at the finished file.
      Journal journal = open_journal();
      const std::vector<RunRecord> runs = journal.query().value();
      ASSERT_EQ(runs.size(), c.rows);
      if (c.rows > 0) {
        // The later run comes first: id 8 is runs[0] and id 7 is runs[1].
        const RunRecord& old = runs[1];
        EXPECT_EQ(old.id, 7);
        EXPECT_EQ(old.started_at.time_since_epoch().count(), 1773480413000);
        EXPECT_EQ(old.ended_at->time_since_epoch().count(), 1773480500000);
        EXPECT_EQ(old.declaration_name, "θεωρία.pdf");
        EXPECT_EQ(old.declaration_size, 5120u);
        EXPECT_EQ(old.certified_path, "/d/kalvor_document.pdf");
        EXPECT_EQ(old.declaration_type, DeclarationType::theory);
        EXPECT_EQ(old.identity_source, IdentitySource::ocr);
        EXPECT_EQ(old.attachment_type, "Βεβαίωση θεωρίας");
        EXPECT_EQ(old.outcome, Outcome::uploaded);
        // Version 1 has no column for upload attempts, so a row from that time has to read as 0.
        EXPECT_EQ(old.upload_attempts, 0);
        EXPECT_EQ(runs[0].outcome, Outcome::running);
        RunFilter unaccented;
        // Differs from the stored «Καΐρης» in its small first letter and missing accent marks. A
        // match shows that the upgrade made old rows searchable too, not just rows written after
        // it.
        unaccented.surname = "καιρης";
        const std::vector<RunRecord> found = journal.query(unaccented).value();
        ASSERT_EQ(found.size(), 1u) << "surnames written before the upgrade are searchable";
        EXPECT_EQ(found[0].id, 7);
        // Run 8 is the one row still marked running, hence 1. This comes after the check of
        // runs[0], since it changes that row's outcome in the database.
        EXPECT_EQ(journal.mark_interrupted_runs().value(), 1);
      }
      EXPECT_TRUE(journal.start_run(RunStart{"n.pdf", 1, "00", Browser::chrome}).ok());
    }
    RawDatabase raw(path);
    EXPECT_EQ(raw.integer("PRAGMA user_version"), current_schema_version());
    // The extra one is the run started just above: 0 rows become 1, and version 1's 2 become 3. A
    // lost or doubled old row would show here.
    EXPECT_EQ(raw.integer("SELECT count(*) FROM runs"), static_cast<std::int64_t>(c.rows + 1));
  }
}

// Each case leaves just the failing step to be run, then reads the file directly to see that
// nothing of it stayed.
TEST_F(JournalFile, AFailingUpgradeStepLeavesVersionAndRowsAsTheyWere) {
  // The step changes the table before it fails: all of it must be rolled back.
  const std::string failing_sql =
      "ALTER TABLE runs ADD COLUMN doomed TEXT; DELETE FROM runs; SELECT no_such_function();";
  // `steps` replaces the journal's own upgrade steps, and `version` is the user_version the file
  // had before the attempt and must still have after it.
  const struct {
    const char* name;
    std::function<void(const fs::path&)> build;
    std::vector<MigrationStep> steps;
    std::int64_t version;
  } cases[] = {
      {"version 1, its step to version 2 fails",
       build_version_1,
       {journal_migrations()[0], {2, failing_sql}},
       1},
      {"current version, a later step fails",
       [](const fs::path& p) {
         // Starting from version 1 and upgrading normally gives a current file that holds the two
         // known runs, so the row count below suits both cases.
         build_version_1(p);
         Journal::open(p).value();
       },
       [&] {
         // The real steps plus one numbered just past the current version. The file is already
         // current, so the added step is the one left to do. The lambda is called on the spot, and
         // the case stores the resulting list.
         std::vector<MigrationStep> steps = journal_migrations();
         steps.push_back({current_schema_version() + 1, failing_sql});
         return steps;
       }(),
       current_schema_version()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(path.parent_path());
    c.build(path);
    JournalOptions o = options();
    o.migrations = c.steps;
    const Result<Journal> opened = Journal::open(path, o);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().kind, JournalErrorKind::migration_failed);
    EXPECT_EQ(opened.error().message, MESSAGE_MIGRATION_FAILED);

    RawDatabase raw(path);
    EXPECT_EQ(raw.integer("PRAGMA user_version"), c.version);
    // Two rows show that the DELETE was undone, and the missing `doomed` column shows the same for
    // the ALTER TABLE, as SQLite rolls back schema changes with the rest of a transaction.
    EXPECT_EQ(raw.integer("SELECT count(*) FROM runs"), 2);
    EXPECT_EQ(raw.integer("SELECT count(*) FROM pragma_table_info('runs') WHERE name = 'doomed'"),
              0);
  }
}

std::string newer_version_bump() {
  std::string bump = "PRAGMA user_version = ";
  bump += std::to_string(current_schema_version() + 1);
  return bump;
}

// The version must be noticed before anything is written, wherever it is stored: in the main file
// in the first case, in the log alone in the second. Folding the log in would already change a
// file that belongs to the newer program.
TEST_F(JournalFile, AFileFromANewerVelmoraIsRefusedAndLeftByteForByte) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> build;
  } cases[] = {
      {"closed cleanly",
       [](const fs::path& p) {
         Journal::open(p).value();
         RawDatabase(p).execute(newer_version_bump());
       }},
      {"its last writes still in the log",
       [](const fs::path& p) {
         // Copied while the newer program holds it open: the bump lives only in the log.
         const fs::path running = p.parent_path() / "running" / p.filename();
         fs::create_directories(running.parent_path());
         // Makes a current journal in write-ahead mode and closes it. SQLite records that mode in
         // the file, so the connection opened next also writes to a log.
         Journal::open(running).value();
         RawDatabase newer(running);
         newer.execute(newer_version_bump());
         // Both copies have to be made after the bump and before `newer` closes, since closing
         // would normally fold the log into the main file and delete it. The copied main file
         // still shows the current version; only together with its log is it newer.
         fs::copy_file(running, p);
         fs::copy_file(with_suffix(running, "-wal"), with_suffix(p, "-wal"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(path.parent_path());
    fs::create_directories(path.parent_path());
    c.build(path);
    // Goes before the bytes are recorded, leaving just the journal and any log of its own in the
    // folder.
    fs::remove_all(path.parent_path() / "running");
    const std::string file_before = read_bytes(path);
    const std::string log_before = read_bytes(with_suffix(path, "-wal"));

    const Result<Journal> opened = Journal::open(path, options());
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().kind, JournalErrorKind::newer_version);
    EXPECT_EQ(opened.error().message, MESSAGE_NEWER_VERSION);
    EXPECT_TRUE(read_bytes(path) == file_before) << "the file was rewritten";
    EXPECT_TRUE(read_bytes(with_suffix(path, "-wal")) == log_before) << "its log was folded in";
    // A newer file is sound, so it must not be set aside as a damaged one would be.
    for (const auto& entry : fs::directory_iterator(path.parent_path()))
      EXPECT_EQ(entry.path().filename().string().find(".damaged"), std::string::npos);
  }
}

// A valid journal with rows whose table page is then overwritten.
std::string journal_with_a_damaged_page(const fs::path& path) {
  {
    // Closed at the end of its block, which folds the log into the main file. Read earlier, the
    // bytes could lack the rows.
    Journal journal = Journal::open(path).value();
    for (int i = 0; i < 30; ++i)
      if (!journal.start_run(RunStart{"a.pdf", 1, "00", Browser::firefox}).ok())
        throw std::runtime_error("start_run");
  }
  std::string bytes = read_bytes(path);
  const std::size_t page = 4096;
  // Overwrites bytes 4096 to 8191, the second page at that page size. The first page, with the
  // SQLite header and the schema, survives, so the file still passes for a database at first
  // sight. The length does not change; a file shorter than 4096 bytes would make replace throw.
  bytes.replace(page, page, std::string(page, '\x5a'));
  return bytes;
}

// The damage ranges from obvious to hidden: no SQLite header at all, a good header over a ruined
// page, and a header of 18 bytes where SQLite's takes 100. The explicit 18 is needed because the
// text contains a zero byte, at which a plain C string would end.
TEST_F(JournalFile, ADamagedFileIsKeptUnderANewNameAndAFreshJournalMade) {
  const struct {
    const char* name;
    std::function<std::string(const fs::path&)> damaged;
  } cases[] = {
      {"not a database", [](const fs::path&) { return std::string(3000, 'x'); }},
      {"a page overwritten", journal_with_a_damaged_page},
      {"a header cut short",
       [](const fs::path&) { return std::string("SQLite format 3\0\x10", 18); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(path.parent_path());
    fs::create_directories(path.parent_path());
    const std::string bytes = c.damaged(path);
    // A log left from building the file could be replayed over the damage. Removing it leaves the
    // written bytes alone to decide; fs::remove does not fail when there is none.
    fs::remove(with_suffix(path, "-wal"));
    write_bytes(path, bytes);

    Result<Journal> opened = Journal::open(path, options());
    ASSERT_TRUE(opened.ok()) << opened.error().detail;
    const std::optional<SetAside>& aside = opened->set_aside();
    ASSERT_TRUE(aside.has_value());
    // The stamp is the UTC time 2026-03-14 09:26:53 written without colons. It is a constant, so
    // the test relies on the journal not taking the time from the real clock.
    EXPECT_EQ(aside->kept_as, path.parent_path() / "journal.sqlite3.damaged-20260314T092653Z");
    EXPECT_TRUE(read_bytes(aside->kept_as) == bytes) << "the damaged bytes were not kept";
    EXPECT_NE(aside->message.find("«journal.sqlite3.damaged-20260314T092653Z»"), std::string::npos)
        << aside->message;
    // The fresh journal starts empty: the 30 runs of the overwritten file are not carried over,
    // and remain just in the kept copy.
    EXPECT_TRUE(opened->query().value().empty());
    EXPECT_TRUE(opened->start_run(RunStart{"a.pdf", 1, "00", Browser::firefox}).ok());
  }
}

// The name has a resolution of one second, so a second damaged file can meet a name already in
// use. It then gets "-2" appended, and both files keep their own bytes.
TEST_F(JournalFile, ASetAsideNeverOverwritesAnEarlierOne) {
  fs::create_directories(path.parent_path());
  const fs::path taken = path.parent_path() / "journal.sqlite3.damaged-20260314T092653Z";
  write_bytes(taken, "kept from before");
  write_bytes(path, "damaged again");

  Result<Journal> opened = Journal::open(path, options());
  ASSERT_TRUE(opened.ok()) << opened.error().detail;
  EXPECT_EQ(opened->set_aside()->kept_as, with_suffix(taken, "-2"));
  EXPECT_EQ(read_bytes(taken), "kept from before");
  EXPECT_EQ(read_bytes(with_suffix(taken, "-2")), "damaged again");
}

TEST_F(JournalFile, AFileOrFolderThatTakesNoWritesGivesItsOwnError) {
  const struct {
    const char* name;
    // Sets the case up and tells whether the lock took hold. On false the test reports a failure,
    // as opening the journal would then prove nothing.
    std::function<bool(const fs::path&)> lock;
    JournalErrorKind kind;
  } cases[] = {
      {"a read-only journal",
       [](const fs::path& p) {
         Journal::open(p).value();
         fs::permissions(p, fs::perms::owner_read);
         // Mode bits do not stop root from writing, so root needs the immutable flag as well. For
         // other users the mode is enough and the flag is not tried.
         return ::geteuid() != 0 || set_immutable(p, true);
       },
       JournalErrorKind::read_only},
      {"a read-only folder with a journal in it",
       [](const fs::path& p) {
         Journal::open(p).value();
         // The journal file itself stays writable here. SQLite's write-ahead mode also has to
         // create files beside it, which this folder does not permit.
         fs::permissions(p.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
         return ::geteuid() != 0 || set_immutable(p.parent_path(), true);
       },
       JournalErrorKind::read_only},
      {"a read-only folder without a journal",
       [](const fs::path& p) {
         fs::create_directories(p.parent_path());
         fs::permissions(p.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
         return ::geteuid() != 0 || set_immutable(p.parent_path(), true);
       },
       JournalErrorKind::read_only},
      {"a folder that is a file",
       [](const fs::path& p) {
         fs::create_directories(p.parent_path().parent_path());
         // With a plain file where the folder should be, there is nothing to be read-only, so the
         // expected kind is cannot_open. This stops root too, so no flag is needed.
         write_bytes(p.parent_path(), "a file");
         return true;
       },
       JournalErrorKind::cannot_open},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the previous case's locks in the order they allow: the immutable flags first, since
    // they also block a change of mode, then the folder's mode, then the removal.
    set_immutable(path, false);
    set_immutable(path.parent_path(), false);
    if (fs::is_directory(path.parent_path()))
      fs::permissions(path.parent_path(), fs::perms::owner_all);
    fs::remove_all(path.parent_path());
    if (!c.lock(path)) {
      ADD_FAILURE() << "this file system cannot mark files immutable for root";
      continue;
    }
    // Two of the cases have no journal file, so there is nothing to compare for them and the check
    // at the end is skipped.
    const std::string before = fs::is_regular_file(path) ? read_bytes(path) : std::string();

    const Result<Journal> opened = Journal::open(path, options());
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().kind, c.kind) << opened.error().detail;
    EXPECT_FALSE(opened.error().message.empty());
    if (fs::is_regular_file(path)) {
      EXPECT_TRUE(read_bytes(path) == before) << "the file was changed";
    }
  }
}

}  // namespace
}  // namespace velmora::journal::test
