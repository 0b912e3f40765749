// SPDX-License-Identifier: GPL-2.0-or-later
// Poller is the seam through which the process runner waits for
// descriptors: the read time-outs of a tool's output, the non-blocking
// pipe helpers and the grace period of terminate(). Production code asks
// Poller::get(), which waits in poll(2); a test installs its own Poller
// with Poller::set (one that shortens every time-out, say) and puts the
// previous one back afterwards, so that a ten-second silence of a tool is
// tested without waiting ten seconds.
//
// The installed Poller must outlive every caller; its methods may be
// called from any thread.
#ifndef QVL_PROCESS_POLLER_H_
#define QVL_PROCESS_POLLER_H_

#include <poll.h>

class Poller {
 public:
  virtual ~Poller() = default;

  // poll(2) over count descriptors for at most timeoutMs milliseconds
  // (negative: no limit). An interrupted wait is resumed for the time that
  // is left. Returns the number of ready descriptors, 0 when the time ran
  // out, -1 with errno on failure.
  virtual int poll(struct pollfd* fds, int count, int timeoutMs);

  // The process-wide Poller (the real one unless a test installed another).
  static Poller* get();
  // Installs poller (null: the real one); returns the previous Poller.
  static Poller* set(Poller* poller);
};

#endif  // QVL_PROCESS_POLLER_H_
