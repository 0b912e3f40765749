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
// Any thread may call serve; the list of waiting threads is guarded by the
// pool's mutex, which is never held while a connection is served nor
// while a thread waits. Each waiting thread waits on a semaphore of its
// own, and the hand-over gives the socket to one thread and wakes that
// thread alone: one wake-up per connection, and the woken thread finds
// nothing locked.
#ifndef QVL_DAEMON_CONNECTION_POOL_H_
#define QVL_DAEMON_CONNECTION_POOL_H_

#include <mutex>
#include <vector>

#include "net/socket.h"

class ConnectionPool {
 public:
  static constexpr int kMaxIdle = 128;  // a burst of short connections keeps its threads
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
  // A thread's wait for its next socket: null when the thread is to end
  // (the pool has enough waiting threads, or none came in time).
  // *lastToWait is set when none came in time and no other thread waits.
  Socket* next(Worker* worker, bool* lastToWait);
  void workerEnded();

  const ServeFunction serve_;
  const int maxIdle_;
  const int idleMs_;
  const QuietFunction quiet_;

  std::mutex mutex_;
  // Guarded by mutex_.
  std::vector<Worker*> waiting_;  // the last to wait is woken first
  int busy_ = 0;
  bool ending_ = false;
};

#endif  // QVL_DAEMON_CONNECTION_POOL_H_
