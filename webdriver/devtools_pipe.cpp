// The part of devtools_pipe.h that is the same on every platform.
#include "webdriver/devtools_pipe.h"

namespace velmora::webdriver {

bool NulFramer::feed(const char* data, std::size_t size,
                     const std::function<void(std::string&&)>& on_message) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] != '\0') continue;
    pending_.append(data + start, i - start);
    start = i + 1;
    on_message(std::move(pending_));
    pending_ = std::string();
  }
  pending_.append(data + start, size - start);
  return pending_.size() <= max_message_;
}

}  // namespace velmora::webdriver
