#pragma once
// Command bodies as JSON text in buffers that wipe themselves. A body may carry a password being
// typed, and the JSON library's own serialiser passes every string through scratch buffers that
// are freed or left on the stack without being wiped.

#include <nlohmann/json.hpp>

#include "credentials/secure_memory.h"

namespace velmora::webdriver {

// Compact JSON text of `value`, UTF-8 unescaped as the library's dump() writes it. Throws
// InvalidArgumentError for a string that is not UTF-8 (nothing is sent then).
credentials::SecretBytes json_text(const nlohmann::json& value);

}  // namespace velmora::webdriver
