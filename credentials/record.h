// The record kept (encrypted) in the credentials file: UTF-8 JSON text of one object with
// "version" 1, "username" and "password".
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "credentials/secure_memory.h"

namespace velmora::credentials {

inline constexpr int RECORD_VERSION = 1;

struct Credentials {
  SecretString username;
  SecretString password;
};

// Writes {"version": 1, "username": "...", "password": "..."}: one blank after each colon and
// comma, no line breaks, non-ASCII characters as themselves, JSON escapes for quotes,
// backslashes and control characters.
SecretBytes encode_record(std::string_view username, std::string_view password);

// Accepts any valid JSON object (strict UTF-8) holding "username" and "password" as strings
// and "version" equal to 1, whatever the member order, blanks or extra members.
// Throws CredentialStoreError (damaged) for anything else.
Credentials decode_record(std::span<const std::uint8_t> text);

}  // namespace velmora::credentials
