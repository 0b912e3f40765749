// SPDX-License-Identifier: GPL-2.0-or-later
#include "protocol/decaying_counts.h"

#include <algorithm>

#include "core/env.h"

// One count is forgotten per full forgetMs_ since the last add; the record itself is not changed.
// With forgetMs_ 1000, a count of 3 is 1 after 2500 ms.
int DecayingCounts::countAt(const Record& r, int64_t nowMs) const {
  // Callers read the clock before they take the lock, so lastMs may be later than nowMs; the clamp
  // keeps that from raising the count.
  int64_t forgotten = std::max<int64_t>(0, nowMs - r.lastMs) / forgetMs_;
  return static_cast<int>(std::max<int64_t>(0, r.count - forgotten));
}

// Drops the keys that have decayed to zero. If that frees nothing, the key with the oldest add
// goes, whatever its count.
void DecayingCounts::makeRoomLocked(int64_t nowMs) {
  for (auto it = records_.begin(); it != records_.end();) {
    it = countAt(it->second, nowMs) == 0 ? records_.erase(it) : std::next(it);
  }
  if (records_.size() < kMaxKeys) return;
  auto oldest = std::min_element(
      records_.begin(), records_.end(),
      [](const auto& a, const auto& b) { return a.second.lastMs < b.second.lastMs; });
  records_.erase(oldest);
}

int DecayingCounts::addLocked(const std::string& key, int64_t nowMs) {
  auto found = records_.find(key);
  if (found == records_.end()) {
    if (records_.size() >= kMaxKeys) makeRoomLocked(nowMs);
    found = records_.emplace(key, Record()).first;
  }
  Record& r = found->second;
  // Decay is settled before the new one is added, because the next line restarts the period.
  r.count = std::min(countAt(r, nowMs) + 1, cap_);
  r.lastMs = nowMs;
  return r.count;
}

int DecayingCounts::add(const std::string& key) {
  int64_t now = Env::get()->monotonicMillis();
  std::lock_guard<std::mutex> lock(mutex_);
  return addLocked(key, now);
}

// Test and add share one lock, so two threads cannot both take the last place. A refusal leaves
// the record alone and does not delay its decay.
bool DecayingCounts::addBelow(const std::string& key, int limit) {
  int64_t now = Env::get()->monotonicMillis();
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = records_.find(key);
  if (found != records_.end() && countAt(found->second, now) >= limit) return false;
  addLocked(key, now);
  return true;
}

int DecayingCounts::count(const std::string& key) {
  int64_t now = Env::get()->monotonicMillis();
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = records_.find(key);
  return found == records_.end() ? 0 : countAt(found->second, now);
}
