// SPDX-License-Identifier: GPL-2.0-or-later
#include "writers/writer_queues.h"

#include <cstring>

#include "config/config.h"
#include "core/exception.h"
#include "log/log.h"
#include "writers/leftover_tools.h"
#include "writers/writer_health.h"

namespace {

// Hands writers to waiting keys. enqueue puts a key into the queue of each writer that fits,
// getRank tells how close it is to the front, and assignWriter settles it on one queue. The key
// stays at the head there until remove, which keeps later keys off that writer. A separate list,
// waiting_, follows the keys that have no writer yet, for display. This mutex guards only the
// pointer to the current instance; each instance has its own for its queues.
std::mutex g_instanceMutex;
// Guarded by g_instanceMutex.
std::shared_ptr<WriterQueues> g_instance;

// The index of medium in WriterInfo::kMediumNames, -1 for other names.
int mediumIndex(const char* medium) {
  for (int m = 0; m < WriterInfo::kMediumCount; m++) {
    if (strcmp(medium, WriterInfo::kMediumNames[m]) == 0) return m;
  }
  return -1;
}

// Null is covered as well as "", so the name comparison in mediumIndex gets a real string from
// fits.
const char* mediumOrDefault(const char* medium) {
  return medium == nullptr || medium[0] == '\0' ? "CD-R" : medium;
}

int speedOrDefault(int speed) { return speed == 0 ? 1 : speed; }

}  // namespace

// The three vectors grow together, so one index means the same writer in queues_, speeds_ and
// devices_.
WriterQueues::WriterQueues(const std::vector<WriterInfo>& writers) {
  for (const WriterInfo& w : writers) {
    queues_.push_back(std::make_unique<Queue>());
    std::array<int, WriterInfo::kMediumCount> speeds;
    for (int m = 0; m < WriterInfo::kMediumCount; m++) speeds[m] = w.speeds[m];
    speeds_.push_back(speeds);
    devices_.push_back(w.device.cstr());
  }
}

WriterQueues::~WriterQueues() = default;

bool WriterQueues::fits(int writer, const char* medium, int speed) const {
  int m = mediumIndex(mediumOrDefault(medium));
  // An unknown medium is ruled out before -1 could be used as an index. A request of 0 counts as
  // 1, so a configured speed of 0 does not fit it; a configured 8 fits 8 but not 12.
  return m >= 0 && speeds_[writer][m] >= speedOrDefault(speed);
}

// Health records go by device address because an index is only a position in the current writer
// list.
bool WriterQueues::quarantined(int writer) const {
  return WriterHealth::get().quarantined(devices_[static_cast<size_t>(writer)]);
}

bool WriterQueues::outOfService(int writer) const {
  return heldByLeftoverTool(writer) || quarantined(writer);
}

int WriterQueues::enqueue(int key, const char* medium, int speed) {
  int added = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      // The whole loop runs under one lock, so no other thread sees the key in only some of its
      // queues. Quarantined writers are included.
      for (int i = 0; i < numOfQueues(); i++) {
        if (!fits(i, medium, speed)) continue;
        queues_[i]->add(key);
        added++;
      }
    } catch (Exception*) {
      // A full queue: the key waits in none of them.
      for (auto& q : queues_) q->remove(key);
      throw;
    }
    if (added > 0) {
      // Clearing an earlier entry first keeps at most one per key, which forget relies on when it
      // stops at the first match.
      forget(key);
      waiting_.push_back(Waiting{key, mediumOrDefault(medium), "", 0});
    }
  }
  if (added == 0) {
    throw new Exception(EMPTY.append("No ")
                            ->append(speedOrDefault(speed))
                            ->append("x ")
                            ->append(mediumOrDefault(medium))
                            ->append(" writer available!"));
  }
  return added;
}

int WriterQueues::countFitting(const char* medium, int speed) {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (int i = 0; i < numOfQueues(); i++) {
    // A writer held by a leftover tool still counts here; only quarantine leaves it out.
    if (fits(i, medium, speed) && !quarantined(i)) n++;
  }
  return n;
}

