// SPDX-License-Identifier: GPL-2.0-or-later
#include "records/notifier.h"

#include <chrono>
#include <string>

#include "core/env.h"
#include "core/thread.h"
#include "log/log.h"
#include "net/tls_client.h"
#include "protocol/account_mail.h"
#include "protocol/server.h"

namespace {

// Passes notices from the submitting threads to one sender thread through a queue. submit appends
// under mutex_, run takes notices out in order and gives each to deliver, which chooses a mail and
// then the POST. The one condition variable changed_ serves four events: a new notice, a finished
// delivery, the request to end and the end of the thread, so each waiter tests its own predicate.
// Mail and network work happens with the lock released.
void logLine(int level, const std::string& text) {
  Log::get().write(level, EMPTY.append("notify: ")->append(text.c_str()));
}

}  // namespace

// The sender thread: the notifier outlives it (the destructor waits until
// run() has returned).
class JobNotifier::Sender : public Thread {
 public:
  explicit Sender(JobNotifier* notifier) : notifier_(notifier) {}
  void run() override { notifier_->run(); }

 private:
  JobNotifier* notifier_;
};

JobNotifier::JobNotifier(int queueLimit, int postTimeoutMs, int retryPauseMs, std::string caFile)
    : queueLimit_(queueLimit),
      postTimeoutMs_(postTimeoutMs),
      retryPauseMs_(retryPauseMs),
      caFile_(std::move(caFile)) {}

JobNotifier::~JobNotifier() {
  std::unique_lock<std::mutex> lock(mutex_);
  // run() tests this flag before it looks at the queue, so at most the delivery under way is
  // finished. If no sender was ever started, running_ is false and the wait below returns at once.
  ending_ = true;
  changed_.notify_all();
  changed_.wait(lock, [this] { return !running_; });
}

JobNotifier& JobNotifier::get() {
  // Held by pointer, so no destructor runs at process exit and the exit does not wait for a
  // delivery.
  static JobNotifier* notifier = new JobNotifier();
  return *notifier;
}

bool JobNotifier::submit(const JobNotice& notice) {
  const char* refusal = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The notice being delivered has already left the queue and is not counted: with a limit of
    // 16, a 17th can be in the sender's hands.
    if (static_cast<int>(queue_.size()) >= queueLimit_) {
      refusal = "queue full";
    } else if (!started_) {
      Sender* sender = new Sender(this);
      if (sender->start() == 0) {
        started_ = true;
        // Set here and not in run(), so that a destructor coming before the new thread gets to
        // work still waits for it. After a failed start both flags stay false and the next submit
        // tries again.
        running_ = true;
      } else {
        delete sender;
        refusal = "cannot start the sender";
      }
    }
    if (refusal == nullptr) {
      queue_.push_back(notice);
      changed_.notify_all();
      return true;
    }
  }
  logLine(1, std::string(refusal) + ", notice of the job of " + notice.user + " dropped");
  return false;
}

bool JobNotifier::waitIdle(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [this] { return queue_.empty() && !delivering_; });
}

void JobNotifier::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return ending_ || !queue_.empty(); });
    if (ending_) break;
    JobNotice notice = queue_.front();
    queue_.pop_front();
    // Set in the same locked section as the pop, so waitIdle cannot find the queue empty while a
    // notice is still in hand.
    delivering_ = true;
    lock.unlock();
    deliver(notice);
    lock.lock();
    delivering_ = false;
    changed_.notify_all();
  }
  // The TLS library's state of this thread (an https POST) is freed before
  // the destructor can go on.
  lock.unlock();
  tlsThreadEnd();
  lock.lock();
  // Notified under the lock: the destructor cannot go on (and destroy the
  // mutex) before this thread has let go of it.
  running_ = false;
  changed_.notify_all();
}

void JobNotifier::deliver(const JobNotice& notice) {
  // Every event other than "jobEnd" goes to the administrator. A failed job sends no mail, only
  // the POST, which does not depend on the outcome of the mail.
  if (notice.event != "jobEnd") {
    mailAdministrator(notice);
  } else if (!notice.mailProgram.empty() && notice.succeeded()) {
    mailOwner(notice);
  }
  if (!notice.url.empty()) post(notice);
}

void JobNotifier::mailOwner(const JobNotice& notice) {
  // The owner's address from the account; an anonymous job has none.
  std::string address = notice.user.empty() ? "" : Server::accountEMail(notice.user.c_str());
  if (address.empty()) {
    logLine(3, "no eMail address for the job of " + notice.user);
    return;
  }
  if (!isMailableAddress(address.c_str())) {
    logLine(1, "the eMail address of " + notice.user + " cannot be mailed to");
    return;
  }
  std::string text = jobMailText(notice.connectionStart, notice.user.c_str(), notice.type.c_str(),
                                 notice.result.c_str());
  if (!sendMail(notice.mailProgram.c_str(), "CD-Writer-Success", address.c_str(), text.c_str())) {
    logLine(1, "the success mail to " + notice.user + " failed");
  }
}

void JobNotifier::mailAdministrator(const JobNotice& notice) {
  if (notice.mailProgram.empty() || notice.adminAddress.empty()) return;
  if (!isMailableAddress(notice.adminAddress.c_str())) {
    logLine(1, "the administrator's eMail address cannot be mailed to");
    return;
  }
  std::string text = quarantineMailText(notice);
  if (!sendMail(notice.mailProgram.c_str(), "CD-Writer-Quarantined", notice.adminAddress.c_str(),
                text.c_str())) {
    logLine(1, "the quarantine mail to the administrator failed");
  }
}

void JobNotifier::post(const JobNotice& notice) {
  HttpURL url;
  if (!parseHttpURL(notice.url.c_str(), &url)) {
    logLine(1, "notifyURL is not an http:// or https:// address, nothing sent");
    return;
  }
  std::string body = jobNoticeJSON(notice);
  HttpPostResult result = httpPost(url, "application/json", body, postTimeoutMs_, caFile_);
  // A refusal of the request itself would be the same the second time.
  if (!result.ok() && !(result.status >= 400 && result.status <= 499)) {
    Env::get()->sleepMillis(retryPauseMs_);
    result = httpPost(url, "application/json", body, postTimeoutMs_, caFile_);
  }
  if (result.ok()) {
    logLine(3, "POST to " + url.loggable() + ": " + std::to_string(result.status));
  } else {
    logLine(1, "POST to " + url.loggable() + " failed: " + result.failure);
  }
}
