// The credential file with the real Data Protection API (run under Wine by the cross build):
// what is written, what comes back, what a damaged file gives.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "credentials/credential_store.h"
#include "credentials/dpapi_protector.h"

namespace velmora::credentials {
namespace {
namespace fs = std::filesystem;

// Binary mode matters on Windows: text mode would turn CR LF into LF and could stop at a 0x1A
// byte, so encrypted bytes would not compare exactly. A file that cannot be opened gives an empty
// string, not an exception.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The parent folder must already exist; a stream that fails to open drops the write without a
// word. The unnamed stream closes at the end of the statement, so the bytes are on file before the
// next read.
void write_bytes(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A folder of its own under the temp folder, with a Greek name so that every file call has to
// take the path as UTF-16.
class DpapiFile : public ::testing::Test {
 protected:
  // The process id keeps parallel runs apart, and the removal clears what an earlier run with the
  // same id left. No folder is created here, so the first save has to make the whole parent chain.
  void SetUp() override {
    root = fs::temp_directory_path() /
           fs::path(u8"velmora-κωδικοί-" + std::u8string(reinterpret_cast<const char8_t*>(
                                              std::to_string(GetCurrentProcessId()).c_str())));
    fs::remove_all(root);
    path = root / "Δεδομένα" / "KalvorPdfHelper" / "credentials.dat";
  }
  void TearDown() override { fs::remove_all(root); }

  // Each call builds a new store and protector, so whatever a load returns must have come from the
  // file and not from the object that saved it.
  CredentialStore store() { return CredentialStore(path, make_platform_protector()); }
  fs::path temporary() const { return path.parent_path() / "credentials.tmp"; }

  fs::path root;
  fs::path path;
};

TEST_F(DpapiFile, AGreekRecordRoundTripsAndNeverLiesOnDiskInTheClear) {
  EXPECT_FALSE(store().load().has_value()) << "no file: nothing, and no error";
  store().save("Γιώργος Παπαδόπουλος", "κωδ\"ικός\\ με κενά");
  ASSERT_TRUE(fs::is_regular_file(path));
  EXPECT_FALSE(fs::exists(temporary()));
  const std::string on_disk = read_text(path);
  EXPECT_EQ(on_disk.find("Γιώργος"), std::string::npos);
  // The search stops before the quote on purpose: JSON escaping changes the text from there on,
  // while these three letters would stand unchanged in a plain record.
  EXPECT_EQ(on_disk.find("κωδ"), std::string::npos);

  const auto back = store().load();
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->username, std::string_view("Γιώργος Παπαδόπουλος"));
  EXPECT_EQ(back->password, std::string_view("κωδ\"ικός\\ με κενά"));

  // The plain record inside the blob is exactly the file format, UTF-8 and unescaped Greek.
  const SecretBytes plain = DpapiProtector().unprotect(as_bytes(on_disk));
  EXPECT_EQ(std::string(plain.begin(), plain.end()),
            "{\"version\": 1, \"username\": \"Γιώργος Παπαδόπουλος\", "
            "\"password\": \"κωδ\\\"ικός\\\\ με κενά\"}");
}

TEST_F(DpapiFile, DamagedOrForeignContentGivesItsSentenceAndStays) {
  store().save("u", "p");
  const std::string good = read_text(path);
  std::string flipped = good;
  // XOR with a nonzero value changes the byte whatever it was, for example 0x00 to 0x5A, so this
  // case can never equal the good file by accident.
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x5A);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> content;
    const char* message;
  };
  // Encrypts a chosen record properly, so decryption succeeds and the refusal has to come from the
  // check of the record itself.
  const auto blob_of = [](std::string_view plain) {
    return DpapiProtector().protect(as_bytes(plain), KeyPolicy::may_create);
  };
  // The first two cases fail at decryption, the other three after it. The last uses an ordinary
  // literal because a raw one would keep \xff as four characters; the byte 0xFF never occurs in
  // valid UTF-8.
  const Case cases[] = {
      {"one byte flipped", {flipped.begin(), flipped.end()}, MESSAGE_UNPROTECT_FAILED},
      {"not a blob at all", {'{', '}'}, MESSAGE_UNPROTECT_FAILED},
      {"version 2", blob_of(R"({"version": 2, "username": "u", "password": "p"})"),
       MESSAGE_DAMAGED},
      {"an array", blob_of("[1, 2]"), MESSAGE_DAMAGED},
      {"not UTF-8", blob_of("{\"version\": 1, \"username\": \"\xff\", \"password\": \"p\"}"),
       MESSAGE_DAMAGED},
  };
  for (const Case& c : cases) {
    write_bytes(path, c.content);
    try {
      (void)store().load();
      ADD_FAILURE() << c.name << ": loaded";
    } catch (const CredentialStoreError& error) {
      EXPECT_STREQ(error.what(), c.message) << c.name;
    }
    EXPECT_EQ(read_text(path), std::string(c.content.begin(), c.content.end()))
        << c.name << ": a failed load changes nothing on disk";
  }
  // The loop compares against the constants, so it would still pass if their wording changed.
  // These two checks pin the text the user sees.
  EXPECT_STREQ(MESSAGE_UNPROTECT_FAILED,
               "Οι αποθηκευμένοι κωδικοί δεν μπόρεσαν να αποκρυπτογραφηθούν.");
  EXPECT_STREQ(MESSAGE_DAMAGED, "Οι αποθηκευμένοι κωδικοί είναι κατεστραμμένοι ή μη έγκυροι.");
}

