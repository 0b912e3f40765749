// SPDX-License-Identifier: GPL-2.0-or-later
// JobNotifier delivers job notices (records/notification.h) from one
// background thread: the success mail (for a quarantine, the mail to the
// administrator) through the mail program, then the POST of the notice's
// JSON text. A job only queues its notice; the queue
// is bounded, and a notice that finds it full is dropped with a log line,
// so that no job ever waits for a delivery.
//
// A POST that fails (refused, time-out, an answer other than 2xx) is tried
// once more after a pause, except after a 4xx answer, which a repetition
// would not change; a notice whose POST still fails is logged once, with
// the address's host and path only. Each POST is bounded by the post
// time-out, so a delivery ends after at most two of them and the pause.
//
// Thread safety: submit and waitIdle may be called from any thread. The
// sender thread starts at the first submit (after the daemon went to the
// background). The process-wide object is never destroyed; a test's own
// object ends its thread in the destructor.
#ifndef QVL_RECORDS_NOTIFIER_H_
#define QVL_RECORDS_NOTIFIER_H_

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "net/http_post.h"
#include "records/notification.h"

class JobNotifier {
 public:
  // Notices that may wait for the sender at most.
  static constexpr int kQueueLimit = 16;
  // The pause before the one repetition of a failed POST (milliseconds).
  static constexpr int kRetryPauseMs = 2000;

  // caFile: the PEM file of the CAs trusted for an https notifyURL; empty
  // (the daemon's notifier): the system's trust store.
  explicit JobNotifier(int queueLimit = kQueueLimit, int postTimeoutMs = kHttpPostTimeoutMs,
                       int retryPauseMs = kRetryPauseMs, std::string caFile = "");
  // Waits for the notice being delivered (bounded by the time-outs above);
  // notices still queued are dropped.
  ~JobNotifier();

  JobNotifier(const JobNotifier&) = delete;
  JobNotifier& operator=(const JobNotifier&) = delete;

  // The daemon's notifier.
  static JobNotifier& get();

  // Queues notice for the sender; false (and a log line) when the queue
  // is full or the sender thread cannot be started. Does not wait.
  bool submit(const JobNotice& notice);

  // Waits up to timeoutMs until no notice is queued or being delivered;
  // whether that came (tests).
  bool waitIdle(int timeoutMs);

  // Delivers one notice on the calling thread: what the sender thread does
  // with each (tests call it directly).
  void deliver(const JobNotice& notice);

 private:
  class Sender;

  // The sender thread's body: delivers notices until the object ends.
  void run();
  void mailOwner(const JobNotice& notice);
  void mailAdministrator(const JobNotice& notice);
  void post(const JobNotice& notice);

  const int queueLimit_;
  const int postTimeoutMs_;
  const int retryPauseMs_;
  const std::string caFile_;

  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_.
  std::deque<JobNotice> queue_;
  bool started_ = false;     // the sender thread was started
  bool running_ = false;     // the sender thread is in run()
  bool delivering_ = false;  // the sender works on a notice taken from the queue
  bool ending_ = false;      // the destructor asks the sender to end
};

#endif  // QVL_RECORDS_NOTIFIER_H_
