#pragma once
// Reads the declarations of the queue off the interface thread, one at a time (OCR keeps a core
// busy): each one's identity and lessons, and the OCR's progress lines as it goes. The window
// takes what was read with take(), from its own timer; nothing here touches a widget.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pdf_identity/declaration_reading.h"

namespace velmora::app {

using DeclarationReader = std::function<pdf_identity::DeclarationReading(
    const std::filesystem::path&, const pdf_identity::StatusCallback&)>;

// pdf_identity::read_declaration with the default OCR settings.
DeclarationReader default_declaration_reader();

struct ReadNews {
  std::uint64_t id = 0;
  bool done = false;  // false: `line` is a progress line
  std::string line;   // progress line, or the failure's Greek sentence
  bool failed = false;
  pdf_identity::DeclarationReading reading;
};

class QueueReader {
 public:
  explicit QueueReader(DeclarationReader reader);
  // Does not wait for a read under way: its thread finishes it alone and drops the result.
  ~QueueReader();
  QueueReader(const QueueReader&) = delete;
  QueueReader& operator=(const QueueReader&) = delete;

  void read(std::uint64_t id, const std::filesystem::path& pdf);
  // Everything read or reported since the last call, in order. Never waits.
  std::vector<ReadNews> take();
  // Reads asked for and not yet taken as done.
  bool busy() const;

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::pair<std::uint64_t, std::filesystem::path>> jobs;
    std::vector<ReadNews> news;
    int pending = 0;
    bool closing = false;
  };
  static void work(std::shared_ptr<Shared> shared, DeclarationReader reader);

  std::shared_ptr<Shared> shared_;
  DeclarationReader reader_;
  std::thread thread_;
};

}  // namespace velmora::app
