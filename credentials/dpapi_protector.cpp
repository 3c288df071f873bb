#ifdef _WIN32

#include "credentials/dpapi_protector.h"

// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <system_error>

#include "credentials/errors.h"

namespace velmora::credentials {
namespace {

// The only flag of both calls: the system may never show a dialog for them.
static_assert(CRYPTPROTECT_UI_FORBIDDEN == 0x1);

// A writable copy of the input for the API (`_data_blob`), wiped whatever happens.
struct InputBlob {
  SecretBytes buffer;
  DATA_BLOB blob{};
  explicit InputBlob(std::span<const std::uint8_t> bytes) : buffer(bytes.begin(), bytes.end()) {
    blob.cbData = static_cast<DWORD>(buffer.size());
    blob.pbData = buffer.empty() ? nullptr : buffer.data();
  }
  ~InputBlob() { wipe_memory(buffer.data(), buffer.size()); }
};

// The API's output, released with LocalFree (after wiping, since it may be plain text).
struct OutputBlob {
  DATA_BLOB blob{};
  ~OutputBlob() {
    if (blob.pbData != nullptr) {
      wipe_memory(blob.pbData, blob.cbData);
      LocalFree(blob.pbData);
    }
  }
};

std::exception_ptr last_error_cause() {
  const DWORD code = GetLastError();
  return std::make_exception_ptr(
      std::system_error(static_cast<int>(code), std::system_category(), "DPAPI"));
}

}  // namespace

std::vector<std::uint8_t> DpapiProtector::protect(std::span<const std::uint8_t> plain, KeyPolicy) {
  InputBlob input(plain);
  OutputBlob output;
  if (!CryptProtectData(&input.blob, DPAPI_DESCRIPTION, nullptr, nullptr, nullptr,
                        CRYPTPROTECT_UI_FORBIDDEN, &output.blob)) {
    throw CredentialStoreError(CredentialErrorKind::protect_failed, MESSAGE_WINDOWS_PROTECT_FAILED,
                               last_error_cause());
  }
  return std::vector<std::uint8_t>(output.blob.pbData, output.blob.pbData + output.blob.cbData);
}

SecretBytes DpapiProtector::unprotect(std::span<const std::uint8_t> blob) {
  InputBlob input(blob);
  OutputBlob output;
  if (!CryptUnprotectData(&input.blob, nullptr, nullptr, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN, &output.blob)) {
    throw CredentialStoreError(CredentialErrorKind::unprotect_failed, MESSAGE_UNPROTECT_FAILED,
                               last_error_cause());
  }
  return SecretBytes(output.blob.pbData, output.blob.pbData + output.blob.cbData);
}

}  // namespace velmora::credentials

#endif
