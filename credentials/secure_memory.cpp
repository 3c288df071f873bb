/*
 * Zeroes memory that held secrets, and checks or writes text that may be secret. Both wipe
 * overloads and SecretString::clear pass wipe_memory the capacity, since characters of an earlier,
 * longer value can lie past the current size. SecretString calls clear on its old text before
 * either assignment and again in its destructor. The two append functions write at the end of the
 * caller's buffer, so several calls in a row build up one record.
 */
#include "credentials/secure_memory.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstring>
#endif

namespace velmora::credentials {

void wipe_memory(void* data, std::size_t size) noexcept {
  if (data == nullptr || size == 0) return;
#ifdef _WIN32
  SecureZeroMemory(data, size);
#else
  explicit_bzero(data, size);
#endif
}

void keep_secrets_out_of_core_dumps() noexcept {
#ifndef _WIN32
  // No core file, and no reading of this process's memory by other programs of the same user
  // (ptrace, /proc/<pid>/mem); a child's exec gives it its own setting back.
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

// Takes the sequence length and first bits from the lead byte, then adds six bits for each
// following byte. E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC, the euro sign. Empty text is
// valid.
bool is_valid_utf8(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07;
    } else {
      return false;
    }
    // Must come before the loop below, which reads text[i + k] without a bound of its own.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, UTF-16 surrogates and values past U+10FFFF are not UTF-8.
    if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

void append_text(SecretBytes& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

void append_json_string(SecretBytes& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  out.push_back('"');
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        append_text(out, "\\\"");
        break;
      case '\\':
        append_text(out, "\\\\");
        break;
      case '\b':
        append_text(out, "\\b");
        break;
      case '\f':
        append_text(out, "\\f");
        break;
      case '\n':
        append_text(out, "\\n");
        break;
      case '\r':
        append_text(out, "\\r");
        break;
      case '\t':
        append_text(out, "\\t");
        break;
      default:
        if (byte < 0x20) {
          append_text(out, "\\u00");
          out.push_back(static_cast<std::uint8_t>(HEX[byte >> 4]));
          out.push_back(static_cast<std::uint8_t>(HEX[byte & 0x0F]));
        } else {
          out.push_back(byte);
        }
    }
  }
  out.push_back('"');
}

void wipe(std::string& text) noexcept {
  wipe_memory(text.data(), text.capacity());
  text.clear();
}

void wipe(std::vector<std::uint8_t>& bytes) noexcept {
  wipe_memory(bytes.data(), bytes.capacity());
  bytes.clear();
}

SecretString::SecretString(SecretString&& other) noexcept : text_(std::move(other.text_)) {
  other.clear();
}

SecretString& SecretString::operator=(const SecretString& other) {
  // Without this test, assigning an object to itself would wipe the text before it is copied.
  if (this != &other) {
    clear();
    text_ = other.text_;
  }
  return *this;
}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
  if (this != &other) {
    clear();
    text_ = std::move(other.text_);
    other.clear();
  }
  return *this;
}

SecretString::~SecretString() { clear(); }

SecretString SecretString::take(std::string& text) {
  SecretString result(text);
  // Comes after the copy: if that copy throws, the caller still has the text.
  wipe(text);
  return result;
}

void SecretString::clear() noexcept {
  // A moved-from short string keeps its old characters in the inline buffer: wipe all of it.
  wipe_memory(text_.data(), text_.capacity());
  text_.clear();
}

}  // namespace velmora::credentials
