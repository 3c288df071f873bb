// The credential file on disk, with a key held in memory instead of a keyring: where the file
// lives, how it is replaced, what a failed save or load leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "credentials/credential_store.h"
#include "credentials/sealed_blob.h"
#include "tests/support/unfit_folders.h"

namespace velmora::credentials {
namespace {
namespace fs = std::filesystem;

// A key source with one key in memory; it can be told to have lost it.
class MemoryKeySource final : public KeySource {
 public:
  // Fails with the same error kind as a refused key_for_sealing, so a test sees key_missing from a
  // load as well as from a save.
  std::vector<SecretBytes> existing_keys() override {
    if (!has_key) throw CredentialStoreError(CredentialErrorKind::key_missing, MESSAGE_KEY_MISSING);
    std::vector<SecretBytes> keys;
    keys.push_back(key);
    return keys;
  }
  SecretBytes key_for_sealing(KeyPolicy policy) override {
    // Recorded before the check, so a test can read which policy was asked for even when the call
    // throws.
    last_policy = policy;
    if (!has_key && policy == KeyPolicy::must_exist) {
      throw CredentialStoreError(CredentialErrorKind::key_missing, MESSAGE_KEY_MISSING);
    }
    // With may_create a lost key comes back with the same bytes, so blobs sealed earlier can still
    // be opened.
    has_key = true;
    return key;
  }
  SecretBytes key = make_random_key();
  bool has_key = true;
  KeyPolicy last_policy = KeyPolicy::may_create;
};

// A file that cannot be opened reads as an empty string, so comparing with earlier, non-empty
// content also catches a file that has vanished.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is a temporary and closes at the end of the statement, so the text has reached the
// file before the caller's next step.
void write_text(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Gives each test its own folder under the system's temp folder and one key source that its stores
// share.
class CredentialFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, which is why the pattern is a mutable string
    // and becomes the root afterwards.
    std::string pattern = (fs::temp_directory_path() / "velmora-cred-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
    // Neither parent folder exists yet, so a first save has to create them.
    path = root / "data" / "KalvorPdfHelper" / "credentials.dat";
    keys = std::make_shared<MemoryKeySource>();
  }
  void TearDown() override { fs::remove_all(root); }

  // Builds a new store on each call, so what a load returns has come from the file and not from
  // the store that saved it. The key source is shared, so the key carries over.
  CredentialStore store() {
    return CredentialStore(path, std::make_shared<SealingProtector>(keys));
  }
  fs::path temporary() const { return path.parent_path() / "credentials.tmp"; }

  fs::path root;
  fs::path path;
  std::shared_ptr<MemoryKeySource> keys;
};

TEST_F(CredentialFile, SaveCreatesAPrivateFileThatLoadsBack) {
  EXPECT_FALSE(store().load().has_value()) << "no file: nothing, and no error";
  store().save("Γιώργος", "κωδ\"ικός\\");
  ASSERT_TRUE(fs::is_regular_file(path));
  EXPECT_FALSE(fs::exists(temporary()));
  // The mask leaves the nine ordinary permission bits, which must be 0600 for the file and 0700
  // for its folder.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(path.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  const auto back = store().load();
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->username, std::string_view("Γιώργος"));
  EXPECT_EQ(back->password, std::string_view("κωδ\"ικός\\"));
  // Searches only for the letters before the quote, because the record's text would hold the quote
  // escaped and the full password would not match even in plain text.
  EXPECT_EQ(read_text(path).find("κωδ"), std::string::npos);
}

// A new key could not open what the old one sealed, so once a file exists the store asks for
// must_exist. The first save, with no file, asks for may_create.
TEST_F(CredentialFile, AnExistingFileForbidsANewKey) {
  store().save("a", "1");
  EXPECT_EQ(keys->last_policy, KeyPolicy::may_create);
  store().save("b", "2");
  EXPECT_EQ(keys->last_policy, KeyPolicy::must_exist);

  const std::string before = read_text(path);
  keys->has_key = false;
  // The plus sign turns each lambda into a plain function pointer. Without it the two would have
  // different types and could not share one list.
  for (auto operation : {+[](CredentialStore& s) { s.save("c", "3"); },
                         +[](CredentialStore& s) { (void)s.load(); }}) {
    CredentialStore s = store();
    try {
      operation(s);
      ADD_FAILURE() << "worked without the key";
    } catch (const CredentialStoreError& error) {
      EXPECT_EQ(error.kind(), CredentialErrorKind::key_missing);
    }
  }
  EXPECT_EQ(read_text(path), before) << "the file must survive a lost key";
}

// Covers a leftover both without a record and beside one: a load must report nothing in the first
// case and the saved record in the second.
TEST_F(CredentialFile, LeftoverTemporaryFileIsIgnoredThenReplaced) {
  fs::create_directories(path.parent_path());
  write_text(temporary(), "half-written garbage");
  // Opens the leftover to everybody, so a save that reused it would pass that mode on to the
  // record.
  fs::permissions(temporary(), fs::perms::all);
  EXPECT_FALSE(store().load().has_value());

  store().save("u", "p");
  EXPECT_FALSE(fs::exists(temporary()));
  write_text(temporary(), "another leftover");
  const auto back = store().load();
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->password, std::string_view("p"));

