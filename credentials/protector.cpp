/*
 * Selects the protection backend at compile time and implements the one that seals with a keyring
 * key. Outside Windows, protecting fetches a single key from the key source and seals with it,
 * while unprotecting checks the blob's header first and then tries the stored keys in turn. The
 * factory and the availability check both hand the caller's timeout to the keyring code.
 */
#include "credentials/protector.h"

#include "credentials/errors.h"

#ifdef _WIN32
#include "credentials/dpapi_protector.h"
#else
#include "credentials/sealed_blob.h"
#include "credentials/secret_service_key_source.h"
#endif

namespace velmora::credentials {

std::vector<std::uint8_t> UnsupportedProtector::protect(std::span<const std::uint8_t>, KeyPolicy) {
  throw CredentialStoreError(CredentialErrorKind::unsupported_platform, MESSAGE_WINDOWS_ONLY);
}

SecretBytes UnsupportedProtector::unprotect(std::span<const std::uint8_t>) {
  throw CredentialStoreError(CredentialErrorKind::unsupported_platform, MESSAGE_WINDOWS_ONLY);
}

#ifdef _WIN32

std::unique_ptr<Protector> make_platform_protector(const ProtectorSettings&) {
  return std::make_unique<DpapiProtector>();
}

bool platform_protection_available(const ProtectorSettings&) { return true; }

#else

SealingProtector::SealingProtector(std::shared_ptr<KeySource> keys) : keys_(std::move(keys)) {}

std::vector<std::uint8_t> SealingProtector::protect(std::span<const std::uint8_t> plain,
                                                    KeyPolicy policy) {
  // A locked keyring, or a missing key under must_exist, throws here, before any blob exists.
  const SecretBytes key = keys_->key_for_sealing(policy);
  return seal_blob(key, plain);
}

SecretBytes SealingProtector::unprotect(std::span<const std::uint8_t> blob) {
  // A blob that is not ours is damaged whatever the keyring holds: say so without asking it.
  if (!looks_like_sealed_blob(blob)) {
    throw CredentialStoreError(CredentialErrorKind::unprotect_failed, MESSAGE_UNPROTECT_FAILED);
  }
  // Called outside the try block, so a locked keyring or missing key reaches the caller as that
  // error, not as unprotect_failed.
  const std::vector<SecretBytes> keys = keys_->existing_keys();
  for (const SecretBytes& key : keys) {
    try {
      // Authentication decides which key fits: with keys A and B and a blob sealed under B, A
      // throws and the loop goes on to B.
      return open_blob(key, blob);
    } catch (const CredentialStoreError&) {
      // Sealed under another key (or damaged): try the next stored key.
    }
  }
  throw CredentialStoreError(CredentialErrorKind::unprotect_failed, MESSAGE_UNPROTECT_FAILED);
}

std::unique_ptr<Protector> make_platform_protector(const ProtectorSettings& settings) {
  KeyringSettings keyring;
  keyring.timeout = settings.keyring_timeout;
  return std::make_unique<SealingProtector>(std::make_shared<SecretServiceKeySource>(keyring));
}

bool platform_protection_available(const ProtectorSettings& settings) {
  KeyringSettings keyring;
  keyring.timeout = settings.keyring_timeout;
  // A locked keyring also counts as available, so true does not promise that protect will succeed.
  return keyring_reachable(keyring);
}

#endif

}  // namespace velmora::credentials