bool WriterQueues::waitsOnlyForQuarantined(int key) {
  // Asked once a second by every waiting connection.
  if (!WriterHealth::get().anyQuarantined()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  bool waits = false;
  for (int i = 0; i < numOfQueues(); i++) {
    if (queues_[i]->getRank(key) == kAbsent) continue;
    // One queue of a writer in service settles the answer. A key in no queue ends with false.
    if (!quarantined(i)) return false;
    waits = true;
  }
  return waits;
}

int WriterQueues::getRank(int key) {
  // The ranks are read under the lock and judged after it (judging may
  // log). A waiting connection asks once a second: the ranks stay on the
  // stack unless there are more queues than a writer list holds.
  std::array<int, WriterList::kMaxWriters> fewRanks;
  std::vector<int> moreRanks;
  int* ranks = fewRanks.data();
  if (queues_.size() > fewRanks.size()) {
    moreRanks.resize(queues_.size());
    ranks = moreRanks.data();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < queues_.size(); i++) ranks[i] = queues_[i]->getRank(key);
  }
  Log& log = Log::get();
  bool tracing = log.tracing("WriterQueues");
  int best = kAbsent;
  for (size_t i = 0; i < queues_.size(); i++) {
    if (tracing) log.trace("WriterQueues", "getRank queue = %zu rank = %d", i, ranks[i]);
    // A leftover tool that holds the writer, or its quarantine, is ahead
    // of every key.
    int rank = ranks[i];
    // With ranks 0 and 2 and the first writer out of service, they become 1 and 2, so the result
    // is 1: the key heads a queue but cannot have its writer yet.
    if (rank != kAbsent && outOfService(static_cast<int>(i))) rank++;
    if (rank < best) best = rank;
  }
  return best;
}

int WriterQueues::assignWriter(int key) {
  std::lock_guard<std::mutex> lock(mutex_);
  int chosen = -1;
  for (int i = 0; i < numOfQueues() && chosen < 0; i++) {
    // The lowest index wins: a key that heads queues 1 and 3 gets writer 1 and leaves queue 3. On
    // -1 nothing has changed, so the caller can ask again.
    if (queues_[i]->getRank(key) == 0 && !outOfService(i)) chosen = i;
  }
  if (chosen < 0) return -1;
  for (int i = 0; i < numOfQueues(); i++) {
    if (i != chosen) queues_[i]->remove(key);
  }
  forget(key);
  return chosen;
}

void WriterQueues::remove(int key) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& q : queues_) q->remove(key);
  forget(key);
}

void WriterQueues::forget(int key) {
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    if (it->key == key) {
      waiting_.erase(it);
      return;
    }
  }
}

void WriterQueues::setOwner(int key, const char* owner) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A key that already has a writer has no entry here, so its owner is not recorded.
  for (Waiting& w : waiting_) {
    if (w.key == key) w.owner = owner;
  }
}

std::vector<WriterQueues::Waiting> WriterQueues::waiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Ranks are filled in on the copy. They are plain queue positions, without the extra one that
  // getRank adds for a writer out of service.
  std::vector<Waiting> out = waiting_;
  for (Waiting& w : out) {
    w.rank = kAbsent;
    for (auto& q : queues_) {
      int rank = q->getRank(w.key);
      if (rank < w.rank) w.rank = rank;
    }
  }
  return out;
}

std::shared_ptr<WriterQueues> WriterQueues::get() {
  std::lock_guard<std::mutex> lock(g_instanceMutex);
  if (g_instance == nullptr) g_instance = std::make_shared<WriterQueues>(std::vector<WriterInfo>());
  return g_instance;
}

void WriterQueues::rebuild() {
  std::vector<WriterInfo> writers = Config::get()->getWriters().all();
  // Built and logged before the lock is taken, so get() goes on returning the old instance until
  // the new one is complete.
  auto queues = std::make_shared<WriterQueues>(writers);
  Log& log = Log::get();
  log.write(2, EMPTY.append("numOfQueues = ")->append(queues->numOfQueues()));
  if (!writers.empty()) {
    log.write(2, EMPTY.append("CD-writer used: \"")->append(&writers[0].description)->append("\""));
  }
  std::lock_guard<std::mutex> lock(g_instanceMutex);
  g_instance = std::move(queues);
}
