/*
 * Blocks SIGPIPE on the constructing thread, then drains one that arrived meanwhile before
 * restoring the old mask, so both ends must run on the same thread.
 */
#include "webdriver/sigpipe_guard.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

namespace velmora::webdriver {
namespace {

sigset_t only_sigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}

bool sigpipe_pending() {
  sigset_t pending;
  sigemptyset(&pending);
  return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

}  // namespace

SigpipeGuard::SigpipeGuard() noexcept {
  const sigset_t block = only_sigpipe();
  pthread_sigmask(SIG_BLOCK, &block, &previous_mask_);
  pending_before_ = sigpipe_pending();
}

SigpipeGuard::~SigpipeGuard() {
  if (!pending_before_ && sigpipe_pending()) {
    const sigset_t wanted = only_sigpipe();
    const timespec no_wait{0, 0};
    while (sigtimedwait(&wanted, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  // Comes after the drain: restoring the mask with SIGPIPE still pending could deliver it at once.
  pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

}  // namespace velmora::webdriver
