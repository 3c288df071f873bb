#include "credentials/record.h"

#include <map>
#include <nlohmann/json.hpp>

#include "credentials/errors.h"

namespace velmora::credentials {
namespace {

// Strings of the parsed document live in wiping buffers; the inline buffers are wiped by hand
// before the document goes away (see wipe_json_strings).
using SecretJson = nlohmann::basic_json<std::map, std::vector, WipingString>;

// Wipes every string of the document, whatever way the decoding ends.
struct DocumentWiper {
  SecretJson& document;
  ~DocumentWiper() { wipe_json_strings(document); }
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
  append_text(out, "{\"version\": 1, \"username\": ");
  append_json_string(out, username);
  append_text(out, ", \"password\": ");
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
