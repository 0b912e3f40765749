// SPDX-License-Identifier: GPL-2.0-or-later
// Queue is a waiting line of integer keys (connection numbers, or
// connection number x 100 + worker index): the spool store's line of
// connections waiting for a session slot, and the base of the writer
// queues. It holds at most kCapacity keys.
//
// Every operation takes the queue's own mutex; any thread may call them.
#ifndef QVL_STORE_QUEUE_H_
#define QVL_STORE_QUEUE_H_

#include <mutex>

class Queue {
 public:
  static constexpr int kCapacity = 1000;
  // getRank of a key that is not in the queue.
  static constexpr int kAbsent = 1000;

  Queue() = default;
  virtual ~Queue() = default;
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Appends key. Throws Exception* "too many users at the same time" when
  // the queue already holds kCapacity keys.
  virtual void add(int key);
  // The 0-based position of key, kAbsent when it is not queued.
  virtual int getRank(int key);
  // Removes key (its first occurrence) and closes the gap; the waiters of
  // every queue are told (store/queue_waiter.h).
  virtual void remove(int key);

  int size();

 private:
  std::mutex mutex_;
  // Guarded by mutex_.
  int keys_[kCapacity] = {};
  int count_ = 0;
};

#endif  // QVL_STORE_QUEUE_H_