TEST_F(DpapiFile, LeftoverTemporaryFileIsIgnoredThenReplaced) {
  // Nothing has been saved yet, so the folder has to be made by hand before a leftover can be
  // planted in it.
  fs::create_directories(path.parent_path());
  std::ofstream(temporary(), std::ios::binary) << "half-written garbage";
  EXPECT_FALSE(store().load().has_value());

  store().save("u", "p");
  EXPECT_FALSE(fs::exists(temporary()));
  // Now the leftover lies beside a good file: the load must still return the password under the
  // final name.
  std::ofstream(temporary(), std::ios::binary) << "another leftover";
  const auto back = store().load();
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->password, std::string_view("p"));

  store().save("u", "q");
  EXPECT_FALSE(fs::exists(temporary())) << "the next save writes through it and renames it";
  EXPECT_EQ(store().load()->password, std::string_view("q"));
}

TEST_F(DpapiFile, DeleteRemovesOnlyTheFileAndToleratesItsAbsence) {
  store().save("u", "p");
  std::ofstream(temporary(), std::ios::binary) << "leftover";
  // Only the final name is deleted. The leftover stays, and the load at the end shows that it is
  // not taken for a saved record.
  store().remove();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::exists(temporary()));
  EXPECT_NO_THROW(store().remove());
  EXPECT_FALSE(store().load().has_value());
}

TEST(DpapiPath, FollowsAppdataThenTheProfileInUtf16) {
  const std::wstring greek = L"C:\\users\\Γιώργος\\AppData\\Roaming";
  const wchar_t* saved = _wgetenv(L"APPDATA");
  // Copied at once, since changing the environment may invalidate the returned pointer. Unset and
  // empty both become an empty string, which is enough because writing an empty value back removes
  // the variable.
  const std::wstring before = saved != nullptr ? saved : L"";
  ASSERT_EQ(_wputenv_s(L"APPDATA", greek.c_str()), 0);
  EXPECT_EQ(credentials_path_from_environment().native(),
            greek + L"\\KalvorPdfHelper\\credentials.dat");
  // An empty value removes the variable from the C runtime's environment, which forces the
  // fallback. That fallback puts the folder directly under the profile, without AppData\Roaming in
  // between.
  ASSERT_EQ(_wputenv_s(L"APPDATA", L""), 0);
  const wchar_t* profile = _wgetenv(L"USERPROFILE");
  ASSERT_NE(profile, nullptr);
  EXPECT_EQ(credentials_path_from_environment(),
            fs::path(profile) / "KalvorPdfHelper" / "credentials.dat");
  _wputenv_s(L"APPDATA", before.c_str());
}

}  // namespace
}  // namespace velmora::credentials
