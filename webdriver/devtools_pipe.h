#pragma once
// The wire under the DevTools protocol: Chromium started with --remote-debugging-pipe reads
// commands from one pipe and writes replies and events to another, each message one JSON text
// ended by a NUL byte. This layer only frames bytes and reports the close; message ids,
// sessions and events are the connection's (devtools_connection.h).
//
// Only this process holds our ends of the two pipes: there is no port, and nobody else on the
// machine can reach the browser through them.

#include <functional>
#include <memory>
#include <string>

#include "credentials/secure_memory.h"

namespace velmora::webdriver {

// Our ends of the browser's two pipes, as the platform knows them (POSIX descriptors, Windows
// HANDLEs stored as integers). Owned: the pipe closes them.
struct PipeEnds {
  long long to_browser = -1;    // we write commands here (the browser's fd 3)
  long long from_browser = -1;  // we read replies and events here (the browser's fd 4)
};

// The browser's ends (to hand to the child) and ours, made together. Ours are not inherited by
// any child; the browser's are closed here once the child has them (close_browser_ends()).
struct PipePair {
  PipeEnds ours;
  long long browser_reads = -1;   // becomes the browser's fd 3
  long long browser_writes = -1;  // becomes the browser's fd 4
  void close_browser_ends() noexcept;
  // For a child that could not be started: our ends too.
  void close_all() noexcept;
};
// Throws std::system_error when the system refuses.
PipePair make_devtools_pipes();

// Cuts the bytes read from the browser into messages at each NUL, whatever the reads bring;
// both halves of DevToolsPipe read through it.
class NulFramer {
 public:
  explicit NulFramer(std::size_t max_message) : max_message_(max_message) {}
  // Hands each whole message in `data` to `on_message` and keeps the rest for the next read.
  // False when the message being gathered has grown beyond the limit.
  bool feed(const char* data, std::size_t size,
            const std::function<void(std::string&&)>& on_message);

 private:
  std::size_t max_message_;
  std::string pending_;
};

class DevToolsPipe {
 public:
  // Called on the pipe's own reader thread with each whole message (without its NUL), in order.
  using MessageHandler = std::function<void(std::string&& message)>;
  // Called once, on the reader thread, when the browser's side closes or reading fails; no
  // message follows.
  using CloseHandler = std::function<void(const std::string& reason)>;

  // Takes ownership of `ends` and starts reading at once. Messages longer than `max_message`
  // bytes break the wire (reported as a close): a browser never sends them, and nothing is
  // buffered without limit.
  DevToolsPipe(PipeEnds ends, MessageHandler on_message, CloseHandler on_close,
               std::size_t max_message = std::size_t{1} << 30);
  ~DevToolsPipe();
  DevToolsPipe(const DevToolsPipe&) = delete;
  DevToolsPipe& operator=(const DevToolsPipe&) = delete;

  // Writes one message and its NUL. Several threads may write; each message goes out whole.
  // Throws ConnectionLostError when the browser's side is closed.
  void write(const credentials::SecretBytes& message);
  // Closes our command end: Chromium ends itself when it sees that. Reading goes on until the
  // browser closes its side (or close() is called), so nothing it still writes blocks it.
  void close_to_browser() noexcept;
  // Stops reading and closes everything. The close handler is not called for this.
  void close() noexcept;
  bool closed() const noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velmora::webdriver
