#include "credentials/secure_memory.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sodium.h>
#endif

namespace velmora::credentials {

void wipe_memory(void* data, std::size_t size) noexcept {
  if (data == nullptr || size == 0) return;
#ifdef _WIN32
  SecureZeroMemory(data, size);
#else
  sodium_memzero(data, size);
#endif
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
  wipe(text);
  return result;
}

void SecretString::clear() noexcept {
  // A moved-from short string keeps its old characters in the inline buffer: wipe all of it.
  wipe_memory(text_.data(), text_.capacity());
  text_.clear();
}

}  // namespace velmora::credentials
