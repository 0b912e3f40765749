// SPDX-License-Identifier: GPL-2.0-or-later
// SigpipeHold keeps SIGPIPE away from the calling thread for its lifetime:
// a write to a pipe or socket whose reader has gone then fails with EPIPE
// instead of raising the signal (pipes have no MSG_NOSIGNAL). A SIGPIPE
// raised meanwhile is taken before the old mask comes back. One thread,
// one scope.
#ifndef QVL_CORE_SIGPIPE_HOLD_H_
#define QVL_CORE_SIGPIPE_HOLD_H_

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <ctime>

class SigpipeHold {
 public:
  SigpipeHold() {
    sigset_t pipe = only();
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe, &old_);
  }
  ~SigpipeHold() {
    sigset_t pending;
    sigpending(&pending);
    if (!wasPending_ && sigismember(&pending, SIGPIPE) == 1) {
      sigset_t pipe = only();
      struct timespec none = {0, 0};
      while (sigtimedwait(&pipe, nullptr, &none) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeHold(const SigpipeHold&) = delete;
  SigpipeHold& operator=(const SigpipeHold&) = delete;

 private:
  static sigset_t only() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
  }

  sigset_t old_;
  bool wasPending_;
};

#endif  // QVL_CORE_SIGPIPE_HOLD_H_
