// SPDX-License-Identifier: GPL-2.0-or-later
// BurnJob is one burnSession job on its way through the writers: the job
// start spreads its copies over as many writers as fit (one Worker thread
// per extra writer, the connection's own thread takes the first share),
// each share waits for a writer in the writer queues, reserves it and
// writes copies taken from the job's shared copy counter until none is
// left.
//
// The job lives on the connection thread's stack for the whole of run(),
// which returns only after every worker has finished, so workers may use
// the job and its connection freely. The copy counter is changed only
// under the process-wide copy-counter mutex. Worker threads send the client
// only their disc requests (Server::sendJobLine); the connection's own
// thread polls the client while it waits, and a line that ends its wait (a
// cancel, say) cancels the waits of the whole job. The client's "cancel"
// also ends the job's tool runs (RunCancel, registered with the connection
// while the job runs): the own thread takes it from the client while its
// tools run, and the tools of every thread watch the job's wake-up
// descriptor.
#ifndef QVL_ENGINE_BURN_JOB_H_
#define QVL_ENGINE_BURN_JOB_H_

#include <atomic>
#include <functional>
#include <mutex>

#include "core/owned_fd.h"
#include "core/string.h"
#include "process/run_cancel.h"
#include "writers/writer_reservation.h"

class Server;

// The one mutex of the copy counters of all jobs.
std::mutex& copyCounterMutex();

// The replies of a job whose tools the client cancelled: before any of its
// writers began to change a disc, and after.
constexpr char kJobCancelled[] = "job cancelled";
constexpr char kJobCancelledDiscUnusable[] = "job cancelled while writing: the disc is unusable";

class BurnJob : public JobSignals, public RunCancel {
 public:
  // The work of one share once it holds writer (the copy loop, which
  // takes its copies with takeCopy). Runs in the share's thread and throws
  // Exception* on failure.
  using ShareBody = std::function<void(BurnJob& job, int writer)>;

  // Worker poll of the own thread while it waits for the workers
  // (milliseconds).
  static constexpr int kWorkerPollMs = 1000;

  // A job of the connection's `copies` copies. Records the job's start in
  // the connection (jobStart) and registers the job as its RunCancel.
  // Throws Exception* when the wake-up descriptor cannot be made.
  BurnJob(Server& connection, ShareBody body);
  ~BurnJob() override;
  BurnJob(const BurnJob&) = delete;
  BurnJob& operator=(const BurnJob&) = delete;

  // Counts the writers that fit the job's medium and speed, starts one
  // worker per extra writer needed (at most copies - 1), runs the own
  // share and waits for the workers. Throws the failure of the own share;
  // when that succeeded but a copy of a worker failed, that copy's
  // failure (as a new Exception*). The caller sends the final reply.
  void run();

  // Takes one copy from the shared counter; false when none is left or
  // the client cancelled the job.
  bool takeCopy();
  // The copy number after the one that just succeeded (1, 2, ...).
  int nextCopyNumber();
  // Notes that a copy failed with message (the first one is kept).
  void copyFailed(const char* message);

  Server& connection() { return connection_; }

  // JobSignals. cancel (own thread) also ends the tool runs when the line
  // that ended the wait is the client's "cancel".
  bool isCancelled() const override { return cancelled_.load(); }
  void cancel() override;
  bool wantsWriter() const override;
  int writerCount() const override { return shares_.load(); }

  // RunCancel. The own thread watches the client's connection and takes a
  // "cancel" from it (steering words are handled as in the waits); the
  // workers watch the job's wake-up descriptor.
  int wakeFd() override;
  bool isRunCancelled() override;
  void cancelRuns() override;

  // One share: enqueue key, reserve a writer, run the body, give the
  // writer back and remove key, whatever happens. Throws the share's
  // failure. (Public for the Worker thread.)
  void runShare(int key);

 private:
  // The own thread's wait for the done flags, polling the client.
  void waitForWorkers(std::atomic<bool>* done, int count);

  Server& connection_;
  ShareBody body_;
  std::atomic<bool> cancelled_{false};
  std::atomic<int> shares_{1};  // set by run() before any share starts
  std::atomic<bool> runsCancelled_{false};
  // An eventfd made readable once by cancelRuns.
  OwnedFd wake_;
  // Guarded by copyCounterMutex().
  int copiesLeft_;
  int copyNumber_ = 0;
  bool copyFailed_ = false;
  String failure_;
};

#endif  // QVL_ENGINE_BURN_JOB_H_
