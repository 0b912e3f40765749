// SPDX-License-Identifier: GPL-2.0-or-later
#include "daemon/connection_pool.h"

#include <poll.h>
#include <semaphore.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>

#include "core/thread.h"
#include "log/log.h"

namespace {

// A semaphore that waits in the kernel at once (no spinning, no yields):
// a waiting thread costs one system call to sleep and one to be woken.
class Wake {
 public:
  Wake() { sem_init(&sem_, 0, 0); }
  ~Wake() { sem_destroy(&sem_); }
  Wake(const Wake&) = delete;
  Wake& operator=(const Wake&) = delete;

  void release() { sem_post(&sem_); }
  void acquire() {
    while (sem_wait(&sem_) != 0 && errno == EINTR) {
    }
  }
  // False when ms (milliseconds of the monotonic clock) passed first. The
  // semaphore's deadline is on the wall clock: one that is set meanwhile
  // moves the end of this wait by as much, once.
  bool tryAcquireFor(int ms) {
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec++;
      deadline.tv_nsec -= 1000000000L;
    }
    for (;;) {
      if (sem_timedwait(&sem_, &deadline) == 0) return true;
      if (errno != EINTR) return false;
    }
  }

 private:
  sem_t sem_;
};

}  // namespace

// One thread of the pool: serves its first connection, then those handed
// to it while it waits.
class ConnectionPool::Worker : public Thread {
 public:
  Worker(ConnectionPool* pool, Socket* first) : pool_(pool), socket_(first) {}
  ~Worker() override { delete socket_; }

  void run() override {
    bool lastToWait = false;
    while (socket_ != nullptr) {
      Socket* socket = socket_;
      socket_ = nullptr;
      pool_->serve_(socket);
      if (pool_->server_.load() != nullptr) {
        // Served on the hand-over of the caller of acceptFrom: the thread
        // accepts from now on.
        pool_->acceptAndServe(true);
        return;
      }
      socket_ = pool_->next(this, &lastToWait);
    }
    if (lastToWait && pool_->quiet_ != nullptr) pool_->quiet_();
    pool_->workerEnded();
  }

  // Set by whoever takes the thread off the waiting list, before the
  // release; read by the thread after its acquire.
  Socket* handed_ = nullptr;
  Wake wake_;

 private:
  ConnectionPool* pool_;
  Socket* socket_;  // owned until served
};

ConnectionPool::ConnectionPool(ServeFunction serve, int maxIdle, int idleMs, QuietFunction quiet)
    : serve_(serve),
      maxIdle_(maxIdle),
      idleMs_(idleMs),
      quiet_(quiet),
      changed_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

bool ConnectionPool::serve(Socket* socket) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    busy_++;
    if (!waiting_.empty()) {
      Worker* worker = waiting_.back();
      waiting_.pop_back();
      lock.unlock();
      worker->handed_ = socket;
      worker->wake_.release();
      return true;
    }
  }
  Worker* worker = new Worker(this, socket);
  if (worker->start() != 0) {
    delete worker;  // closes the connection
    std::lock_guard<std::mutex> lock(mutex_);
    busy_--;
    return false;
  }
  return true;
}

Socket* ConnectionPool::next(Worker* worker, bool* lastToWait) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (static_cast<int>(waiting_.size()) >= maxIdle_ || ending_) {
      return nullptr;  // counted as busy until workerEnded
    }
    busy_--;
    waiting_.push_back(worker);
  }
  if (!worker->wake_.tryAcquireFor(idleMs_)) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto it = std::find(waiting_.begin(), waiting_.end(), worker);
    if (it != waiting_.end()) {
      waiting_.erase(it);
      busy_++;  // counted as busy until workerEnded
      *lastToWait = waiting_.empty() && !ending_;
      return nullptr;
    }
    // Taken off the list as the wait ran out: the release follows at once.
    lock.unlock();
    worker->wake_.acquire();
  }
  Socket* socket = worker->handed_;
  worker->handed_ = nullptr;
  return socket;
}

// A thread that accepts from its start.
class ConnectionPool::Acceptor : public Thread {
 public:
  explicit Acceptor(ConnectionPool* pool) : pool_(pool) {}
  void run() override { pool_->acceptAndServe(false); }

 private:
  ConnectionPool* pool_;
};

void ConnectionPool::notifyChange() {
  uint64_t one = 1;
  (void)!write(changed_.get(), &one, sizeof one);
}

