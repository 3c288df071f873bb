// The decrypted credential record's reader on arbitrary bytes. A record is accepted or refused
// as damaged, nothing else; an accepted one written back and read again gives the same names.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "credentials/errors.h"
#include "credentials/record.h"

using namespace velmora::credentials;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Credentials credentials;
  try {
    credentials = decode_record(std::span<const std::uint8_t>(data, size));
  } catch (const CredentialStoreError& error) {
    if (error.kind() != CredentialErrorKind::damaged) {
      std::fprintf(stderr, "record refused as %d, not as damaged\n",
                   static_cast<int>(error.kind()));
      std::abort();
    }
    return 0;
  }
  const SecretBytes again = encode_record(credentials.username.view(), credentials.password.view());
  const Credentials back = decode_record(again);
  if (!(back.username == credentials.username) || !(back.password == credentials.password)) {
    std::fprintf(stderr, "record does not survive writing it back\n");
    std::abort();
  }
  return 0;
}
