#pragma once
// The error every page step raises for a failure it foresees. Its text is a finished Greek
// sentence that the window shows unchanged.

#include <stdexcept>
#include <string>

namespace velmora::automation {

class AutomationError : public std::runtime_error {
 public:
  explicit AutomationError(const std::string& sentence) : std::runtime_error(sentence) {}
};

}  // namespace velmora::automation
