// SPDX-License-Identifier: GPL-2.0-or-later
// LogFilter holds the three settings that decide whether a log entry is
// written: the level limit (logLevel), the trace categories (the debug
// text) and the support-form flag. The configuration reload pushes new
// values with set(); every logging thread reads them without a lock, so a
// filtered entry costs a few atomic loads and, for a trace, one substring
// search.
//
// The debug text is published as an immutable copy. Copies are kept until
// the filter is destroyed (one per distinct text ever set), so a reader may
// go on using the copy it loaded while set() installs another.
// All methods may be called from any thread.
#ifndef QVL_LOG_LOG_FILTER_H_
#define QVL_LOG_LOG_FILTER_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class LogFilter {
 public:
  // Before the configuration is loaded nothing passes: logLevel 0, no
  // trace categories, supportForm false.
  LogFilter() = default;

  LogFilter(const LogFilter&) = delete;
  LogFilter& operator=(const LogFilter&) = delete;

  // A null debug text counts as empty.
  void set(int logLevel, const char* debug, bool supportForm);

  int logLevel() const { return logLevel_.load(std::memory_order_relaxed); }
  bool supportForm() const { return supportForm_.load(std::memory_order_relaxed); }
  // The current debug text; valid as long as the filter lives.
  const char* debug() const { return debug_.load(std::memory_order_acquire); }

  // Level filter: level <= logLevel, or supportForm and level <= 5.
  bool passes(int level) const {
    return level <= logLevel() || (level <= kSupportFormLevel && supportForm());
  }
  // Trace filter: logLevel of 9 or more, or category occurring anywhere in
  // the debug text (also as part of a longer word).
  bool traces(const char* category) const;

 private:
  // Entries up to this level reach the support excerpt whatever logLevel
  // says.
  static constexpr int kSupportFormLevel = 5;
  // From this logLevel on every trace category is written.
  static constexpr int kTraceAllLevel = 9;

  std::atomic<int> logLevel_{0};
  std::atomic<bool> supportForm_{false};
  std::atomic<const char*> debug_{""};

  std::mutex textsMutex_;
  // Every debug text published so far; guarded by textsMutex_.
  std::vector<std::unique_ptr<char[]>> texts_;
};

#endif  // QVL_LOG_LOG_FILTER_H_
