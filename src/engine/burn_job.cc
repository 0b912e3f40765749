// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/burn_job.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/env.h"
#include "core/exception.h"
#include "core/thread.h"
#include "log/log.h"
#include "protocol/server.h"
#include "writers/writer_queues.h"

namespace {

// Writes the share of one extra writer; sets done when it has finished
// with the job (its last access to it).
class Worker : public Thread {
 public:
  Worker(BurnJob& job, int key, std::atomic<bool>& done) : job_(job), key_(key), done_(done) {}

  void run() override {
    Log& log = Log::get();
    try {
      job_.runShare(key_);
    } catch (Exception* e) {
      log.write(5, EMPTY.append("worker ")->append(key_)->append(": ")->append(e->getMessage()));
      delete e;
    } catch (const char* text) {
      log.write(5, EMPTY.append("worker ")->append(key_)->append(": ")->append(text));
    }
    log.write(5, EMPTY.append("worker ")->append(key_)->append(" ready"));
    done_.store(true, std::memory_order_release);
  }

 private:
  BurnJob& job_;
  int key_;
  std::atomic<bool>& done_;
};

// Frees the share's writer and takes its key out of the queues at the end
// of the share, also when it fails.
class ShareCleanup {
 public:
  ShareCleanup(Server& connection, WriterQueues& queues, int key)
      : connection_(connection), queues_(queues), key_(key) {}
  ~ShareCleanup() {
    releaseWriter(connection_, writer);
    queues_.remove(key_);
  }
  ShareCleanup(const ShareCleanup&) = delete;
  ShareCleanup& operator=(const ShareCleanup&) = delete;

  int writer = -1;

 private:
  Server& connection_;
  WriterQueues& queues_;
  int key_;
};

}  // namespace

std::mutex& copyCounterMutex() {
  static std::mutex mutex;
  return mutex;
}

BurnJob::BurnJob(Server& connection, ShareBody body)
    : connection_(connection),
      body_(std::move(body)),
      wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      copiesLeft_(connection.getOptions().copies) {
  if (!wake_.valid()) throw new Exception("eventfd failed");
  connection_.setJobStart(Env::get()->now());
  connection_.setRunCancel(this);
}

BurnJob::~BurnJob() { connection_.setRunCancel(nullptr); }

void BurnJob::cancel() {
  cancelled_ = true;
  if (connection_.isCancelPending()) cancelRuns();
}

int BurnJob::wakeFd() {
  return connection_.isOwnerThread() ? connection_.jobPollFd() : wake_.get();
}

bool BurnJob::isRunCancelled() {
  if (runsCancelled_.load()) return true;
  // A line other than a cancel stays pending for after the job, and no
  // further line is taken then.
  if (connection_.isOwnerThread() && connection_.jobPollFd() >= 0 && connection_.filterCancel(0) &&
      connection_.isCancelPending()) {
    cancelRuns();
  }
  return runsCancelled_.load();
}

void BurnJob::cancelRuns() {
  cancelled_ = true;
  if (runsCancelled_.exchange(true)) return;
  Log::get().print(2, "BurnJob: cancelled by the client");
  uint64_t one = 1;
  (void)!write(wake_.get(), &one, sizeof one);
}

bool BurnJob::takeCopy() {
  if (runsCancelled_.load()) return false;
  std::lock_guard<std::mutex> lock(copyCounterMutex());
  if (copiesLeft_ <= 0) return false;
  copiesLeft_--;
  return true;
}

int BurnJob::nextCopyNumber() {
  std::lock_guard<std::mutex> lock(copyCounterMutex());
  return ++copyNumber_;
}

void BurnJob::copyFailed(const char* message) {
  std::lock_guard<std::mutex> lock(copyCounterMutex());
  if (copyFailed_) return;
  copyFailed_ = true;
  failure_.assign(message);
}

bool BurnJob::wantsWriter() const {
  std::lock_guard<std::mutex> lock(copyCounterMutex());
  return copiesLeft_ > 0;
}

void BurnJob::runShare(int key) {
  BurnOptions& options = connection_.getOptions();
  std::shared_ptr<WriterQueues> queues = WriterQueues::get();
  ShareCleanup cleanup(connection_, *queues, key);
  // The own thread may take a steering word meanwhile.
  std::unique_ptr<String> medium(options.copyMedium());
  queues->enqueue(key, medium->cstr(), options.speed);
  cleanup.writer = reserveDevice(connection_, key, this);
  if (cleanup.writer >= 0) body_(*this, cleanup.writer);
}

void BurnJob::run() {
  BurnOptions& options = connection_.getOptions();
  int fitting = WriterQueues::get()->countFitting(options.medium.cstr(), options.speed);
  int copies;
  {
    std::lock_guard<std::mutex> lock(copyCounterMutex());
    copies = copiesLeft_;
  }
  int shares = fitting < copies ? fitting : copies;
  if (shares < 1) shares = 1;
  shares_ = shares;
  int base = connection_.getConnectionNo() * 100;
  int workers = shares - 1;
  std::unique_ptr<std::atomic<bool>[]> done(new std::atomic<bool>[workers > 0 ? workers : 1]);
  for (int i = 0; i < workers; i++) {
    done[i] = false;
    Worker* worker = new Worker(*this, base + 1 + i, done[i]);
    if (worker->start() != 0) {
      // The other shares take its copies from the counter.
      Log::get().write(1, EMPTY.append("cannot start worker ")->append(base + 1 + i));
      delete worker;
      done[i] = true;
    }
  }
  Exception* ownFailure = nullptr;
  try {
    runShare(base);
  } catch (Exception* e) {
    ownFailure = e;
  } catch (const char* text) {
    ownFailure = new Exception("%s", text);
  }
  waitForWorkers(done.get(), workers);
  if (ownFailure != nullptr) throw ownFailure;
  std::lock_guard<std::mutex> lock(copyCounterMutex());
  if (copyFailed_) throw new Exception(EMPTY.append(&failure_));
}

void BurnJob::waitForWorkers(std::atomic<bool>* done, int count) {
  bool ownThread = connection_.isOwnerThread();
  for (;;) {
    bool all = true;
    for (int i = 0; i < count; i++) {
      if (!done[i].load(std::memory_order_acquire)) all = false;
    }
    if (all) return;
    // A line that ends the wait (or a client gone) stops the workers'
    // waits; after that the filter returns at once, so sleep instead.
    if (ownThread && !connection_.isOffline() && !isCancelled()) {
      if (connection_.filterCancel(kWorkerPollMs)) cancel();
    } else {
      Env::get()->sleepMillis(kWorkerPollMs);
    }
  }
}
