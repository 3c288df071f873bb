// Text folding for the candidate search (ICU) and SHA-256 of stored files (OpenSSL).

#include <openssl/evp.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <stdexcept>

#include "simulator/simulator.h"

namespace velmora::simulator {

// Prepares text for comparison and files for identification: fold_text reduces a string to a key
// in which accents, case and spacing no longer differ, and sha256_hex returns the lowercase hex
// digest of a byte string. Neither keeps state between calls, and both throw std::runtime_error
// when the library reports failure.
std::string fold_text(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU NFD is unavailable");
  icu::UnicodeString decomposed = nfd->normalize(icu::UnicodeString::fromUTF8(text), status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU NFD failed");

  icu::UnicodeString stripped;
  // NFD has already split accents from letters, so Ά arrives as Α plus U+0301 and loses the mark.
  for (int32_t i = 0; i < decomposed.length();) {
    UChar32 c = decomposed.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) stripped.append(c);
    i += U16_LENGTH(c);
  }
  // Upper case also merges σ and final ς into Σ; the root locale keeps the system language out.
  stripped.toUpper(icu::Locale::getRoot());

  icu::UnicodeString collapsed;
  bool pending_space = false;
  for (int32_t i = 0; i < stripped.length();) {
    UChar32 c = stripped.char32At(i);
    i += U16_LENGTH(c);
    if (u_isUWhiteSpace(c)) {
      // Leading spaces owe nothing and trailing ones are never paid: " a  b " gives "A B".
      pending_space = !collapsed.isEmpty();
      continue;
    }
    if (pending_space) collapsed.append(static_cast<UChar>(u' '));
    pending_space = false;
    collapsed.append(c);
  }
  std::string out;
  collapsed.toUTF8String(out);
  return out;
}

std::string sha256_hex(const std::string& bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(HEX[digest[i] >> 4]);
    out.push_back(HEX[digest[i] & 0x0f]);
  }
  return out;
}

}  // namespace velmora::simulator