  store().save("u", "q");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write)
      << "a leftover's loose mode must not carry over";
}

// The file a save writes first has a name nobody could have chosen beforehand: a link planted
// under the old fixed name leads nowhere, and what it points to is left as it was.
TEST_F(CredentialFile, APlantedLinkInTheTemporaryPlaceIsNeverWrittenThrough) {
  fs::create_directories(path.parent_path());
  // create_directories takes its mode from the umask, so the folder is narrowed to its owner here
  // and cannot be refused for being writable by others.
  fs::permissions(path.parent_path(), fs::perms::owner_all);
  const fs::path victim = root / "victim.txt";
  write_text(victim, "keep me");
  fs::create_symlink(victim, temporary());

  store().save("u", "p");
  EXPECT_EQ(read_text(victim), "keep me");
  // symlink_status looks at the link itself, where a plain exists would follow it to the victim.
  EXPECT_FALSE(fs::exists(fs::symlink_status(temporary()))) << "the planted link stays";
  EXPECT_EQ(store().load()->password, std::string_view("p"));
  for (const auto& entry : fs::directory_iterator(path.parent_path()))
    EXPECT_EQ(entry.path().filename(), "credentials.dat") << "left behind: " << entry.path();
}

// A folder another user owns or may write into could swap the file under us: saving and loading
// refuse it with a sentence that names the folder, and change nothing.
TEST_F(CredentialFile, AFolderOthersOwnOrMayWriteIntoIsRefused) {
  const fs::path folder = path.parent_path();
  const fs::path elsewhere = root / "elsewhere";
  for (const test::UnfitFolder& c : test::unfit_folders()) {
    SCOPED_TRACE(c.name);
    // Some of the cases can only be set up by root and are passed over for other users.
    if (c.needs_root && ::geteuid() != 0) continue;
    std::error_code ignored;
    fs::remove(folder, ignored);  // a link goes; a real folder stays for remove_all
    fs::remove_all(folder);
    fs::remove_all(elsewhere);
    // The old record is saved while the folder is still fit, and only then does the case spoil it.
    // Both operations therefore have something they could damage or return.
    store().save("old", "old");
    const std::string before = read_text(path);
    c.make(folder, elsewhere);

    for (auto operation : {+[](CredentialStore& s) { s.save("new", "new"); },
                           +[](CredentialStore& s) { (void)s.load(); }}) {
      CredentialStore s = store();
      try {
        operation(s);
        ADD_FAILURE() << "worked in the unfit folder";
      } catch (const CredentialStoreError& error) {
        EXPECT_EQ(error.kind(), CredentialErrorKind::unsafe_folder);
        EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find(folder.string()), std::string::npos);
      }
    }
    // Checked after the save and the load together, so neither may have altered the record.
    EXPECT_EQ(read_text(path), before);
  }
}

// The contents are written straight to the path, past the store. A file one byte over the limit is
// reported as damaged, while an empty one and one that is not a blob count as failed decryption.
TEST_F(CredentialFile, FailedLoadsLeaveTheFileAlone) {
  fs::create_directories(path.parent_path());
  struct Case {
    const char* name;
    std::string content;
    CredentialErrorKind kind;
  };
  const Case cases[] = {
      {"empty", "", CredentialErrorKind::unprotect_failed},
      {"not a blob", "{\"version\": 1}", CredentialErrorKind::unprotect_failed},
      {"too large", std::string(MAX_CREDENTIALS_FILE_BYTES + 1, 'x'), CredentialErrorKind::damaged},
  };
  for (const auto& c : cases) {
    write_text(path, c.content);
    try {
      (void)store().load();
      ADD_FAILURE() << c.name << ": loaded";
    } catch (const CredentialStoreError& error) {
      EXPECT_EQ(error.kind(), c.kind) << c.name;
    }
    // A file that cannot be read is neither deleted nor emptied by the attempt.
    EXPECT_EQ(read_text(path), c.content) << c.name;
  }
}

