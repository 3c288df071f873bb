// The versioned, authenticated blob that holds the record on systems without DPAPI.
#include "credentials/sealed_blob.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "credentials/errors.h"

namespace velmora::credentials {
namespace {

// Seals bytes with seal_blob and opens them with open_blob, first untouched, then after one change
// at a time and finally under another key. The checks fix the layout: 4 bytes of magic, 1 version
// byte, a 24-byte nonce, ciphertext as long as the plain text, and a 16-byte tag.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(SealedBlob, RoundTripsAndNeverRepeatsACiphertext) {
  const SecretBytes key = make_random_key();
  const std::string plain = R"({"version": 1, "username": "Γιώργος", "password": "μυστικό"})";
  const auto first = seal_blob(key, bytes_of(plain));
  const auto second = seal_blob(key, bytes_of(plain));
  EXPECT_NE(first, second) << "the nonce must be fresh for every seal";
  // Stops the test here on a short blob, since the next lines read its first five bytes.
  ASSERT_GE(first.size(), 5u);
  EXPECT_EQ(std::string(first.begin(), first.begin() + 4), "VLMC");
  EXPECT_EQ(first[4], 1);
  EXPECT_EQ(first.size(), 5 + 24 + plain.size() + 16);
  const SecretBytes back = open_blob(key, first);
  EXPECT_EQ(std::string(back.begin(), back.end()), plain);
  EXPECT_EQ(std::string(first.begin(), first.end()).find("μυστικό"), std::string::npos);
}

struct Damage {
  const char* name;
  std::function<void(std::vector<std::uint8_t>&)> apply;
};

TEST(SealedBlob, RefusesDamagedForeignAndOtherVersionBlobs) {
  const SecretBytes key = make_random_key();
  const auto good = seal_blob(key, bytes_of("record"));
  // The 6-byte record seals to 5 + 24 + 6 + 16 = 51 bytes, so index 29 is the first ciphertext
  // byte and index 50 the last of the tag.
  const Damage damages[] = {
      {"empty", [](auto& b) { b.clear(); }},
      {"header only", [](auto& b) { b.resize(5); }},
      {"one byte short", [](auto& b) { b.pop_back(); }},
      {"one byte more", [](auto& b) { b.push_back(0); }},
      {"magic changed", [](auto& b) { b[0] = 'X'; }},
      {"version 2", [](auto& b) { b[4] = 2; }},
      {"nonce flipped", [](auto& b) { b[5] ^= 1; }},
      {"ciphertext flipped", [](auto& b) { b[5 + 24] ^= 0x80; }},
      {"tag flipped", [](auto& b) { b.back() ^= 1; }},
  };
  for (const auto& damage : damages) {
    // A fresh copy per row keeps one damage from adding to the next.
    auto blob = good;
    damage.apply(blob);
    try {
      open_blob(key, blob);
      ADD_FAILURE() << damage.name << ": opened";
    } catch (const CredentialStoreError& error) {
      EXPECT_EQ(error.kind(), CredentialErrorKind::unprotect_failed) << damage.name;
    }
  }
  const SecretBytes other_key = make_random_key();
  // An undamaged blob under the wrong key must throw, not return garbage.
  EXPECT_THROW(open_blob(other_key, good), CredentialStoreError);
}

}  // namespace
}  // namespace velmora::credentials
