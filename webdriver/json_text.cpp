/*
 * Writes a JSON value as compact text straight into one SecretBytes buffer by walking the tree
 * recursively. Containers emit their own punctuation, strings and object keys pass a UTF-8 check
 * and are then escaped into the same buffer, and the remaining scalar types go through the
 * library's dump().
 */
#include "webdriver/json_text.h"

#include "webdriver/errors.h"

namespace velmora::webdriver {
namespace {

using nlohmann::json;

void append_string(credentials::SecretBytes& out, const std::string& text) {
  // Checked before any of this string is appended. The exception also discards the partly filled
  // buffer, so json_text never returns half a body.
  if (!credentials::is_valid_utf8(text)) {
    throw InvalidArgumentError("invalid argument", "a text that is not UTF-8 cannot be sent");
  }
  credentials::append_json_string(out, text);
}

void append_value(credentials::SecretBytes& out, const json& value) {
  switch (value.type()) {
    case json::value_t::string:
      append_string(out, value.get_ref<const std::string&>());
      return;
    case json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        // Keys take the same path as string values, so a key that is not UTF-8 throws too.
        append_string(out, it.key());
        out.push_back(':');
        append_value(out, it.value());
      }
      out.push_back('}');
      return;
    }
    case json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const json& item : value) {
        if (!first) out.push_back(',');
        first = false;
        append_value(out, item);
      }
      out.push_back(']');
      return;
    }
    default:
      // Numbers, booleans and null carry nothing secret.
      credentials::append_text(out, value.dump());
  }
}

}  // namespace

credentials::SecretBytes json_text(const json& value) {
  credentials::SecretBytes out;
  append_value(out, value);
  return out;
}

}  // namespace velmora::webdriver
