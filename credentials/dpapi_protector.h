// Windows backend: the Data Protection API, bound to the current Windows account.
#pragma once

#ifdef _WIN32

#include "credentials/protector.h"

namespace velmora::credentials {

inline constexpr const wchar_t* DPAPI_DESCRIPTION = L"KalvorPdfHelper Taxisnet credentials";

class DpapiProtector final : public Protector {
 public:
  // No optional entropy, no machine-wide flag, never a dialog. The key policy means nothing
  // here: the key belongs to the Windows account.
  std::vector<std::uint8_t> protect(std::span<const std::uint8_t> plain, KeyPolicy policy) override;
  SecretBytes unprotect(std::span<const std::uint8_t> blob) override;
};

}  // namespace velmora::credentials

#endif
