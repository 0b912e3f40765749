// SPDX-License-Identifier: GPL-2.0-or-later
// DecayingCounts counts events per key (a peer address, an account) for the
// limits of the account commands: each count falls by one for every
// forgetMs that passes after the key's last event, and never rises above
// its cap, so that whatever a key did is forgotten after cap * forgetMs of
// quiet. At most kMaxKeys keys are remembered: beyond that the keys whose
// count has fallen to 0 are dropped, then the one whose last event lies
// furthest back. Time is Env::get()->monotonicMillis. Thread-safe.
#ifndef QVL_PROTOCOL_DECAYING_COUNTS_H_
#define QVL_PROTOCOL_DECAYING_COUNTS_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

class DecayingCounts {
 public:
  static constexpr size_t kMaxKeys = 4096;

  // forgetMs: milliseconds after which one event is forgotten; cap: the
  // highest count kept.
  DecayingCounts(int64_t forgetMs, int cap) : forgetMs_(forgetMs), cap_(cap) {}
  DecayingCounts(const DecayingCounts&) = delete;
  DecayingCounts& operator=(const DecayingCounts&) = delete;

  // Counts one event of key; returns the key's count after it.
  int add(const std::string& key);
  // Counts one event of key only while its count is below limit; returns
  // whether it was counted (one step, so that parallel callers never pass
  // the limit together).
  bool addBelow(const std::string& key, int limit);
  // The key's count now (0 for a key never seen or forgotten).
  int count(const std::string& key);

 private:
  struct Record {
    int count = 0;
    int64_t lastMs = 0;  // monotonic milliseconds of the last event
  };

  // The record's count at nowMs. Caller holds mutex_.
  int countAt(const Record& r, int64_t nowMs) const;
  // Makes room for one more key. Caller holds mutex_.
  void makeRoomLocked(int64_t nowMs);
  // Counts one event of key at nowMs; returns its count. Caller holds
  // mutex_.
  int addLocked(const std::string& key, int64_t nowMs);

  const int64_t forgetMs_;
  const int cap_;
  std::mutex mutex_;
  std::map<std::string, Record> records_;  // guarded by mutex_
};

#endif  // QVL_PROTOCOL_DECAYING_COUNTS_H_
