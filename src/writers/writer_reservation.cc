// SPDX-License-Identifier: GPL-2.0-or-later
#include "writers/writer_reservation.h"

#include <charconv>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "core/env.h"
#include "core/exception.h"
#include "log/log.h"
#include "protocol/rank_wait.h"
#include "protocol/server.h"
#include "store/queue.h"
#include "store/queue_waiter.h"
#include "writers/writer_queues.h"
#include "writers/writer_state.h"

namespace {

// The writer status lines of one connection. What they take from the
// configuration (the writers' numbers and descriptions, showUsers) is read
// once: it changes only with a reload, and a reload waits until no command
// connection is open. Each round then only adds the writers' states, in a
// line buffer that keeps its room from round to round.
class StatusLines {
 public:
  StatusLines() {
    Config* config = Config::get();
    showUsers_ = config->getActiveBoolean("showUsers");
    std::vector<WriterInfo> writers = config->getWriters().all();
    for (size_t i = 0; i < writers.size() && i < static_cast<size_t>(kMaxWriters); i++) {
      heads_.push_back(std::to_string(i + 1) + " " + writers[i].description.cstr() + " ");
    }
  }

  // One reply 199 per writer. Own thread only.
  void send(Server& connection) {
    time_t now = 0;
    bool haveNow = false;
    for (size_t i = 0; i < heads_.size(); i++) {
      WriterState& w = writerStates()[i];
      int state = w.state.load();
      line_.assign(heads_[i]);
      line_.append(writerStateWord(state));
      if (state >= WriterState::kBlanking && state <= WriterState::kReading) {
        line_.push_back(' ');
        appendNumber(w.percent.load(), 1);
        line_.push_back('%');
      } else if (state == WriterState::kReserved) {
        if (showUsers_) {
          line_.append(" by ");
          w.reservedBy.appendTo(line_);
        }
        if (!haveNow) {
          now = Env::get()->now();
          haveNow = true;
        }
        long left = static_cast<long>(w.reservationEnd.load() - now);
        if (left < 0) left = 0;
        line_.push_back(' ');
        appendNumber(left / 3600, 2);
        line_.push_back(':');
        appendNumber(left / 60 % 60, 2);
        line_.push_back(':');
        appendNumber(left % 60, 2);
      }
      connection.sendNumberedText(199, 10, line_.c_str());
    }
  }

 private:
  // Appends value in decimal, with leading zeros to at least digits digits.
  void appendNumber(long value, int digits) {
    char text[24];
    char* end = std::to_chars(text, text + sizeof text, value).ptr;
    for (long n = end - text; n < digits; n++) line_.push_back('0');
    line_.append(text, end);
  }

  bool showUsers_ = false;
  std::vector<std::string> heads_;  // "<number> <description> " of each writer
  std::string line_;
};

// One slice of a poll: true when the wait should stop. On the
// connection's own thread the slice also ends when wakeFd (unless -1)
// becomes readable.
bool pollSlice(Server& connection, bool ownThread, JobSignals* job, int ms, int wakeFd = -1) {
  bool stop = false;
  if (ownThread && !connection.isOffline()) {
    stop = connection.filterCancel(ms, wakeFd);
  } else {
    Env::get()->sleepMillis(ms);
  }
  if (job != nullptr) {
    if (stop) job->cancel();
    if (job->isCancelled() || !job->wantsWriter()) stop = true;
  }
  return stop;
}

// One poll of a wait (the writers' status lines, then kServicePollMs for a
// client line): true when the wait should stop; lines is null for a thread
// other than the connection's own. The poll ends as soon as
// reached() says the key's turn has come, so that a freed writer is taken
// at once. On the connection's own thread the wait sleeps until the client
// sends, the time is up or a queue changes (waiter), so waiting jobs cost
// nothing between changes; other threads (a job's workers, offline jobs)
// look at the queue every kRankLookMs.
bool pollOnce(Server& connection, StatusLines* lines, JobSignals* job, QueueWaiter& waiter,
              const std::function<bool()>& reached) {
  bool ownThread = lines != nullptr;
  bool online = ownThread && !connection.isOffline();
  if (online) lines->send(connection);
  if (!online || waiter.fd() < 0) {
    for (int waited = 0; waited < kServicePollMs; waited += kRankLookMs) {
      if (pollSlice(connection, ownThread, job, kRankLookMs)) return true;
      if (reached()) return false;
    }
    return false;
  }
  Env* env = Env::get();
  int64_t end = env->monotonicMillis() + kServicePollMs;
  // Cleared before each look at the queue: a change after the look wakes
  // the wait that follows it.
  waiter.clear();
  for (;;) {
    if (reached()) return false;
    int64_t left = end - env->monotonicMillis();
    if (left <= 0) return false;
    if (pollSlice(connection, ownThread, job, static_cast<int>(left), waiter.fd())) return true;
    // Not woken by a queue: the time is up (or a steering line came).
    if (!waiter.clear()) return false;
  }
}

}  // namespace

