// SPDX-License-Identifier: GPL-2.0-or-later
#include "daemon/connection_pool.h"

#include <semaphore.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "core/thread.h"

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
    : serve_(serve), maxIdle_(maxIdle), idleMs_(idleMs), quiet_(quiet) {}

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

void ConnectionPool::workerEnded() {
  std::lock_guard<std::mutex> lock(mutex_);
  busy_--;
}

void ConnectionPool::endWaiting() {
  std::vector<Worker*> woken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
    woken.swap(waiting_);
    // Each ends through workerEnded.
    busy_ += static_cast<int>(woken.size());
  }
  for (Worker* worker : woken) worker->wake_.release();  // handed_ stays null
}

int ConnectionPool::idle() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(waiting_.size());
}

int ConnectionPool::busy() {
  std::lock_guard<std::mutex> lock(mutex_);
  return busy_;
}