TEST_F(CredentialFile, FailedEncryptionOrWriteLeavesTheOldFile) {
  store().save("old", "old");
  const std::string before = read_text(path);

  // The folder's place is taken by a file: the save cannot write.
  const fs::path blocked = root / "blocked" / "KalvorPdfHelper" / "credentials.dat";
  // Creates only root/blocked. The next line puts a regular file where the record's folder
  // belongs, so that folder cannot be created, even by root.
  fs::create_directories(blocked.parent_path().parent_path());
  write_text(blocked.parent_path(), "x");
  CredentialStore blocked_store(blocked, std::make_shared<SealingProtector>(keys));
  try {
    blocked_store.save("u", "p");
    ADD_FAILURE() << "saved into a file";
  } catch (const CredentialStoreError& error) {
    EXPECT_EQ(error.kind(), CredentialErrorKind::write_failed);
    EXPECT_STREQ(error.what(), "Δεν ήταν δυνατή η εγγραφή του αρχείου των αποθηκευμένων κωδικών.");
    // The fixed sentence does not say what went wrong underneath, so the error has to carry its
    // cause along.
    EXPECT_TRUE(error.cause() != nullptr);
  }

  // Points at the good record's path, so a save that touched the file before its encryption failed
  // would show in the comparison at the end.
  CredentialStore unsupported(path, std::make_shared<UnsupportedProtector>());
  try {
    unsupported.save("new", "new");
    ADD_FAILURE() << "saved without encryption";
  } catch (const CredentialStoreError& error) {
    EXPECT_STREQ(error.what(), "Η ασφαλής αποθήκευση υποστηρίζεται μόνο σε Windows.");
  }
  EXPECT_FALSE(fs::exists(temporary()));
  EXPECT_EQ(read_text(path), before);
}

// Removing is allowed when there is no file, both before a first save and after an earlier
// removal. The leftover temporary file stays, and it does not count as a saved record.
TEST_F(CredentialFile, DeleteRemovesOnlyTheFileAndToleratesItsAbsence) {
  EXPECT_NO_THROW(store().remove());
  store().save("u", "p");
  write_text(temporary(), "leftover");
  EXPECT_TRUE(store().has_saved());
  store().remove();
  EXPECT_FALSE(store().has_saved());
  EXPECT_FALSE(store().load().has_value());
  EXPECT_TRUE(fs::exists(temporary()));
  EXPECT_NO_THROW(store().remove());

  // A folder in the file's place cannot be removed as the file.
  fs::create_directories(path / "inside");
  // The folder now at the path has an entry in it, which matters: the standard library's remove
  // would delete an empty folder without complaint.
  try {
    store().remove();
    ADD_FAILURE() << "removed a folder";
  } catch (const CredentialStoreError& error) {
    EXPECT_EQ(error.kind(), CredentialErrorKind::delete_failed);
    EXPECT_STREQ(error.what(), "Δεν ήταν δυνατή η διαγραφή των αποθηκευμένων κωδικών.");
  }
}

TEST(CredentialsPath, FollowsAppdataThenTheXdgDataFolder) {
  struct Case {
    const char* appdata;
    const char* xdg_data_home;
    const char* home;
    const char* expected;
  };
  // An empty APPDATA counts as unset, and a relative XDG_DATA_HOME is passed over in favour of
  // .local/share under HOME.
  const Case cases[] = {
      {"/w/AppData/Roaming", "/x/data", "/h", "/w/AppData/Roaming/KalvorPdfHelper/credentials.dat"},
      {"", "/x/data", "/h", "/x/data/KalvorPdfHelper/credentials.dat"},
      {nullptr, "/x/data", "/h", "/x/data/KalvorPdfHelper/credentials.dat"},
      {nullptr, "relative/data", "/h", "/h/.local/share/KalvorPdfHelper/credentials.dat"},
      {nullptr, nullptr, "/h", "/h/.local/share/KalvorPdfHelper/credentials.dat"},
  };
  // A null pointer removes the variable while an empty string sets it to nothing, so the table can
  // tell the two apart.
  const auto set = [](const char* name, const char* value) {
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  };
  // The three variables are set or removed for each row, so no value from the row before can
  // decide the result.
  for (const auto& c : cases) {
    set("APPDATA", c.appdata);
    set("XDG_DATA_HOME", c.xdg_data_home);
    set("HOME", c.home);
    EXPECT_EQ(credentials_path_from_environment(), fs::path(c.expected));
  }
}

}  // namespace
}  // namespace velmora::credentials
