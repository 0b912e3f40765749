// SPDX-License-Identifier: GPL-2.0-or-later
// WriterQueues decides who gets a writer next: one Queue of waiting keys
// per configured writer, in writer order. A job's key goes into the queue
// of every writer that can write its medium at its speed; the key that
// first heads one of them gets that writer and leaves the others.
//
// A waiting key is a connection number for a plain job, connection number
// x 100 + worker index for the shares of a burnSession job, and negative
// for the master drive of a disc copy.
//
// A quarantined writer (writers/writer_health.h) is out of the queues: its
// queue still takes keys, so that a job for which no other writer fits
// waits for its return, but it is given to no key, and as with a writer
// that a leftover tool holds, it counts as one more ahead of every key.
//
// One instance serves the daemon (get()); rebuild() replaces it after each
// configuration (re)load, which runs only while no command connection is
// open. A caller keeps the shared_ptr it got for the whole of its wait, so
// that a rebuild never pulls a queue from under it.
//
// Threads: any thread. The WriterQueues mutex is held while a key is
// added to, ranked in, assigned from or removed from several queues; the
// queues' own mutexes are taken inside it.
#ifndef QVL_WRITERS_WRITER_QUEUES_H_
#define QVL_WRITERS_WRITER_QUEUES_H_

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/writer_list.h"
#include "store/queue.h"

class WriterQueues : public Queue {
 public:
  // One queue per writer of writers, with the writer's configured maximum
  // speeds.
  explicit WriterQueues(const std::vector<WriterInfo>& writers);
  ~WriterQueues() override;

  // Adds key to the queue of every writer that can write medium ("" means
  // "CD-R") at speed (0 means 1) and returns how many. Throws Exception*
  // "No <speed>x <medium> writer available!" when none fits (nothing is
  // added), and "too many users at the same time" when a queue is full
  // (the key is then in none of them).
  int enqueue(int key, const char* medium, int speed);
  // The number of writers that fit medium and speed as in enqueue and are
  // not quarantined.
  int countFitting(const char* medium, int speed);
  // Whether key waits in some queue and every queue it waits in is that of
  // a quarantined writer: the job waits for the administrator.
  bool waitsOnlyForQuarantined(int key);
  // The smallest rank of key over all writer queues, kAbsent when it is in
  // none; in the queue of a writer that a leftover tool holds
  // (heldByLeftoverTool) the tool counts as one more ahead of it. Traces
  // each queue's rank under the category "WriterQueues".
  int getRank(int key) override;
  // The index of the first writer, not held by a leftover tool nor
  // quarantined, whose
  // queue key heads; key is removed from every other queue and stays at
  // the head of that one. -1 when it heads none.
  int assignWriter(int key);
  // Removes key from every writer queue.
  void remove(int key) override;

  // A key that waits for a writer, as the status page and /metrics show
  // it: the medium it was enqueued for, the job's owner ("user@host", ""
  // until setOwner) and its smallest rank over the queues (from 0).
  struct Waiting {
    int key = 0;
    std::string medium;
    std::string owner;
    int rank = 0;
  };
  // Names the owner of an enqueued key (no effect for other keys).
  void setOwner(int key, const char* owner);
  // The keys that wait now, in the order they were enqueued. A key stops
  // waiting when it is assigned a writer or removed.
  std::vector<Waiting> waiting();

  int numOfQueues() const { return static_cast<int>(queues_.size()); }
  // The number of keys waiting in the queue of writer (0-based).
  int waiting(int writer) { return queues_.at(static_cast<size_t>(writer))->size(); }

  // The daemon's instance (an empty one before the first rebuild).
  static std::shared_ptr<WriterQueues> get();
  // Builds a new instance from the configuration's writer list and logs
  // "numOfQueues = " and "CD-writer used: \"<first writer>\"".
  static void rebuild();

 private:
  // Whether writer can write medium at speed. Caller holds mutex_.
  bool fits(int writer, const char* medium, int speed) const;
  // Whether writer is quarantined.
  bool quarantined(int writer) const;
  // Whether writer is given to no key now: held by a leftover tool or
  // quarantined.
  bool outOfService(int writer) const;
  // Drops key from waiting_. Caller holds mutex_.
  void forget(int key);

  std::mutex mutex_;
  // Fixed at construction; the queues lock themselves.
  std::vector<std::unique_ptr<Queue>> queues_;
  std::vector<std::array<int, WriterInfo::kMediumCount>> speeds_;
  std::vector<std::string> devices_;  // each writer's device address
  std::vector<Waiting> waiting_;      // guarded by mutex_; rank unused here
};

#endif  // QVL_WRITERS_WRITER_QUEUES_H_
