// The sealing key kept in the Secret Service (GNOME Keyring, KWallet, KeePassXC ...) through
// libsecret: 32 random bytes, Base64 text, in the default collection under attributes of
// our own. Never prompts: a locked keyring or a refused request is an error, and every
// operation ends within KeyringSettings::timeout.
#pragma once

#include <chrono>
#include <string>

#include "credentials/protector.h"

namespace velmora::credentials {

inline constexpr const char* KEY_SCHEMA_NAME = "gr.velmora.KalvorPdfHelper.CredentialKey";
inline constexpr const char* KEY_ATTRIBUTE_APPLICATION = "application";
inline constexpr const char* KEY_APPLICATION = "KalvorPdfHelper";
inline constexpr const char* KEY_ATTRIBUTE_PURPOSE = "purpose";
inline constexpr const char* KEY_PURPOSE = "credentials.dat encryption key";
inline constexpr const char* KEY_LABEL = "KalvorPdfHelper Taxisnet credentials";

struct KeyringSettings {
  // The longest one operation (connect, search, create) may take in all.
  std::chrono::milliseconds timeout{5000};
  // The collection new keys go into.
  std::string collection_alias = "default";
};

// The system error behind a keyring failure; travels as the cause of CredentialStoreError.
class KeyringCallError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Whether a Secret Service answers and holds a collection under the alias, locked or not:
// false when there is no bus, no service or no collection, so that nothing could be saved.
// Bounded by settings.timeout; never prompts.
bool keyring_reachable(const KeyringSettings& settings = {});

class SecretServiceKeySource final : public KeySource {
 public:
  explicit SecretServiceKeySource(KeyringSettings settings = {});
  std::vector<SecretBytes> existing_keys() override;
  SecretBytes key_for_sealing(KeyPolicy policy) override;

 private:
  KeyringSettings settings_;
};

}  // namespace velmora::credentials
