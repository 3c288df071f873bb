// Protect/unprotect: turns the plain record into bytes that only the current user can turn
// back, and back again. One interface, one backend per platform:
//   Windows: DPAPI, bound to the Windows account (dpapi_protector.h);
//   elsewhere: a random key kept in the Secret Service keyring plus authenticated encryption
//   (secret_service_key_source.h, sealed_blob.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "credentials/secure_memory.h"

namespace velmora::credentials {

// Whether protecting may set up new key material. When an earlier credentials file exists
// a missing key is an error, never a reason to make a new one and overwrite the file.
enum class KeyPolicy { may_create, must_exist };

class Protector {
 public:
  virtual ~Protector() = default;
  // Both throw CredentialStoreError with a finished Greek sentence.
  virtual std::vector<std::uint8_t> protect(std::span<const std::uint8_t> plain,
                                            KeyPolicy policy) = 0;
  virtual SecretBytes unprotect(std::span<const std::uint8_t> blob) = 0;
};

#ifndef _WIN32
// Where the sealing backend gets its key.
class KeySource {
 public:
  virtual ~KeySource() = default;
  // Every stored key that may have sealed existing data, best first. Throws
  // CredentialStoreError when none is usable (service missing, locked, no key).
  virtual std::vector<SecretBytes> existing_keys() = 0;
  // A key to seal new data: a stored one, or (only with KeyPolicy::may_create) a new random
  // key that is stored before it is returned.
  virtual SecretBytes key_for_sealing(KeyPolicy policy) = 0;
};

// Authenticated encryption with a key from a KeySource.
class SealingProtector final : public Protector {
 public:
  explicit SealingProtector(std::shared_ptr<KeySource> keys);
  std::vector<std::uint8_t> protect(std::span<const std::uint8_t> plain, KeyPolicy policy) override;
  SecretBytes unprotect(std::span<const std::uint8_t> blob) override;

 private:
  std::shared_ptr<KeySource> keys_;
};
#endif

// For systems with neither DPAPI nor the Secret Service: every call fails with the
// "only on Windows" sentence, so the rest of the program works on without a store.
class UnsupportedProtector final : public Protector {
 public:
  std::vector<std::uint8_t> protect(std::span<const std::uint8_t> plain, KeyPolicy policy) override;
  SecretBytes unprotect(std::span<const std::uint8_t> blob) override;
};

struct ProtectorSettings {
  // Longest wait for one keyring operation (lookup, store). A stuck service otherwise holds
  // a call for about 50 s, and a keyring prompt on a desktop can wait forever.
  std::chrono::milliseconds keyring_timeout{5000};
};

// The backend of this platform: DPAPI on Windows, the Secret Service elsewhere.
std::unique_ptr<Protector> make_platform_protector(const ProtectorSettings& settings = {});

// Whether this platform's backend can protect anything at all: always on Windows; elsewhere
// only with a reachable keyring. Nothing is ever saved without it.
bool platform_protection_available(const ProtectorSettings& settings = {});

}  // namespace velmora::credentials
