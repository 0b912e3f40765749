// SPDX-License-Identifier: GPL-2.0-or-later
// Status keeps the history of finished sessions for the status page: a ring
// of the last kHistorySize rows (HTML table cells, without the row tags),
// the running number of all sessions added, and the totals of successful
// sessions and megabytes written since the daemon started and before it
// (read back from the sessions log at start).
//
// Rows are built when a session is added, with the settings of that moment
// (showUsers, askForProjectInfo). Every text that came from outside (user,
// result, project texts, and the date and time read back from the log) is
// escaped for HTML there, so a client cannot put markup into the page.
//
// Threads: one process-wide object (get()). addSession runs in connection
// threads, the readers in web threads; the ring, the counters and the
// totals are guarded by one mutex, held only while a row goes in or the
// rows and totals are copied out, never across I/O or configuration reads.
#ifndef QVL_RECORDS_STATUS_HISTORY_H_
#define QVL_RECORDS_STATUS_HISTORY_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

class Status {
 public:
  // Rows held; older ones are dropped.
  static constexpr int kHistorySize = 100;
  // Longest sessions log line read back (bytes, without the newline);
  // longer lines are skipped whole.
  static constexpr int kMaxLogLineLength = 4095;

  struct Totals {
    long long sessionsOk = 0;        // sessions whose result holds "OK", since start
    long long mbWritten = 0;         // megabytes they wrote
    long long sessionsOkBefore = 0;  // the same figures from the sessions log
    long long mbWrittenBefore = 0;
    long long kbWritten = 0;  // kilobytes the good sessions wrote, since start
    long long kbWrittenBefore = 0;
    long long sessionsFailed = 0;  // sessions without "OK", since start
    long long sessionsFailedBefore = 0;
  };

  // Upper bounds (seconds) of the buckets of the job durations; a last
  // bucket takes every longer job.
  static constexpr int kDurationBuckets = 9;
  static constexpr long long kDurationBounds[kDurationBuckets] = {60,   120,  300,  600, 900,
                                                                  1200, 1800, 3600, 7200};
  // The durations of the jobs recorded since the start (a histogram):
  // jobs per bucket (not cumulative; the last entry holds the longer
  // jobs), their count and the sum of their seconds.
  struct Durations {
    long long buckets[kDurationBuckets + 1] = {};
    long long count = 0;
    long long sumSeconds = 0;
  };

  // Logs "Status::Status()" at level 4.
  Status();
  Status(const Status&) = delete;
  Status& operator=(const Status&) = delete;

  // The process-wide history.
  static Status& get();

  // Adds one finished session: counts it in the totals when result holds
  // "OK" (sizeKB / 1024 megabytes), numbers it and puts its row into the
  // ring, dropping the oldest row when the ring is full. info holds the
  // four project texts (initiator, addressee, project label, contents);
  // they get cells only when askForProjectInfo is on. manifest: the disc
  // carries a manifest, marked in the result cell. Throws the messages
  // of the configuration accessors (a missing or mistyped item); nothing is
  // added then.
  void addSession(const char* date, const char* time, const char* user, long long sizeKB,
                  const char* result, const char* const info[4], bool manifest = false);

  // Start of the daemon: adds every good line of the file "sessions" in
  // logDir (lines of another format, over-long lines and lines whose size
  // field is not a number are skipped), then moves the running totals into
  // the "before" totals. A missing file or logDir leaves the history as it
  // is. Never throws (problems are logged). Starting the status port's
  // server is the daemon's step after this one.
  void loadHistory();

  // Counts one recorded job that had its writer for seconds (negative
  // counts as 0).
  void addJobDuration(long long seconds);
  Durations getDurations() const;

  // Appends "<tr>" + row + "</tr>\n" for the newest rows, newest first, at
  // most limit of them.
  void appendNewestRows(std::string& out, int limit) const;
  Totals getTotals() const;
  // Rows held (0 to kHistorySize) and sessions ever added.
  int getHistoryCount() const;
  uint32_t getSessionNumber() const;

  // Days of good sessions kept for goodSessionsPerDay: the newest dates.
  static constexpr size_t kDaysKept = 62;
  // Good sessions (result holding "OK") of each of the last kDaysKept
  // dates that had one, keyed by the date as addSession got it
  // ("YYYYMMDD").
  std::map<std::string, int> goodSessionsPerDay() const;
  // Empties the ring and zeroes every counter (tests).
  void clear();

 private:
  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::string history_[kHistorySize];
  int historyCount_ = 0;  // rows held
  int historyStart_ = 0;  // index of the oldest row (rows dropped so far, modulo the size)
  uint32_t sessionNumber_ = 0;
  Totals totals_;
  Durations durations_;
  std::map<std::string, int> goodPerDay_;
};

#endif  // QVL_RECORDS_STATUS_HISTORY_H_
