// SPDX-License-Identifier: GPL-2.0-or-later
// WriterHealth keeps, for every writer, what its jobs came to, across
// restarts: jobs, discs written, failures, megabytes written, the failures
// in a row, the last errors with their sense texts, the discs written and
// failed per medium manufacturer, and whether the writer is quarantined
// (taken out of the queues after too many failures in a row, until the
// administrator returns it).
//
// A writer is known by its device address (the "dev=" argument), which
// stays the same across restarts and reloads; its description is kept
// for the pages. The record file "writerHealth" in logDir holds every
// writer's record; it is read at start (load) and rewritten whole, through
// a new file renamed over it, after each change. Its size is bounded: at
// most kMaxRecords writers, kMaxErrors errors and kMaxMakers makers each,
// texts cut. A file that cannot be read as such is logged, moved aside as
// "writerHealth.damaged" and started afresh.
//
// Threads: any thread. The records are guarded by one mutex that is never
// held across file I/O (the writing of the file has a lock of its own and
// never writes an older state over a newer one). The writer queues ask
// quarantined() while they hold their own mutex.
#ifndef QVL_WRITERS_WRITER_HEALTH_H_
#define QVL_WRITERS_WRITER_HEALTH_H_

#include <atomic>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class WriterHealth {
 public:
  static constexpr int kMaxRecords = 32;
  static constexpr int kMaxErrors = 10;
  // Makers per writer; discs of further makers count under kOtherMaker.
  static constexpr int kMaxMakers = 16;
  static constexpr size_t kMaxTextLength = 200;  // bytes of a stored text
  static constexpr size_t kMaxFileBytes = 1 << 20;
  static const char kFileName[];      // "writerHealth"
  static const char kOtherMaker[];    // "other"
  static const char kUnknownMaker[];  // "unknown": the tools named none

  struct ErrorEntry {
    long long when = 0;   // seconds since the epoch
    std::string message;  // the job's failure
    std::string sense;    // "3/0C/00 write error", "" when the drive gave none
  };
  struct MakerCounts {
    long long written = 0;
    long long failed = 0;
  };
  struct Record {
    std::string id;           // the writer's device address
    std::string description;  // vendor, model and revision
    long long jobs = 0;       // copies that reached the disc
    long long discs = 0;      // of those, written
    long long failures = 0;   // of those, failed
    long long mbWritten = 0;
    int failuresInRow = 0;
    bool quarantined = false;
    std::vector<ErrorEntry> errors;  // oldest first
    std::map<std::string, MakerCounts> makers;
  };

  // What one copy on a writer came to.
  struct Outcome {
    bool written = false;
    std::string maker;  // "" when unknown
    long long mb = 0;
    std::string message;  // of a failure
    std::string sense;    // of a failure
    time_t when = 0;
  };

  WriterHealth() = default;
  WriterHealth(const WriterHealth&) = delete;
  WriterHealth& operator=(const WriterHealth&) = delete;

  // The daemon's records.
  static WriterHealth& get();

  // Reads dir's record file in place of what is held; a missing file
  // gives no records, a damaged one is logged at level 1, moved aside and
  // gives none. Later changes are written to dir. Never throws.
  void load(const std::string& dir);

  // The directory given to the last load ("" before it).
  std::string dir() const;

  // Counts outcome on writer id (described as description). After a
  // failure, a writer that has now failed quarantineAfter times in a row
  // (0: never) is quarantined; the result says whether this outcome did
  // it. A written disc sets the failures in a row to 0.
  bool note(const std::string& id, const std::string& description, const Outcome& outcome,
            int quarantineAfter);
  bool quarantined(const std::string& id) const;
  // Whether some writer is quarantined (no lock).
  bool anyQuarantined() const { return quarantinedCount_.load() > 0; }
  // Returns writer id to the queues with no failures in a row; false when
  // it was not quarantined.
  bool release(const std::string& id);
  // Copies of the records, in the order writers were first seen.
  std::vector<Record> records() const;

  // The file's text of records, and its reading: false (and out
  // untouched) when text is not such a file.
  static std::string format(const std::vector<Record>& records);
  static bool parse(const std::string& text, std::vector<Record>* out);

 private:
  // The record of id, made (and the oldest other dropped beyond
  // kMaxRecords) when there is none. Caller holds mutex_.
  Record& recordOf(const std::string& id);
  // Writes the records as they are now. Caller does not hold mutex_.
  void save();
  // Counts the quarantined records again after a change. Caller holds
  // mutex_.
  void recountQuarantined();

  mutable std::mutex mutex_;
  std::string dir_;                 // guarded by mutex_; "" before load
  std::vector<Record> records_;     // guarded by mutex_
  unsigned long long changes_ = 0;  // guarded by mutex_
  // The quarantined records, written under mutex_: the queues ask each
  // waiting connection's writers once a second, and while no writer is
  // quarantined the answer needs no lock.
  std::atomic<int> quarantinedCount_{0};

  std::mutex fileMutex_;
  unsigned long long written_ = 0;  // guarded by fileMutex_: changes_ of the file
};

#endif  // QVL_WRITERS_WRITER_HEALTH_H_