void ConnectionPool::acceptFrom(ServerSocket* server) {
  Log& log = Log::get();
  server_.store(server);
  bool afterConnection = true;
  for (;;) {
    bool accept = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (failure_ != nullptr) {
        Exception* e = failure_;
        failure_ = nullptr;
        throw e;
      }
      if (ending_) return;
      accept = accepting_ == 0;
    }
    if (accept && afterConnection) log.print(5, "waiting for request...");
    struct pollfd fds[2] = {{changed_.get(), POLLIN, 0}, {server->getFd(), POLLIN, 0}};
    if (poll(fds, accept ? 2 : 1, -1) < 0) continue;
    if (fds[0].revents != 0) {
      uint64_t count = 0;
      (void)!read(changed_.get(), &count, sizeof count);
    }
    afterConnection = false;
    if (!accept || (fds[1].revents & POLLIN) == 0) continue;
    // A thread of the pool's that has just begun to accept may take the
    // connection first: the accept then ends at the wait.
    Socket* socket = server->acceptWithin(idleMs_);
    if (socket == nullptr) continue;
    long long n = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      n = ++accepted_;
    }
    log.write(4, EMPTY.append("Connection ")->append(n)->append(" accepted"));
    if (!serve(socket)) log.print(1, "cannot start a connection thread");
    afterConnection = true;
  }
}

// The thread counts in accepting_ already.
bool ConnectionPool::startAcceptor() {
  Acceptor* thread = new Acceptor(this);
  if (thread->start() == 0) return true;
  delete thread;
  return false;
}

void ConnectionPool::acceptAndServe(bool served) {
  Log& log = Log::get();
  for (;;) {
    if (served) {
      std::lock_guard<std::mutex> lock(mutex_);
      busy_--;
      if (ending_ || accepting_ >= maxIdle_) return;
      if (accepting_++ == 0) notifyChange();  // the caller of acceptFrom leaves the accepts to it
    }
    log.print(5, "waiting for request...");
    Socket* socket = acceptNext();
    if (socket == nullptr) return;
    serve_(socket);
    served = true;
  }
}

Socket* ConnectionPool::acceptNext() {
  Log& log = Log::get();
  for (;;) {
    Socket* socket = nullptr;
    try {
      socket = server_.load()->acceptWithin(idleMs_, true);
    } catch (Exception* e) {
      std::lock_guard<std::mutex> lock(mutex_);
      accepting_--;
      if (failure_ == nullptr) {
        failure_ = e;
      } else {
        delete e;
      }
      notifyChange();
      return nullptr;
    }
    bool another = false;
    bool quiet = false;
    long long n = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      accepting_--;
      if (socket == nullptr) {
        // Nothing came within the wait, or descriptors are short: the
        // thread ends; when it was the last in accept, the caller of
        // acceptFrom accepts again (and waits out a shortage), and the
        // burst is over.
        quiet = accepting_ == 0 && !ending_ && quiet_ != nullptr;
        if (accepting_ == 0) notifyChange();
      } else {
        busy_++;
        n = ++accepted_;
        if (accepting_ == 0 && !ending_) {
          accepting_++;  // the next thread, started below
          another = true;
        }
      }
    }
    if (socket == nullptr) {
      if (quiet) quiet_();
      return nullptr;
    }
    log.write(4, EMPTY.append("Connection ")->append(n)->append(" accepted"));
    if (!another || startAcceptor()) return socket;
    // As a hand-over that finds no thread: the connection is closed, and
    // this thread accepts in place of the one that did not start.
    log.print(1, "cannot start a connection thread");
    delete socket;
    std::lock_guard<std::mutex> lock(mutex_);
    busy_--;
  }
}

void ConnectionPool::workerEnded() {
  std::lock_guard<std::mutex> lock(mutex_);
  busy_--;
}

void ConnectionPool::endWaiting() {
  std::vector<Worker*> woken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
    notifyChange();
    woken.swap(waiting_);
    // Each ends through workerEnded.
    busy_ += static_cast<int>(woken.size());
  }
  for (Worker* worker : woken) worker->wake_.release();  // handed_ stays null
}

int ConnectionPool::idle() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(waiting_.size()) + accepting_;
}

int ConnectionPool::busy() {
  std::lock_guard<std::mutex> lock(mutex_);
  return busy_;
}
