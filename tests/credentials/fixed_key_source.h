// A key source with one fixed key, the same in every process: a helper process saves under it
// and the test reads back what the helper left.
#pragma once

#include <vector>

#include "credentials/protector.h"
#include "credentials/sealed_blob.h"

namespace velmora::credentials::testing {

class FixedKeySource final : public KeySource {
 public:
  std::vector<SecretBytes> existing_keys() override {
    std::vector<SecretBytes> keys;
    keys.push_back(key());
    return keys;
  }
  SecretBytes key_for_sealing(KeyPolicy) override { return key(); }

  static SecretBytes key() {
    SecretBytes bytes(SEALED_KEY_BYTES);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(7 * i + 1);
    return bytes;
  }
};

// The record of save number `generation`: names of varying length, so that an old and a new
// file differ in size as well as content.
inline std::string username_of(long generation) { return "χρήστης-" + std::to_string(generation); }
inline std::string password_of(long generation) {
  return "κωδικός-" + std::to_string(generation) + std::string(generation % 37, '*');
}

}  // namespace velmora::credentials::testing
