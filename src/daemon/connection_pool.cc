// SPDX-License-Identifier: GPL-2.0-or-later
#include "daemon/connection_pool.h"

#include "core/thread.h"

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
      socket_ = pool_->next(&lastToWait);
    }
    if (lastToWait && pool_->quiet_ != nullptr) pool_->quiet_();
    pool_->workerEnded();
  }

 private:
  ConnectionPool* pool_;
  Socket* socket_;  // owned until served
};

ConnectionPool::ConnectionPool(ServeFunction serve, int maxIdle, int idleMs, QuietFunction quiet)
    : serve_(serve), maxIdle_(maxIdle), idleMs_(idleMs), quiet_(quiet) {}

bool ConnectionPool::serve(Socket* socket) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Every handed-over socket has a waiting thread of its own, which
    // takes it at the latest when its wait ends.
    if (idle_ > static_cast<int>(pending_.size())) {
      pending_.push_back(socket);
      // The woken thread need not wait for the lock.
      lock.unlock();
      work_.notify_one();
      return true;
    }
    busy_++;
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

Socket* ConnectionPool::next(bool* lastToWait) {
  std::unique_lock<std::mutex> lock(mutex_);
  busy_--;
  if (idle_ >= maxIdle_ || ending_) {
    busy_++;  // counted as busy until workerEnded
    return nullptr;
  }
  idle_++;
  work_.wait_for(lock, std::chrono::milliseconds(idleMs_),
                 [this] { return !pending_.empty() || ending_; });
  idle_--;
  busy_++;
  if (pending_.empty()) {
    *lastToWait = idle_ == 0 && !ending_;
    return nullptr;
  }
  Socket* socket = pending_.front();
  pending_.pop_front();
  return socket;
}

void ConnectionPool::workerEnded() {
  std::lock_guard<std::mutex> lock(mutex_);
  busy_--;
}

void ConnectionPool::endWaiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  ending_ = true;
  work_.notify_all();
}

int ConnectionPool::idle() {
  std::lock_guard<std::mutex> lock(mutex_);
  return idle_;
}

int ConnectionPool::busy() {
  std::lock_guard<std::mutex> lock(mutex_);
  return busy_;
}
