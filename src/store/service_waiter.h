// SPDX-License-Identifier: GPL-2.0-or-later
// ServiceWaiter is what the spool store needs of the connection that asks
// for a session slot: its number (the key it waits under), the wait for
// a place in a queue, which shows the client its rank and can be ended by
// the client, and the news that its upload waits for a writer. The command
// connection implements it.
//
// Called only by the connection's own thread.
#ifndef QVL_STORE_SERVICE_WAITER_H_
#define QVL_STORE_SERVICE_WAITER_H_

class Queue;

class ServiceWaiter {
 public:
  virtual ~ServiceWaiter() = default;
  // The connection number (the key of its waits).
  virtual int waiterKey() const = 0;
  // Waits until key's rank in queue is at most minRank; true when the
  // client cancelled the wait.
  virtual bool waitForService(Queue& queue, int minRank, int key) = 0;
  // The connection's upload waits while writer (an index from 0) writes a
  // disc; called when the wait begins and now and then while it lasts, so
  // that the client can tell a pause from a hang. Default: nothing.
  virtual void uploadPaused(int writer) { (void)writer; }
};

#endif  // QVL_STORE_SERVICE_WAITER_H_
