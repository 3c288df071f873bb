// The credential record's text format: the exact writer and the strict reader.
#include "credentials/record.h"

#include <gtest/gtest.h>

#include <string>

#include "credentials/errors.h"

namespace velmora::credentials {
namespace {

// Puts the record's writer and reader through tables of cases, then checks that SecretString
// clears the memory it gives up. A row's expected text is first compared with what encode_record
// returns and then handed to decode_record, so one row tests both directions. The reader's own
// table adds texts laid out differently from the writer's and texts that must be refused with one
// error kind and one sentence. bytes_of lends a view of its argument without copying, so that text
// has to outlive the call that reads it.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Copies by range and not up to a terminator, so a zero byte in the record would still show up in
// the comparison.
std::string text_of(const SecretBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The texts are std::string and not char pointers because one password begins with a zero byte,
// which would end a C string at once.
struct WriterCase {
  const char* name;
  std::string username;
  std::string password;
  std::string expected;
};

// In the raw literals a backslash is an ordinary character: the user name a"b has three bytes, and
// its expected form a\"b has four.
TEST(CredentialRecordWriter, WritesTheExactFormat) {
  // Strings that hold control bytes may need an explicit length: std::string("\0z", 2) keeps both
  // bytes, while without the 2 it would be empty.
  const WriterCase cases[] = {
      {"plain", "user", "pass", R"({"version": 1, "username": "user", "password": "pass"})"},
      {"empty", "", "", R"({"version": 1, "username": "", "password": ""})"},
      {"greek as UTF-8, not escaped", "Γιώργος", "κωδικός€",
       R"({"version": 1, "username": "Γιώργος", "password": "κωδικός€"})"},
      {"quotes and backslashes", "a\"b", "c\\d",
       R"({"version": 1, "username": "a\"b", "password": "c\\d"})"},
      {"short escapes", "\b\f\n\r\t", "x",
       R"({"version": 1, "username": "\b\f\n\r\t", "password": "x"})"},
      {"other control characters", std::string("\x01\x1f", 2), std::string("\0z", 2),
       R"({"version": 1, "username": "\u0001\u001f", "password": "\u0000z"})"},
      {"slash and DEL stay as they are", "a/b\x7f", "p",
       "{\"version\": 1, \"username\": \"a/b\x7f\", \"password\": \"p\"}"},
  };
  for (const auto& c : cases) {
    // The comparison is exact, so the blank after each colon and comma and the order of the
    // members are part of the format.
    EXPECT_EQ(text_of(encode_record(c.username, c.password)), c.expected) << c.name;
    // Whatever the writer puts down, the reader gives back unchanged.
    const Credentials back = decode_record(bytes_of(c.expected));
    EXPECT_EQ(back.username, c.username) << c.name;
    EXPECT_EQ(back.password, c.password) << c.name;
  }
}

// The four samples break UTF-8 in different ways: a byte that cannot occur, a lead byte with
// nothing after it, an overlong slash, and the surrogate U+D800 written as three bytes.
TEST(CredentialRecordWriter, RefusesTextThatIsNotUtf8) {
  for (const std::string bad : {"\xff", "\xce", "\xc0\xaf", "\xed\xa0\x80"}) {
    try {
      // The password is valid here, so a refusal can only come from the user name.
      encode_record(bad, "p");
      ADD_FAILURE() << "accepted invalid UTF-8";
    } catch (const CredentialStoreError& error) {
      EXPECT_EQ(error.kind(), CredentialErrorKind::invalid_text);
    }
  }
}

// The two texts have defaults so that a refused row can end after its valid flag.
struct ReaderCase {
  const char* name;
  std::string text;
  bool valid;
  std::string username = {};
  std::string password = {};
};

// Member order, blanks and unknown members do not matter, but types do: 1.0 passes as version 1,
// while "1" and true are refused. In the escaped row the pair d83d, de00 is one character: 0x10000
// + 0x3d * 0x400 + 0x200 = 0x1f600, the emoji expected.
TEST(CredentialRecordReader, AcceptsOnlyTheRightShape) {
  const ReaderCase cases[] = {
      {"written form", R"({"version": 1, "username": "u", "password": "p"})", true, "u", "p"},
      {"other order, no blanks", R"({"password":"p","username":"u","version":1})", true, "u", "p"},
      {"line breaks and extra members",
       "{\n  \"extra\": [1, {\"x\": null}],\n \"username\": \"u\", \"password\": \"p\",\n "
       "\"version\": 1\n}\n",
       true, "u", "p"},
      {"escaped Greek", R"({"version": 1, "username": "\u0391\u03b2", "password": "\ud83d\ude00"})",
       true, "Αβ", "😀"},
      {"empty strings", R"({"version": 1, "username": "", "password": ""})", true, "", ""},
      {"version as 1.0", R"({"version": 1.0, "username": "u", "password": "p"})", true, "u", "p"},
      {"version 2", R"({"version": 2, "username": "u", "password": "p"})", false},
      {"version as text", R"({"version": "1", "username": "u", "password": "p"})", false},
      {"version true", R"({"version": true, "username": "u", "password": "p"})", false},
      {"version missing", R"({"username": "u", "password": "p"})", false},
      {"username missing", R"({"version": 1, "password": "p"})", false},
      {"password missing", R"({"version": 1, "username": "u"})", false},
      {"password a number", R"({"version": 1, "username": "u", "password": 1234})", false},
      {"username null", R"({"version": 1, "username": null, "password": "p"})", false},
      {"array", R"([1, "u", "p"])", false},
      {"bare string", R"("u:p")", false},
      {"bare number", "1", false},
      {"empty text", "", false},
      {"truncated", R"({"version": 1, "username": "u", "pass)", false},
      {"trailing garbage", R"({"version": 1, "username": "u", "password": "p"} x)", false},
      {"comment", R"({"version": 1, /* c */ "username": "u", "password": "p"})", false},
      {"invalid UTF-8 in a string", "{\"version\": 1, \"username\": \"\xff\", \"password\": \"p\"}",
       false},
      {"UTF-16 surrogate as UTF-8",
       "{\"version\": 1, \"username\": \"\xed\xa0\x80\", \"password\": \"p\"}", false},
      {"byte order mark", "\xef\xbb\xbf{\"version\": 1, \"username\": \"u\", \"password\": \"p\"}",
       false},
  };
  for (const auto& c : cases) {
    if (c.valid) {
      // Catching the error here ties it to the row's name and lets the remaining rows run.
      try {
        const Credentials back = decode_record(bytes_of(c.text));
        EXPECT_EQ(back.username, c.username) << c.name;
        EXPECT_EQ(back.password, c.password) << c.name;
      } catch (const CredentialStoreError& error) {
        ADD_FAILURE() << c.name << ": " << error.what();
      }
    } else {
      try {
        decode_record(bytes_of(c.text));
        ADD_FAILURE() << c.name << ": accepted";
      } catch (const CredentialStoreError& error) {
        EXPECT_EQ(error.kind(), CredentialErrorKind::damaged) << c.name;
        // Compares characters, not pointers. The sentence is the same whether the text was cut
        // short, mistyped or not JSON, so it tells nothing about the content.
        EXPECT_STREQ(error.what(), "Οι αποθηκευμένοι κωδικοί είναι κατεστραμμένοι ή μη έγκυροι.")
            << c.name;
      }
    }
  }
}

TEST(SecretString, WipesTheBufferItWasMovedFrom) {
  // A short text lives inside the object; a plain string keeps the characters after a move.
  for (const char* text : {"short", "a password long enough to live on the heap"}) {
    SecretString source(text);
    // Taken before the move, since this address is the only way to tell afterwards whether the
    // source still uses the same storage.
    const char* buffer = source.data();
    SecretString target(std::move(source));
    EXPECT_EQ(target, std::string_view(text));
    EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move): checking the wipe
    // If the move handed a heap buffer to the target, the addresses differ and the check is
    // skipped, because those bytes are now the target's live text.
    if (buffer == source.data()) {
      // Still the inline buffer: every byte of it must be zero now.
      for (std::size_t i = 0; i < std::string_view(text).size(); ++i) {
        EXPECT_EQ(buffer[i], '\0') << text;
      }
    }
  }
}

TEST(SecretString, TakeWipesTheSourceString) {
  std::string typed = "κωδικός";
  // Size and address are noted first because take leaves the string empty. The seven Greek letters
  // occupy 14 bytes, and the loop below looks at each of them.
  const std::size_t size = typed.size();
  const char* buffer = typed.data();
  const SecretString secret = SecretString::take(typed);
  EXPECT_EQ(secret, std::string_view("κωδικός"));
  EXPECT_TRUE(typed.empty());
  for (std::size_t i = 0; i < size; ++i) EXPECT_EQ(buffer[i], '\0');
}

}  // namespace
}  // namespace velmora::credentials
