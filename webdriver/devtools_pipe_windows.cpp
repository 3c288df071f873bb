// The Windows half of devtools_pipe.h: two anonymous pipes, a reader thread doing blocking
// reads. Anonymous pipes have no overlapped I/O, so close() wakes the reader by cancelling its
// pending read (CancelSynchronousIo), again until the thread has ended: a cancel that comes
// between two reads finds nothing to cancel.
// clang-format off
#include <windows.h>
// clang-format on

#include <atomic>
#include <cstdint>
#include <mutex>
#include <system_error>

#include "webdriver/devtools_pipe.h"
#include "webdriver/errors.h"

namespace velmora::webdriver {
namespace {

HANDLE as_handle(long long value) {
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(value));
}

long long as_value(HANDLE handle) {
  return static_cast<long long>(reinterpret_cast<std::intptr_t>(handle));
}

void close_handle(long long& value) noexcept {
  if (value != -1 && value != 0) CloseHandle(as_handle(value));
  value = -1;
}

std::string system_message(DWORD error) {
  return std::system_category().message(static_cast<int>(error));
}

}  // namespace

void PipePair::close_browser_ends() noexcept {
  close_handle(browser_reads);
  close_handle(browser_writes);
}

void PipePair::close_all() noexcept {
  close_browser_ends();
  close_handle(ours.to_browser);
  close_handle(ours.from_browser);
}

PipePair make_devtools_pipes() {
  // No handle is inheritable here: the browser's ends become so only for the moment the
  // browser is started, and only for it (process_windows.cpp).
  HANDLE browser_reads = nullptr;
  HANDLE to_browser = nullptr;
  if (!CreatePipe(&browser_reads, &to_browser, nullptr, 0)) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "CreatePipe");
  }
  HANDLE from_browser = nullptr;
  HANDLE browser_writes = nullptr;
  if (!CreatePipe(&from_browser, &browser_writes, nullptr, 0)) {
    const DWORD error = GetLastError();
    CloseHandle(browser_reads);
    CloseHandle(to_browser);
    throw std::system_error(static_cast<int>(error), std::system_category(), "CreatePipe");
  }
  PipePair pair;
  pair.browser_reads = as_value(browser_reads);
  pair.ours.to_browser = as_value(to_browser);
  pair.ours.from_browser = as_value(from_browser);
  pair.browser_writes = as_value(browser_writes);
  return pair;
}

struct DevToolsPipe::State {
  PipeEnds ends;
  std::size_t max_message = 0;
  MessageHandler on_message;
  CloseHandler on_close;
  std::mutex write_mutex;
  std::atomic<bool> closed{false};
  std::atomic<bool> stopping{false};
  HANDLE reader = nullptr;

  static DWORD WINAPI run_reader(void* state) {
    static_cast<State*>(state)->read_loop();
    return 0;
  }

  void read_loop() {
    NulFramer framer(max_message);
    char buffer[65536];
    std::string reason;
    for (;;) {
      if (stopping.load()) return;  // close(): no report
      DWORD n = 0;
      if (!ReadFile(as_handle(ends.from_browser), buffer, sizeof buffer, &n, nullptr)) {
        const DWORD error = GetLastError();
        if (stopping.load()) return;
        if (error == ERROR_BROKEN_PIPE) {
          reason = "the browser closed its DevTools pipe";
        } else if (error == ERROR_OPERATION_ABORTED) {
          continue;  // cancelled by someone other than close(): read on
        } else {
          reason = "reading from the browser failed: " + system_message(error);
        }
        break;
      }
      // A zero-byte write on the other side; the end of the pipe is ERROR_BROKEN_PIPE.
      if (n == 0) continue;
      if (!framer.feed(buffer, n, on_message)) {
        reason = "a message from the browser longer than " + std::to_string(max_message) + " bytes";
        break;
      }
    }
    closed.store(true);
    on_close(reason);
  }
};

DevToolsPipe::DevToolsPipe(PipeEnds ends, MessageHandler on_message, CloseHandler on_close,
                           std::size_t max_message)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.ends = ends;
  s.max_message = max_message;
  s.on_message = std::move(on_message);
  s.on_close = std::move(on_close);
  s.reader = CreateThread(nullptr, 0, &State::run_reader, &s, 0, nullptr);
  if (s.reader == nullptr) {
    const DWORD error = GetLastError();
    close_handle(s.ends.to_browser);
    close_handle(s.ends.from_browser);
    throw std::system_error(static_cast<int>(error), std::system_category(), "CreateThread");
  }
}

DevToolsPipe::~DevToolsPipe() { close(); }

void DevToolsPipe::write(const credentials::SecretBytes& message) {
  State& s = *state_;
  std::lock_guard lock(s.write_mutex);
  if (s.ends.to_browser == -1 || s.closed.load()) {
    throw ConnectionLostError("the DevTools pipe to the browser is closed");
  }
  const HANDLE pipe = as_handle(s.ends.to_browser);
  auto write_all = [pipe](const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
      const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
      DWORD written = 0;
      if (!WriteFile(pipe, data, chunk, &written, nullptr)) return false;
      data += written;
      size -= written;
    }
    return true;
  };
  const std::uint8_t nul = 0;
  if (!write_all(message.data(), message.size()) || !write_all(&nul, 1)) {
    // A half-written message leaves the stream unusable: nothing more is sent.
    close_handle(s.ends.to_browser);
    throw ConnectionLostError("the browser no longer reads its DevTools pipe");
  }
}

void DevToolsPipe::close_to_browser() noexcept {
  State& s = *state_;
  std::lock_guard lock(s.write_mutex);
  close_handle(s.ends.to_browser);
}

void DevToolsPipe::close() noexcept {
  State& s = *state_;
  close_to_browser();
  if (s.reader != nullptr) {
    s.stopping.store(true);
    // The reader may be between two reads when a cancel comes, and then start one that the
    // cancel missed: cancel until it has ended.
    while (WaitForSingleObject(s.reader, 0) != WAIT_OBJECT_0) {
      CancelSynchronousIo(s.reader);
      if (WaitForSingleObject(s.reader, 20) == WAIT_OBJECT_0) break;
    }
    CloseHandle(s.reader);
    s.reader = nullptr;
  }
  s.closed.store(true);
  close_handle(s.ends.from_browser);
}

bool DevToolsPipe::closed() const noexcept { return state_->closed.load(); }

}  // namespace velmora::webdriver
