#pragma once
// A Windows handle owned by one object and closed when it goes out of scope (Windows only).

// clang-format off
#include <windows.h>
// clang-format on

#include <utility>

namespace velmora::webdriver {

class OwnedHandle {
 public:
  OwnedHandle() = default;
  // INVALID_HANDLE_VALUE, which some calls give for failure, is held as no handle.
  explicit OwnedHandle(HANDLE h) : handle_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~OwnedHandle() { reset(); }
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }

  HANDLE get() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return handle_ != nullptr; }
  // The handle, no longer closed by this object.
  HANDLE release() noexcept { return std::exchange(handle_, nullptr); }
  void reset() noexcept {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace velmora::webdriver
