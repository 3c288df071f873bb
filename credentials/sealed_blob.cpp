/*
 * Seals a byte string into a self-describing blob and opens it again with libsodium. Sealing
 * writes the header, then a random nonce, then the ciphertext with its tag; opening checks the
 * header and length before it decrypts. Both directions compute their offsets from the same size
 * constants, so a layout change must keep them in step.
 */
#include "credentials/sealed_blob.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

#include "credentials/errors.h"

namespace velmora::credentials {
namespace {

constexpr std::size_t HEADER_BYTES = SEALED_BLOB_MAGIC.size() + 1;
constexpr std::size_t NONCE_BYTES = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t TAG_BYTES = crypto_aead_xchacha20poly1305_ietf_ABYTES;
static_assert(SEALED_KEY_BYTES == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);

void ensure_sodium() {
  // sodium_init returns 1 when the library is already set up, so repeated calls are fine and only
  // a negative result is an error.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
}

[[noreturn]] void throw_unprotect_failed() {
  throw CredentialStoreError(CredentialErrorKind::unprotect_failed, MESSAGE_UNPROTECT_FAILED);
}

}  // namespace

SecretBytes make_random_key() {
  ensure_sodium();
  SecretBytes key(SEALED_KEY_BYTES);
  crypto_aead_xchacha20poly1305_ietf_keygen(key.data());
  return key;
}

std::vector<std::uint8_t> seal_blob(std::span<const std::uint8_t> key,
                                    std::span<const std::uint8_t> plain) {
  ensure_sodium();
  if (key.size() != SEALED_KEY_BYTES) throw std::invalid_argument("sealing key has a wrong size");
  // Sized for the whole layout: 100 plain bytes give 5 + 24 + 100 + 16 = 145.
  std::vector<std::uint8_t> blob(HEADER_BYTES + NONCE_BYTES + plain.size() + TAG_BYTES);
  std::copy(SEALED_BLOB_MAGIC.begin(), SEALED_BLOB_MAGIC.end(), blob.begin());
  blob[SEALED_BLOB_MAGIC.size()] = SEALED_BLOB_VERSION;
  std::uint8_t* nonce = blob.data() + HEADER_BYTES;
  // A fresh nonce for each blob lets one key seal many records; repeating a nonce under the same
  // key would break the encryption.
  randombytes_buf(nonce, NONCE_BYTES);
  unsigned long long written = 0;
  // The header must already be in place, because the tag covers it as associated data.
  crypto_aead_xchacha20poly1305_ietf_encrypt(blob.data() + HEADER_BYTES + NONCE_BYTES, &written,
                                             plain.data(), plain.size(), blob.data(), HEADER_BYTES,
                                             nullptr, nonce, key.data());
  blob.resize(HEADER_BYTES + NONCE_BYTES + written);
  return blob;
}

bool looks_like_sealed_blob(std::span<const std::uint8_t> blob) noexcept {
  // The length test comes first so the later reads stay in bounds. The minimum is 45 bytes, a blob
  // with empty plaintext.
  return blob.size() >= HEADER_BYTES + NONCE_BYTES + TAG_BYTES &&
         std::equal(SEALED_BLOB_MAGIC.begin(), SEALED_BLOB_MAGIC.end(), blob.begin()) &&
         blob[SEALED_BLOB_MAGIC.size()] == SEALED_BLOB_VERSION;
}

SecretBytes open_blob(std::span<const std::uint8_t> key, std::span<const std::uint8_t> blob) {
  ensure_sodium();
  if (!looks_like_sealed_blob(blob) || key.size() != SEALED_KEY_BYTES) throw_unprotect_failed();
  const std::uint8_t* nonce = blob.data() + HEADER_BYTES;
  const auto ciphertext = blob.subspan(HEADER_BYTES + NONCE_BYTES);
  // Cannot wrap below zero, since the check above guarantees room for the tag: a 145-byte blob
  // leaves 116 here, so 100 plain bytes.
  SecretBytes plain(ciphertext.size() - TAG_BYTES);
  unsigned long long written = 0;
  // A wrong key and altered bytes both fail the tag check and give the same error, which
  // SealingProtector::unprotect takes as a cue to try its next key.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &written, nullptr, ciphertext.data(),
                                                 ciphertext.size(), blob.data(), HEADER_BYTES,
                                                 nonce, key.data()) != 0) {
    throw_unprotect_failed();
  }
  plain.resize(written);
  return plain;
}

}  // namespace velmora::credentials
