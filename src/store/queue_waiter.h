// SPDX-License-Identifier: GPL-2.0-or-later
// QueueWaiter lets a thread that waits for its turn in a Queue sleep until
// a queue changes, instead of looking again and again: while the object
// lives, its descriptor (an eventfd) becomes readable after every
// notifyAll(), which the queues call whenever a key leaves one (the only
// change that moves a waiting key forward). A waiter clears the
// descriptor, then looks at its rank, then waits on the descriptor, so no
// change between the look and the wait is lost. The waits keep a bound of
// their own: a change that nothing notifies (a writer's leftover tool
// ending) is seen at the next bound as before.
//
// Threads: one thread owns a waiter (clear, fd); notifyAll may be called
// from any thread. The registry of live waiters has its own mutex.
#ifndef QVL_STORE_QUEUE_WAITER_H_
#define QVL_STORE_QUEUE_WAITER_H_

#include "core/owned_fd.h"

class QueueWaiter {
 public:
  // Makes and registers the descriptor; fd() is -1 when none could be
  // made (the waits then fall back to their bound).
  QueueWaiter();
  ~QueueWaiter();
  QueueWaiter(const QueueWaiter&) = delete;
  QueueWaiter& operator=(const QueueWaiter&) = delete;

  int fd() const { return fd_.get(); }
  // Takes back the readiness of earlier notifications; true when there
  // was one.
  bool clear();

  // Makes the descriptor of every live waiter readable.
  static void notifyAll();

 private:
  OwnedFd fd_;
};

#endif  // QVL_STORE_QUEUE_WAITER_H_
