// The credential store with its real Linux backend: the key in a Secret Service keyring.
// Runs only inside with-keyring.sh (a private bus and a throwaway keyring); the suites are
// picked per keyring state with GTEST_FILTER (see CMakeLists.txt).
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "credentials/credential_store.h"
#include "credentials/secret_service_key_source.h"

namespace velmora::credentials {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Never let this binary reach a real user's keyring.
const bool inside_private_keyring = [] {
  // This runs while globals are initialised, before any test body, so a direct start ends with
  // status 2 before the keyring is contacted. An empty variable counts the same as an unset one.
  const char* state = std::getenv("VELMORA_TEST_KEYRING");
  if (state == nullptr || *state == '\0') {
    std::fprintf(stderr, "Run these tests through tests/credentials/with-keyring.sh.\n");
    std::exit(2);
  }
  return true;
}();

// Building a string from a null pointer is undefined; the start-up check above rules that out.
std::string keyring_state() { return std::getenv("VELMORA_TEST_KEYRING"); }

// Built from the store's own constants so that the tests find the very item the store creates. The
// flag makes searches go by the attributes alone and ignore the schema name. The entry with a null
// name ends the attribute list.
const SecretSchema TEST_KEY_SCHEMA = {KEY_SCHEMA_NAME,
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {{KEY_ATTRIBUTE_APPLICATION, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {KEY_ATTRIBUTE_PURPOSE, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};

// The caller owns the table and must unref it. The final nullptr ends the variable argument list,
// and each attribute name before it needs its value.
GHashTable* key_attributes() {
  return secret_attributes_build(&TEST_KEY_SCHEMA, KEY_ATTRIBUTE_APPLICATION, KEY_APPLICATION,
                                 KEY_ATTRIBUTE_PURPOSE, KEY_PURPOSE, nullptr);
}

int count_stored_keys() {
  GHashTable* attributes = key_attributes();
  GError* error = nullptr;
  // Without SECRET_SEARCH_ALL the search returns at most one item, and a duplicate key would go
  // unnoticed. On an error the list is null, so the count is 0 and the expectation below has
  // already failed the test.
  GList* items = secret_service_search_sync(nullptr, &TEST_KEY_SCHEMA, attributes,
                                            SECRET_SEARCH_ALL, nullptr, &error);
  g_hash_table_unref(attributes);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  if (error) g_error_free(error);
  const int count = static_cast<int>(g_list_length(items));
  g_list_free_full(items, g_object_unref);
  return count;
}

void clear_stored_keys() {
  GError* error = nullptr;
  // The call returns true while it removes something, and false both when nothing is left and on
  // an error. The check after the loop tells the two apart; its message is evaluated only on
  // failure, so a null error is not dereferenced.
  while (secret_password_clear_sync(&TEST_KEY_SCHEMA, nullptr, &error, KEY_ATTRIBUTE_APPLICATION,
                                    KEY_APPLICATION, KEY_ATTRIBUTE_PURPOSE, KEY_PURPOSE, nullptr)) {
  }
  ASSERT_EQ(error, nullptr) << error->message;
}

// Makes one blocking call on the session bus with a limit of 5000 ms. The call takes over the
// floating reference of `arguments`. The caller must unref the reply, which is null after an
// error, so callers test it first.
GVariant* call_bus(const char* destination, const char* path, const char* interface,
                   const char* method, GVariant* arguments) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  EXPECT_NE(bus, nullptr);
  GVariant* reply =
      g_dbus_connection_call_sync(bus, destination, path, interface, method, arguments, nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  if (error) g_error_free(error);
  g_object_unref(bus);
  return reply;
}

void lock_login_collection() {
  const char* paths[] = {"/org/freedesktop/secrets/collection/login", nullptr};
  // The format ^ao reads a null-terminated C array of object paths, so the nullptr in `paths` is
  // needed. Here it makes a tuple holding an array with the single login collection.
  GVariant* reply =
      call_bus("org.freedesktop.secrets", "/org/freedesktop/secrets",
               "org.freedesktop.Secret.Service", "Lock", g_variant_new("(^ao)", paths));
  if (reply) g_variant_unref(reply);
}

// Asks the bus itself which process owns the Secret Service name, so the right daemon is found
// even if others run on the machine.
pid_t keyring_daemon_pid() {
  GVariant* reply =
      call_bus("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
               "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"));
  // Stays 0 when the call fails. The caller must check for that, because kill with pid 0 signals
  // the test's own process group.
  guint32 pid = 0;
  if (reply) {
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
  }
  return static_cast<pid_t>(pid);
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes exactly the length of the view, so zero bytes inside encrypted content survive. The
// parent folder must exist already.
void write_text(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Runs `operation`, expects a CredentialStoreError of `kind`, returns its sentence.
template <class Operation>
std::string expect_error(Operation&& operation, CredentialErrorKind kind, const char* what) {
  // A wrong kind is reported but the sentence is still returned, so the caller can go on
  // comparing. Other exception types pass through to the test framework. With no exception the
  // result is empty, which also fails a later comparison of the message.
  try {
    operation();
    ADD_FAILURE() << what << ": no error";
  } catch (const CredentialStoreError& error) {
    EXPECT_EQ(error.kind(), kind) << what << ": " << error.what();
    return error.what();
  }
  return {};
}

class KeyringFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The wrapper's APPDATA is a throwaway folder; every test takes a fresh one inside it.
    const char* appdata = std::getenv("APPDATA");
    ASSERT_NE(appdata, nullptr);
    // mkdtemp replaces the six X characters inside this string and creates the folder, so `root`
    // may take the value only after the call. The KalvorPdfHelper folder below it does not exist
    // yet.
    std::string pattern = (fs::path(appdata) / "case-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
    path = root / "KalvorPdfHelper" / "credentials.dat";
  }
  void TearDown() override { fs::remove_all(root); }

  // Each call makes a fresh protector as well as a fresh store, so every operation has to get its
  // key from the keyring again. Tests with a service that does not answer pass a shorter limit.
  CredentialStore store(std::chrono::milliseconds timeout = 3000ms) const {
    ProtectorSettings settings;
    settings.keyring_timeout = timeout;
    return CredentialStore(path, make_platform_protector(settings));
  }
  fs::path temporary() const { return path.parent_path() / "credentials.tmp"; }

  fs::path root;
  fs::path path;
};

// Starts each test with an unlocked keyring that holds no key of the store. All tests of a run
// share one keyring, so without the clearing the exact key counts below would depend on test
// order. The state is checked first, before anything is deleted.
class KeyringStore : public KeyringFixture {
 protected:
  void SetUp() override {
    ASSERT_EQ(keyring_state(), "unlocked");
    KeyringFixture::SetUp();
    clear_stored_keys();
  }
};

TEST_F(KeyringStore, RoundTripKeepsTheTextAndNeverWritesItInClear) {
  struct Pair {
    std::string username;
    std::string password;
  };
  // Covers multi-byte text, characters that JSON must escape, empty fields, and a long password of
  // 3002 bytes (3000 letters and a two-byte ζ). From the second pair on, each save replaces an
  // existing file.
  const Pair pairs[] = {
      {"Γιώργος Παπαδόπουλος", "Κωδικός-ΑΒΓ-ώϊΐ€"},
      {"user@example.gr", "p\"a\\s s\n\t"},
      {"", ""},
      {"χρήστης", std::string(3000, 'x') + "ζ"},
  };
  for (const auto& pair : pairs) {
    store().save(pair.username, pair.password);
    // A new store object: nothing kept in memory between the save and the load.
    const auto back = store().load();
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->username, pair.username);
    EXPECT_EQ(back->password, pair.password);
    const std::string file = read_text(path);
    // Checked for texts long enough that random bytes cannot contain them by chance.
    for (const std::string* text : {&pair.username, &pair.password}) {
      // The size is in bytes. Empty texts must be skipped in any case, since searching for an
      // empty string finds it at position 0.
      if (text->size() >= 6) {
        EXPECT_EQ(file.find(*text), std::string::npos);
      }
    }
    // A plain record would hold an escaped form of the second password, which the search above
    // would miss. The field name gives such a record away whatever the texts are.
    EXPECT_EQ(file.find("version"), std::string::npos);
  }
  EXPECT_EQ(count_stored_keys(), 1) << "every save after the first reuses the one key";
  EXPECT_FALSE(fs::exists(temporary()));
}

TEST_F(KeyringStore, NoFileLoadsNothingAndTouchesNoKeyring) {
  EXPECT_FALSE(store().load().has_value());
  // A count of 0 shows that a load does not create a key on the way.
  EXPECT_EQ(count_stored_keys(), 0);
}

TEST_F(KeyringStore, WrongShapeRecordsAreDamaged) {
  // This save is here for its key: the protector below is told must_exist and would otherwise have
  // none to use.
  store().save("u", "p");
  // In order: unknown version, array, bare string, missing password, missing closing brace, and a
  // byte that is not UTF-8.
  const std::string records[] = {
      R"({"version": 2, "username": "u", "password": "p"})",
      R"(["u", "p"])",
      R"("u p")",
      R"({"version": 1, "username": "u"})",
      R"({"version": 1, "username": "u", "password": "p")",
      "{\"version\": 1, \"username\": \"\xff\", \"password\": \"p\"}",
  };
  auto protector = make_platform_protector();
  for (const auto& record : records) {
    // The records are sealed with the real key, so decryption succeeds and the error must be
    // `damaged`, not `unprotect_failed`.
    const auto blob = protector->protect(bytes_of(record), KeyPolicy::must_exist);
    const std::string file(blob.begin(), blob.end());
    write_text(path, file);
    const std::string message =
        expect_error([&] { (void)store().load(); }, CredentialErrorKind::damaged, record.c_str());
    EXPECT_EQ(message, "Οι αποθηκευμένοι κωδικοί είναι κατεστραμμένοι ή μη έγκυροι.");
    EXPECT_EQ(read_text(path), file) << "a failed load changes nothing on disk";
  }
}

TEST_F(KeyringStore, DamagedAndTruncatedFilesCannotBeDecrypted) {
  store().save("Γιώργος", "μυστικό");
  const std::string good = read_text(path);
  struct Damage {
    const char* name;
    std::string content;
  };
  std::string flipped = good;
  flipped[flipped.size() / 2] ^= 0x20;
  // A sealed file begins with four letters and a version byte, so five bytes are the bare header,
  // and the version case swaps only the byte at index 4 for 2. Plain JSON is refused too: an
  // unencrypted record is not accepted in place of a sealed one.
  const Damage damages[] = {
      {"empty", ""},
      {"header only", good.substr(0, 5)},
      {"truncated to half", good.substr(0, good.size() / 2)},
      {"last byte missing", good.substr(0, good.size() - 1)},
      {"one bit flipped", flipped},
      {"other format version", good.substr(0, 4) + '\x02' + good.substr(5)},
      {"plain JSON", R"({"version": 1, "username": "u", "password": "p"})"},
  };
  for (const auto& damage : damages) {
    write_text(path, damage.content);
    const std::string message = expect_error([&] { (void)store().load(); },
                                             CredentialErrorKind::unprotect_failed, damage.name);
    EXPECT_EQ(message, "Οι αποθηκευμένοι κωδικοί δεν μπόρεσαν να αποκρυπτογραφηθούν.");
    EXPECT_EQ(read_text(path), damage.content) << damage.name;
  }
}

TEST_F(KeyringStore, FileMadeForAnotherKeyIsRefusedAndKept) {
  // A file sealed under a key this keyring no longer holds (copied from another account or
  // machine, or the keyring was reset).
  store().save("u", "first");
  const std::string foreign = read_text(path);
  // The file has to go before the key. With a file present and no key, the next save would be
  // refused as `key_missing` instead of making a second key.
  store().remove();
  clear_stored_keys();
  store().save("u", "second");
  write_text(path, foreign);
  expect_error([&] { (void)store().load(); }, CredentialErrorKind::unprotect_failed, "foreign");
  EXPECT_EQ(read_text(path), foreign);
  // The one key is that of the second save: the failed load neither removed it nor added another.
  EXPECT_EQ(count_stored_keys(), 1);
}

TEST_F(KeyringStore, LostKeyWithAFileIsAnErrorNeverANewKey) {
  store().save("u", "p");
  const std::string before = read_text(path);
  clear_stored_keys();
  const std::string load_message =
      expect_error([&] { (void)store().load(); }, CredentialErrorKind::key_missing, "load");
  EXPECT_EQ(load_message,
            "Το κλειδί των αποθηκευμένων κωδικών δεν βρέθηκε στην κλειδοθήκη του συστήματος. "
            "Διαγράψτε τους αποθηκευμένους κωδικούς και αποθηκεύστε τους ξανά.");
  // An existing file forbids a new key even for a save. The old file still depends on the lost
  // key, so the user has to delete it knowingly first.
  expect_error([&] { store().save("u", "new"); }, CredentialErrorKind::key_missing, "save");
  EXPECT_EQ(read_text(path), before);
  EXPECT_EQ(count_stored_keys(), 0);

  // The way out that the sentence names: delete, then save again.
  store().remove();
  store().save("u", "new");
  EXPECT_EQ(store().load()->password, std::string_view("new"));
}

TEST_F(KeyringStore, LeftoverTemporaryFileHasNoEffect) {
  fs::create_directories(path.parent_path());
  // This leftover begins like a real sealed file, yet the load finds nothing, because only the
  // final name counts.
  write_text(temporary(), "VLMC\x01 interrupted save");
  EXPECT_FALSE(store().load().has_value());
  store().save("u", "p");
  EXPECT_FALSE(fs::exists(temporary())) << "the next save overwrites it";
  write_text(temporary(), "another leftover");
  EXPECT_EQ(store().load()->password, std::string_view("p"));
}

TEST_F(KeyringStore, DeleteWhenAlreadyGoneSucceeds) {
  // At this point neither the file nor its folder exists.
  EXPECT_NO_THROW(store().remove());
  store().save("u", "p");
  store().remove();
  EXPECT_FALSE(store().has_saved());
  EXPECT_NO_THROW(store().remove());
  EXPECT_FALSE(store().load().has_value());
}

// Keeps the keyring daemon stopped for as long as it lives.
class StoppedProcess {
 public:
  // SIGSTOP cannot be caught or ignored. The daemon stays connected to the bus but answers
  // nothing, which differs from a missing service. The pid must be positive, since 0 and negative
  // values address groups of processes.
  explicit StoppedProcess(pid_t pid) : pid_(pid) { ::kill(pid_, SIGSTOP); }
  // Resuming in the destructor means that an exception or an early return cannot leave the daemon
  // frozen for the tests that follow.
  ~StoppedProcess() { ::kill(pid_, SIGCONT); }

 private:
  pid_t pid_;
};

TEST_F(KeyringStore, AStuckServiceCostsOnlyTheTimeLimit) {
  store().save("u", "p");
  const std::string before = read_text(path);
  const pid_t daemon = keyring_daemon_pid();
  ASSERT_GT(daemon, 0);
  {
    // The inner block ends the stop before the final load, which needs a daemon that answers.
    StoppedProcess stopped(daemon);
    // Without the limit each of these would wait about 50 s for D-Bus to give up.
    expect_error([&] { (void)store(300ms).load(); }, CredentialErrorKind::keyring_unavailable,
                 "load");
    expect_error([&] { store(300ms).save("u", "q"); }, CredentialErrorKind::keyring_unavailable,
                 "save");
  }
  EXPECT_EQ(read_text(path), before);
  EXPECT_EQ(store().load()->password, std::string_view("p")) << "works again once it answers";
}

// Separate run (a locked keyring cannot be unlocked again without a prompt).
class LockedKeyring : public KeyringFixture {};

TEST_F(LockedKeyring, LockedKeyringRefusesWithoutPromptingAndKeepsTheFile) {
  // The run starts unlocked because the first save needs to create a key; the test then locks the
  // keyring itself.
  ASSERT_EQ(keyring_state(), "unlocked");
  store().save("u", "p");
  const std::string before = read_text(path);
  lock_login_collection();
  const std::string locked =
      "Η κλειδοθήκη του συστήματος είναι κλειδωμένη ή το αίτημα απορρίφθηκε. Ξεκλειδώστε την "
      "και δοκιμάστε ξανά.";
  EXPECT_EQ(
      expect_error([&] { (void)store().load(); }, CredentialErrorKind::keyring_locked, "load"),
      locked);
  EXPECT_EQ(
      expect_error([&] { store().save("u", "q"); }, CredentialErrorKind::keyring_locked, "save"),
      locked);
  // The refused save asked for password q, so equal bytes show that it failed before touching the
  // file.
  EXPECT_EQ(read_text(path), before);

  // No file yet, so a new key would be allowed: the locked keyring still refuses it.
  store().remove();
  expect_error([&] { store().save("u", "q"); }, CredentialErrorKind::keyring_locked, "first save");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(temporary()));
}

// A locked keyring hides even whether a key exists: with no key to be seen it must still say
// "locked", never "key missing" (which would send the user to delete a good file).
class LockedKeyringWithoutKey : public KeyringFixture {};

TEST_F(LockedKeyringWithoutKey, LockedCollectionIsNotMistakenForALostKey) {
  ASSERT_EQ(keyring_state(), "unlocked");
  // Clearing must come before locking, as a locked item can no longer be removed this way.
  clear_stored_keys();
  fs::create_directories(path.parent_path());
  // A real save would create a key, so the file is made by hand: a five-byte header and 64 filler
  // bytes, 69 in all. The explicit length 5 counts the version byte in.
  const std::string sealed_looking = std::string("VLMC\x01", 5) + std::string(24 + 40, '\x07');
  write_text(path, sealed_looking);
  lock_login_collection();
  expect_error([&] { (void)store().load(); }, CredentialErrorKind::keyring_locked, "load");
  // With a file present and no key in sight this resembles the lost-key case, but the lock has to
  // be reported first.
  expect_error([&] { store().save("u", "p"); }, CredentialErrorKind::keyring_locked, "save");
  EXPECT_EQ(read_text(path), sealed_looking);
}

// Separate runs: a bus with no keyring service, and no reachable bus at all.
class NoKeyringService : public KeyringFixture {};

TEST_F(NoKeyringService, SavingFailsClearlyAndTheRestWorksOn) {
  // The same test serves both environments, and both must give the same error kind. The helpers
  // that count or clear keys are not used here, since they need a working service.
  ASSERT_TRUE(keyring_state() == "no-service" || keyring_state() == "no-bus") << keyring_state();
  EXPECT_FALSE(store().load().has_value()) << "no file: nothing, and no keyring needed";
  const std::string message = expect_error([&] { store().save("u", "p"); },
                                           CredentialErrorKind::keyring_unavailable, "save");
  EXPECT_EQ(message,
            "Η κλειδοθήκη του συστήματος (Secret Service) δεν είναι διαθέσιμη ή δεν απάντησε "
            "εγκαίρως.");
  EXPECT_FALSE(fs::exists(path)) << "a failed encryption writes nothing";
  EXPECT_FALSE(fs::exists(temporary()));

  // A file from an earlier session: its key cannot be reached, the file stays.
  fs::create_directories(path.parent_path());
  // No key can be made here, so the file only has the shape of a sealed one. The load must report
  // the unreachable keyring, not damaged content.
  const std::string sealed_looking = std::string("VLMC\x01", 5) + std::string(24 + 40, '\x07');
  write_text(path, sealed_looking);
  expect_error([&] { (void)store().load(); }, CredentialErrorKind::keyring_unavailable, "load");
  EXPECT_EQ(read_text(path), sealed_looking);
  // Deleting needs no key, so the user can still discard the file while the keyring is away.
  EXPECT_NO_THROW(store().remove());
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace velmora::credentials
