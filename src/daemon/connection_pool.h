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
//
// With acceptFrom the threads take their connections from the listening
// socket themselves: several wait in accept at once and the kernel wakes
// one per connection, so that no hand-over stands between the accept and
// the service. A thread that accepts while no other waits in accept
// starts the next one first; at most maxIdle wait, and each ends after
// idleMs without a connection. The caller of acceptFrom accepts only
// while none of them does (at the start, after an idle spell) and hands
// its connections over.
#ifndef QVL_DAEMON_CONNECTION_POOL_H_
#define QVL_DAEMON_CONNECTION_POOL_H_

#include <atomic>
#include <mutex>
#include <vector>

#include "core/exception.h"
#include "core/owned_fd.h"
#include "net/server_socket.h"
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
  ~ConnectionPool() { delete failure_; }

  // Takes over socket and serves it on a waiting thread, or on a new one.
  // Returns false when no thread could be started; the socket has been
  // deleted (the connection closed) then.
  bool serve(Socket* socket);

  // Accepts the server's connections and serves them on the pool's
  // threads until endWaiting; the calling thread waits in poll, where
  // signals reach it under every runtime. Logs "waiting for request..."
  // at level 5 before an accept that follows a connection and
  // "Connection N accepted" at level 4 (N from 1). Throws the Exception*
  // of an accept that fails otherwise than for a peer or a shortage, on
  // any thread of the pool's. One thread calls it, once; the server
  // outlives the pool's threads.
  void acceptFrom(ServerSocket* server);

  // Threads waiting for work (or in accept), and threads serving a
  // connection.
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
  class Acceptor;
  bool startAcceptor();
  // The life of a thread that accepts: it is counted in accepting_, or
  // as busy when it has just served a connection.
  void acceptAndServe(bool served);
  // The next connection of a thread in accept, counted as busy; null when
  // the thread is to end (no longer counted).
  Socket* acceptNext();
  // Wakes the caller of acceptFrom. Under mutex_.
  void notifyChange();

  const ServeFunction serve_;
  const int maxIdle_;
  const int idleMs_;
  const QuietFunction quiet_;

  std::mutex mutex_;
  // Guarded by mutex_.
  std::vector<Worker*> waiting_;  // the last to wait is woken first
  int busy_ = 0;
  bool ending_ = false;
  int accepting_ = 0;  // threads in accept or on their way to it
  long long accepted_ = 0;
  Exception* failure_ = nullptr;  // of a thread's accept, for acceptFrom

  // Set by acceptFrom before the first thread accepts.
  std::atomic<ServerSocket*> server_{nullptr};
  // Readable when accepting_ has become 0 or stopped being 0, at
  // endWaiting and at a failure (an eventfd).
  OwnedFd changed_;
};

#endif  // QVL_DAEMON_CONNECTION_POOL_H_