bool waitForService(Server& connection, Queue& queue, int minRank, int key, JobSignals* job) {
  bool ownThread = connection.isOwnerThread();
  std::unique_ptr<StatusLines> lines;
  if (ownThread) lines = std::make_unique<StatusLines>();
  // A job for which only quarantined writers fit is told so, once.
  auto* writers = dynamic_cast<WriterQueues*>(&queue);
  bool told = false;
  auto reached = [&queue, minRank, key] { return queue.getRank(key) <= minRank; };
  QueueWaiter waiter;
  return waitForRank(connection, queue, minRank, key,
                     [&connection, ownThread, &lines, job, writers, key, &told, &reached, &waiter] {
                       if (!told && writers != nullptr && writers->waitsOnlyForQuarantined(key)) {
                         told = true;
                         Log::get().write(2, EMPTY.append("key ")->append(key)->append(
                                                 " waits for a quarantined writer"));
                         if (ownThread) connection.sendLine("INFO", "%s", kQuarantinedWait);
                       }
                       return pollOnce(connection, lines.get(), job, waiter, reached);
                     });
}

void writerStatusLines(Server& connection) {
  if (!connection.isOwnerThread()) return;
  StatusLines().send(connection);
}

int reserveDevice(Server& connection, int key, JobSignals* job) {
  std::shared_ptr<WriterQueues> queues = WriterQueues::get();
  String* by =
      EMPTY.append(&connection.getUserID())->append("@")->append(&connection.getPeerName());
  std::unique_ptr<String> owner(by);
  queues->setOwner(key, owner->cstr());
  if (waitForService(connection, *queues, 0, key, job)) {
    // The other threads of the job took every copy: nothing to wait for.
    if (job != nullptr && !job->isCancelled() && !job->wantsWriter()) return -1;
    throw new Exception(
        EMPTY.append("waiting for ")->append(key < 0 ? "reader" : "writer")->append(" cancelled"));
  }
  int index = queues->assignWriter(key);
  if (index < 0 || index >= kMaxWriters) {
    throw new Exception("Internal error: Has no writer");
  }
  WriterState& w = writerStates()[index];
  if (w.state.load() != WriterState::kFree) {
    Log::get().write(
        1, EMPTY.append("FIXME: Server::reserveDevice ")->append(key)->append(" ")->append(index));
  }
  w.reservedBy.set(owner->cstr());
  const BurnOptions& options = connection.getOptions();
  w.jobMedium.set(key < 0 ? "" : options.medium.length() > 0 ? options.medium.cstr() : "CD-R");
  w.jobVolume.set(key < 0 ? "" : options.volumeID.cstr());
  w.jobSetDisc = key < 0 ? 0 : options.setDisc;
  w.jobSetDiscs = key < 0 ? 0 : options.setDiscs;
  w.connection = &connection;
  w.owner = std::this_thread::get_id();
  w.percent = 0;
  w.reservationEnd = Env::get()->now() + static_cast<time_t>(Config::get()->getWaitForCD()) * 60;
  w.state = WriterState::kReserved;
  if (connection.isOwnerThread()) connection.setWriterIndex(index);
  return index;
}

int burningWriter() {
  for (int i = 0; i < kMaxWriters; i++) {
    WriterState& w = writerStates()[i];
    if (w.state.load() == WriterState::kWriting && w.percent.load() < 100) return i;
  }
  return -1;
}

void releaseWriter(Server& connection, int index) {
  if (index < 0 || index >= kMaxWriters) return;
  WriterState& w = writerStates()[index];
  if (w.owner.load() != std::this_thread::get_id()) return;
  w.percent = 0;
  w.connection = nullptr;
  w.state = WriterState::kFree;
  w.owner = std::thread::id();
  w.reservedBy.set("");
  w.jobMedium.set("");
  w.jobVolume.set("");
  w.jobSetDisc = 0;
  w.jobSetDiscs = 0;
  if (connection.isOwnerThread()) connection.setWriterIndex(-1);
}
