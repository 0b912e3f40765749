// SPDX-License-Identifier: GPL-2.0-or-later
// ConnectionPool gives each accepted connection a thread. A thread that
// has served its connection waits a little for the next one instead of
// ending, so that under many short connections (browsers fetching pages
// and files) a connection seldom pays for starting and ending a thread:
// thread ends cost the whole process a flush of every processor's address
// translations. At most kMaxIdle threads wait; one that has waited
// kIdleMs without work ends, so an idle daemon keeps no extra threads.
// When the last waiting thread ends that way (a burst of connections is
// over), it runs the pool's quiet function, if one was given, on its way
// out: the daemon gives the allocator's free memory back there.
//
// Any thread may call serve; the waiting threads and the hand-over are
// guarded by the pool's mutex, which is never held while a connection is
// served.
#ifndef QVL_DAEMON_CONNECTION_POOL_H_
#define QVL_DAEMON_CONNECTION_POOL_H_

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "net/socket.h"

class ConnectionPool {
 public:
  static constexpr int kMaxIdle = 16;
  static constexpr int kIdleMs = 1000;

  // Serves one connection on a thread of the pool's. The function runs on
  // that thread with the socket and must delete it.
  using ServeFunction = void (*)(Socket* socket);
  // Run without the pool's mutex by the last waiting thread that ends
  // because no work came in its idle time.
  using QuietFunction = void (*)();

  ConnectionPool(ServeFunction serve, int maxIdle = kMaxIdle, int idleMs = kIdleMs,
                 QuietFunction quiet = nullptr);
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;
  // The pool must outlive its threads: the daemon's lives as long as the
  // process; a test calls endWaiting and waits until busy() is 0.
  ~ConnectionPool() = default;

  // Takes over socket and serves it on a waiting thread, or on a new one.
  // Returns false when no thread could be started; the socket has been
  // deleted (the connection closed) then.
  bool serve(Socket* socket);

  // Threads waiting for work, and threads serving a connection.
  int idle();
  int busy();
  // From now on no thread waits for work: the waiting ones end at once,
  // the others after their connection (tests; the daemon never stops its
  // pool).
  void endWaiting();

 private:
  class Worker;
  // A waiting thread's turn: the next socket, or null when the thread is
  // to end (the pool has enough waiting threads, or none came in time).
  // *lastToWait is set when none came in time and no other thread waits.
  Socket* next(bool* lastToWait);
  void workerEnded();

  const ServeFunction serve_;
  const int maxIdle_;
  const int idleMs_;
  const QuietFunction quiet_;

  std::mutex mutex_;
  std::condition_variable work_;
  // Guarded by mutex_.
  std::deque<Socket*> pending_;  // handed over, not yet taken
  int idle_ = 0;
  int busy_ = 0;
  bool ending_ = false;
};

#endif  // QVL_DAEMON_CONNECTION_POOL_H_
