#pragma once
// Keeps a peer that goes away in the middle of a request from ending the whole program.
// Writing to a socket whose peer is gone raises SIGPIPE, whose default action ends the
// process. The HTTP library writes without MSG_NOSIGNAL, and a library should not change the
// program-wide disposition of a signal, so the signal is held back on the writing thread for
// the length of a request and discarded; the write itself still fails with EPIPE.

#ifndef _WIN32
#include <signal.h>
#endif

namespace velmora::webdriver {

#ifdef _WIN32
// Windows has no SIGPIPE: a write to a closed socket just fails.
class SigpipeGuard {
 public:
  SigpipeGuard() noexcept {}
  ~SigpipeGuard() {}  // (not trivial: a guard that is only declared is no unused variable)
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;
};
#else
class SigpipeGuard {
 public:
  SigpipeGuard() noexcept;
  ~SigpipeGuard();
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t previous_mask_{};
  // A SIGPIPE that was already waiting before the guard is not ours to discard.
  bool pending_before_ = false;
};
#endif

}  // namespace velmora::webdriver
