#include "credentials/record.h"

#include <map>
#include <nlohmann/json.hpp>

#include "credentials/errors.h"

namespace velmora::credentials {
namespace {

// Strings of the parsed document live in wiping buffers; the inline buffers are wiped by hand
// before the document goes away (see wipe_strings).
using SecretJson = nlohmann::basic_json<std::map, std::vector, WipingString>;

bool is_valid_utf8(std::string_view text) {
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

void append(SecretBytes& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

void append_json_string(SecretBytes& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  out.push_back('"');
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        append(out, "\\\"");
        break;
      case '\\':
        append(out, "\\\\");
        break;
      case '\b':
        append(out, "\\b");
        break;
      case '\f':
        append(out, "\\f");
        break;
      case '\n':
        append(out, "\\n");
        break;
      case '\r':
        append(out, "\\r");
        break;
      case '\t':
        append(out, "\\t");
        break;
      default:
        if (byte < 0x20) {
          append(out, "\\u00");
          out.push_back(static_cast<std::uint8_t>(HEX[byte >> 4]));
          out.push_back(static_cast<std::uint8_t>(HEX[byte & 0x0F]));
        } else {
          out.push_back(byte);
        }
    }
  }
  out.push_back('"');
}

void wipe_strings(SecretJson& value) noexcept {
  if (value.is_string()) {
    auto& text = value.get_ref<WipingString&>();
    wipe_memory(text.data(), text.capacity());
  } else if (value.is_structured()) {
    for (auto& child : value) wipe_strings(child);
  }
}

// Wipes every string of the document, whatever way the decoding ends.
struct DocumentWiper {
  SecretJson& document;
  ~DocumentWiper() { wipe_strings(document); }
};

[[noreturn]] void throw_damaged() {
  throw CredentialStoreError(CredentialErrorKind::damaged, MESSAGE_DAMAGED);
}

}  // namespace

SecretBytes encode_record(std::string_view username, std::string_view password) {
  if (!is_valid_utf8(username) || !is_valid_utf8(password)) {
    throw CredentialStoreError(CredentialErrorKind::invalid_text, MESSAGE_INVALID_TEXT);
  }
  SecretBytes out;
  // Reserved up front so the buffer never grows (growth copies are wiped, but fewer is better).
  out.reserve(48 + 6 * (username.size() + password.size()));
  append(out, "{\"version\": 1, \"username\": ");
  append_json_string(out, username);
  append(out, ", \"password\": ");
  append_json_string(out, password);
  out.push_back('}');
  return out;
}

Credentials decode_record(std::span<const std::uint8_t> text) {
  // The parser would skip a byte order mark; a strict UTF-8 JSON text has none.
  if (text.size() >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF) throw_damaged();
  SecretJson document = SecretJson::parse(text.begin(), text.end(), nullptr, false);
  DocumentWiper wiper{document};
  if (document.is_discarded() || !document.is_object()) throw_damaged();
  const auto version = document.find("version");
  const auto username = document.find("username");
  const auto password = document.find("password");
  if (version == document.end() || !version->is_number() || *version != RECORD_VERSION ||
      username == document.end() || !username->is_string() || password == document.end() ||
      !password->is_string()) {
    throw_damaged();
  }
  const auto& user_text = username->get_ref<const WipingString&>();
  const auto& password_text = password->get_ref<const WipingString&>();
  return Credentials{SecretString(std::string_view(user_text.data(), user_text.size())),
                     SecretString(std::string_view(password_text.data(), password_text.size()))};
}

}  // namespace velmora::credentials
