// Buffers for secrets that overwrite their memory with zeros when they let go of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::credentials {

// Overwrites the bytes in a way the optimiser may not remove.
void wipe_memory(void* data, std::size_t size) noexcept;

// Wipes a caller's own buffers: the whole capacity, not just the size, then empties them.
void wipe(std::string& text) noexcept;
void wipe(std::vector<std::uint8_t>& bytes) noexcept;

// Called once at start: a program that holds passwords leaves no core file and lets no other
// program of the user read its memory. Nothing to do on Windows, where no core file is written.
void keep_secrets_out_of_core_dumps() noexcept;

// Wipes every string of a JSON document (nlohmann::basic_json of any string type), inline
// short-string buffers included; the document keeps its shape with emptied strings.
template <class Json>
void wipe_json_strings(Json& value) noexcept {
  if (value.is_string()) {
    auto& text = value.template get_ref<typename Json::string_t&>();
    wipe_memory(text.data(), text.capacity());
    text.clear();
  } else if (value.is_structured()) {
    for (auto& child : value) wipe_json_strings(child);
  }
}

// An allocator that wipes every block before handing it back, so buffers left behind by
// growth or reallocation never keep a copy of the secret.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t count) { return static_cast<T*>(::operator new(count * sizeof(T))); }
  void deallocate(T* block, std::size_t count) noexcept {
    wipe_memory(block, count * sizeof(T));
    ::operator delete(block);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

using WipingString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

// Bytes of a secret (a key, a decrypted record). Heap blocks are wiped by the allocator.
using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

bool is_valid_utf8(std::string_view text) noexcept;
void append_text(SecretBytes& out, std::string_view text);
// `text` as a JSON string (quoted, escaped, UTF-8 kept as it is), written straight into `out`
// so that no other buffer ever holds it.
void append_json_string(SecretBytes& out, std::string_view text);

// Text of a secret (a user name, a password). Unlike a plain string it also wipes its
// inline short-string buffer when destroyed or moved from, so no copy outlives it.
class SecretString {
 public:
  SecretString() = default;
  SecretString(std::string_view text) : text_(text.data(), text.size()) {}  // NOLINT: implicit
  SecretString(const char* text) : SecretString(std::string_view(text)) {}  // NOLINT: implicit
  SecretString(const SecretString& other) = default;
  SecretString(SecretString&& other) noexcept;
  SecretString& operator=(const SecretString& other);
  SecretString& operator=(SecretString&& other) noexcept;
  ~SecretString();

  // Takes the text out of a plain string and wipes that string.
  static SecretString take(std::string& text);

  std::string_view view() const noexcept { return {text_.data(), text_.size()}; }
  const char* c_str() const noexcept { return text_.c_str(); }
  const char* data() const noexcept { return text_.data(); }
  std::size_t size() const noexcept { return text_.size(); }
  bool empty() const noexcept { return text_.empty(); }
  void clear() noexcept;

  friend bool operator==(const SecretString& a, const SecretString& b) noexcept {
    return a.view() == b.view();
  }
  friend bool operator==(const SecretString& a, std::string_view b) noexcept {
    return a.view() == b;
  }

 private:
  WipingString text_;
};

}  // namespace velmora::credentials
