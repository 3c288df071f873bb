// Authenticated encryption of the credential record under a 256-bit key (Linux and other
// systems without DPAPI). Layout of a blob, version 1:
//   "VLMC" | version byte 0x01 | 24-byte random nonce | XChaCha20-Poly1305 (IETF) ciphertext+tag
// The five header bytes are bound to the ciphertext as associated data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "credentials/secure_memory.h"

namespace velmora::credentials {

inline constexpr std::array<std::uint8_t, 4> SEALED_BLOB_MAGIC = {'V', 'L', 'M', 'C'};
inline constexpr std::uint8_t SEALED_BLOB_VERSION = 1;
inline constexpr std::size_t SEALED_KEY_BYTES = 32;

// A fresh random key from the system's secure random source.
SecretBytes make_random_key();

std::vector<std::uint8_t> seal_blob(std::span<const std::uint8_t> key,
                                    std::span<const std::uint8_t> plain);

// Whether the bytes have the header and the minimum length of a blob we can open.
bool looks_like_sealed_blob(std::span<const std::uint8_t> blob) noexcept;

// Throws CredentialStoreError (unprotect_failed) when the blob is damaged, of another format
// version, or sealed under another key.
SecretBytes open_blob(std::span<const std::uint8_t> key, std::span<const std::uint8_t> blob);

}  // namespace velmora::credentials
