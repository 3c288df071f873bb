// The POSIX half of devtools_pipe.h: two pipes, a reader thread woken for close by an eventfd.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "webdriver/devtools_pipe.h"
#include "webdriver/errors.h"
#include "webdriver/sigpipe_guard.h"

namespace velmora::webdriver {
namespace {

// Takes the descriptor by reference and leaves -1 behind, so closing the same field twice does
// nothing the second time and cannot hit a descriptor number reused since.
void close_fd(long long& fd) noexcept {
  if (fd >= 0) ::close(static_cast<int>(fd));
  fd = -1;
}

}  // namespace

// Needed once the child has its copies: while this process still holds browser_writes, our read
// never reports the end of the pipe, even after the browser has exited.
void PipePair::close_browser_ends() noexcept {
  close_fd(browser_reads);
  close_fd(browser_writes);
}

// Only for ends that no DevToolsPipe has taken: its constructor copies the numbers and closes them
// itself.
void PipePair::close_all() noexcept {
  close_browser_ends();
  close_fd(ours.to_browser);
  close_fd(ours.from_browser);
}

PipePair make_devtools_pipes() {
  int commands[2];
  int replies[2];
  // In each pair, index 0 is the read end and index 1 the write end. O_CLOEXEC keeps all four from
  // passing through an exec by themselves.
  if (::pipe2(commands, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  if (::pipe2(replies, O_CLOEXEC) != 0) {
    // Saved first, because the close calls may overwrite errno.
    const int error = errno;
    ::close(commands[0]);
    ::close(commands[1]);
    throw std::system_error(error, std::generic_category(), "pipe2");
  }
  PipePair pair;
  pair.browser_reads = commands[0];
  pair.ours.to_browser = commands[1];
  pair.ours.from_browser = replies[0];
  pair.browser_writes = replies[1];
  return pair;
}

struct DevToolsPipe::State {
  PipeEnds ends;
  // Eventfd that close() makes readable to get the reader out of its poll.
  int wake = -1;
  // Signalled when our command end is to close: a write waiting for a browser that stopped
  // reading gives up instead of holding the close (and the program's end) back.
  int stop_writing = -1;
  std::size_t max_message = 0;
  MessageHandler on_message;
  CloseHandler on_close;
  std::mutex write_mutex;
  std::atomic<bool> closed{false};
  std::thread reader;

  void read_loop() {
    NulFramer framer(max_message);
    char buffer[65536];
    std::string reason;
    for (;;) {
      pollfd fds[2] = {{static_cast<int>(ends.from_browser), POLLIN, 0}, {wake, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        reason = std::string("reading from the browser failed: ") + std::strerror(errno);
        break;
      }
      // Tested before the pipe, so when both are ready the close wins and unread bytes are
      // dropped.
      if (fds[1].revents != 0) return;  // close(): no report
      const ssize_t n = ::read(static_cast<int>(ends.from_browser), buffer, sizeof buffer);
      if (n == 0) {
        reason = "the browser closed its DevTools pipe";
        break;
      }
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        reason = std::string("reading from the browser failed: ") + std::strerror(errno);
        break;
      }
      if (!framer.feed(buffer, static_cast<std::size_t>(n), on_message)) {
        reason = "a message from the browser longer than " + std::to_string(max_message) + " bytes";
        break;
      }
    }
    // Set before the handler runs, so closed() is already true there and a new write() is refused.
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
  s.wake = ::eventfd(0, EFD_CLOEXEC);
  s.stop_writing = ::eventfd(0, EFD_CLOEXEC);
  // Only our write end becomes non-blocking. write() relies on this: a full pipe gives EAGAIN,
  // which leads to a poll that stop_writing can interrupt.
  const int flags = ::fcntl(static_cast<int>(s.ends.to_browser), F_GETFL);
  if (s.wake < 0 || s.stop_writing < 0 || flags < 0 ||
      ::fcntl(static_cast<int>(s.ends.to_browser), F_SETFL, flags | O_NONBLOCK) != 0) {
    // The destructor does not run when a constructor throws, so everything owned so far is
    // released here.
    const int error = errno;
    close_fd(s.ends.to_browser);
    close_fd(s.ends.from_browser);
    for (int fd : {s.wake, s.stop_writing}) {
      if (fd >= 0) ::close(fd);
    }
    throw std::system_error(error, std::generic_category(), "DevTools pipe set-up");
  }
  // Started last, since the loop uses the fields set above at once. The reference stays valid
  // because State is on the heap and close() joins the thread before it is freed.
  s.reader = std::thread([&s] { s.read_loop(); });
}

DevToolsPipe::~DevToolsPipe() { close(); }

void DevToolsPipe::write(const credentials::SecretBytes& message) {
  State& s = *state_;
  // Held for the text and its NUL together, so messages from two threads cannot mix.
  std::lock_guard lock(s.write_mutex);
  if (s.ends.to_browser < 0 || s.closed.load()) {
    throw ConnectionLostError("the DevTools pipe to the browser is closed");
  }
  // A browser that has gone would otherwise end this whole program with SIGPIPE.
  SigpipeGuard guard;
  const int fd = static_cast<int>(s.ends.to_browser);
  const int stop = s.stop_writing;
  auto write_all = [fd, stop](const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::write(fd, data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return false;
        // The browser has not read what it was sent yet: wait for room, or for the close.
        pollfd fds[2] = {{fd, POLLOUT, 0}, {stop, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return false;
        if (fds[1].revents != 0) return false;
        continue;
      }
      // The pipe may take only part: if 65536 of 100000 bytes go out, the next round sends the
      // remaining 34464.
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  };
  const std::uint8_t nul = 0;
  if (!write_all(message.data(), message.size()) || !write_all(&nul, 1)) {
    // A half-written message leaves the stream unusable: nothing more is sent.
    close_fd(s.ends.to_browser);
    throw ConnectionLostError("the browser no longer reads its DevTools pipe");
  }
}

void DevToolsPipe::close_to_browser() noexcept {
  State& s = *state_;
  // Signalled before the lock is taken, because a writer waiting for room holds write_mutex;
  // locking first would wait on it indefinitely. Nothing reads the eventfd, so it stays readable
  // for later polls too.
  if (s.stop_writing >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(s.stop_writing, &one, sizeof one);
  }
  std::lock_guard lock(s.write_mutex);
  close_fd(s.ends.to_browser);
}

void DevToolsPipe::close() noexcept {
  State& s = *state_;
  close_to_browser();
  // False on a second close(), which then finds nothing left to do. Must not be reached on the
  // reader thread, which cannot join itself.
  if (s.reader.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(s.wake, &one, sizeof one);
    s.reader.join();
  }
  s.closed.store(true);
  // Closed only after the join, so the reader never polls a closed or reused descriptor.
  close_fd(s.ends.from_browser);
  for (int* fd : {&s.wake, &s.stop_writing}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

// Tells whether reading has ended or close() has run; closing just the command end does not change
// it.
bool DevToolsPipe::closed() const noexcept { return state_->closed.load(); }

}  // namespace velmora::webdriver
