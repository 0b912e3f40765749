// SPDX-License-Identifier: GPL-2.0-or-later
// Log is the daemon log shared by all threads: one line per entry, prefixed
// with the time (hhmmss), " T" and the caller's thread id in 5 digits, " L"
// and the level. Identical consecutive entries are folded into one
// "repeated N times" line, the file "log" in the log directory is moved to
// a dated archive after midnight (logLevel 2 and above), and with
// supportForm set an excerpt is kept in memory for the support page.
//
// The one process-wide instance is Log::get(); it is made on first use, so
// it is usable before main, and it is never destroyed, so detached threads
// may log while the process exits. Entries are dropped until open(). Tests
// make their own instances.
//
// Under a supervisor that collects standard error (the daemon with --fg
// under systemd) every written entry goes there as well, as one line that
// starts with its syslog priority ("<3>" for an error, see LogPriority)
// and leaves out the time, which the journal adds.
//
// The configuration reload pushes the settings in with setFilter() and
// setLogDir(); the log knows nothing of the configuration. The clock for
// prefixes and rotation is Env::get()->now(), shown in local time.
//
// Every method may be called from any ordinary thread at any time (not
// from a signal handler: it locks a mutex). A filtered entry takes no lock
// and is not formatted. Methods that take a String* consume it: the text is
// destroyed and deleted, temporary or not.
#ifndef QVL_LOG_LOG_H_
#define QVL_LOG_LOG_H_

#include <atomic>
#include <climits>
#include <cstdarg>
#include <ctime>
#include <mutex>

#include "core/log_sink.h"
#include "core/string.h"
#include "core/string_buffer.h"
#include "log/log_file.h"
#include "log/log_filter.h"
#include "log/support_excerpt.h"

class Log : public LogSink {
 public:
  Log();
  ~Log() override;

  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // The daemon's log.
  static Log& get();

  // Settings from the configuration. Until the first call logLevel is 0,
  // debug empty and supportForm false: nothing is written.
  void setFilter(int logLevel, const char* debug, bool supportForm);
  // The directory of the file "log" (trailing '/' removed when the path is
  // formed). Takes effect at the next open() or reopen(). Empty (the
  // start value): no log file.
  void setLogDir(const char* dir);
  // Days the daily archives are kept (0: for ever, the start value). The
  // older ones are removed when the log is opened and after each rotation.
  void setKeepDays(int days);

  // Starts writing: to standard output when toStdout, else to the file
  // "log" in the log directory, opened for appending. When the file cannot
  // be opened entries are dropped silently.
  void open(bool toStdout);
  // Closes the current file and opens "log" in the log directory again
  // (after the file was moved away, or the directory changed). When the
  // log went to standard output it goes to the file from now on; standard
  // output itself stays open.
  void reopen();
  // Closes the file for good before the process ends and stops the
  // journal's copy; later entries are dropped (until open() or reopen()).
  void close();
  // Also writes every entry that passes the filter to fd (not owned) in
  // the journal's form, whether or not the log file could be opened; -1
  // stops it, as close() does.
  void mirrorToJournal(int fd);

  // Writes text at level and consumes it. Newlines in text become "<br>".
  // A null text writes nothing.
  void write(int level, String* text) override;
  // The same with the entry's priority for the journal.
  void writeAs(int level, LogPriority priority, String* text) override;
  // write() of a copy of text; nothing is copied when level is filtered.
  void print(int level, const char* text, LogPriority priority = LogPriority::kByLevel);
  // printf-style entry of at most 1023 characters at level 3 / level 4.
  void printf3(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void printf4(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // A trace entry "category text" (at most 1023 characters) when tracing(
  // category); it is written at the level equal to logLevel, so that it
  // passes the level filter.
  void trace(const char* category, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // The same with a text that the call consumes.
  void trace(const char* category, String* text);
  // Writes text at level 1 (consuming it); while supportForm is on, a line
  // "--> error" follows it in the support excerpt.
  void error(String* text);

  // A copy of the support excerpt (new String owned by the caller). The
  // excerpt keeps only its head afterwards.
  String* takeSupportLog();

  // Whether an entry of level would be written (to the file or, with
  // supportForm, to the excerpt); for callers that want to skip building
  // an expensive text.
  bool passes(int level) const { return filter_.passes(level); }
  // Whether trace(category, ...) writes: logLevel 9 or more, or category
  // occurring anywhere in the debug text.
  bool tracing(const char* category) const { return filter_.traces(category); }
  int getLogLevel() const { return filter_.logLevel(); }
  // The descriptor the log writes to, or -1. Only for a crash handler,
  // which may not lock: it writes its one line there with write(2).
  int descriptorForCrash() const { return file_.descriptor(); }

 private:
  // Any other value (after destruction) turns every write into a no-op.
  static constexpr int kMagic = 2411;
  // Entries formatted from printf-style arguments are cut to this size
  // less one.
  static constexpr int kFormatBytes = 1024;

  bool usable() const { return magic_.load(std::memory_order_relaxed) == kMagic; }
  // Copies n bytes of s with every newline replaced by "<br>", then "\n".
  static String* makeEntry(const char* s, int n);
  // A trace entry's level: the logLevel in force when the entry is
  // written, read under the mutex, so that a reload between the filter and
  // the write cannot hold the entry back.
  static constexpr int kCurrentLevel = INT_MIN;

  // Steps after the filter: folding, rotation, prefix, file and excerpt.
  // Consumes entry. When markError, "--> error" follows the entry in the
  // excerpt. level may be kCurrentLevel.
  void writeEntry(int level, String* entry, bool markError,
                  LogPriority priority = LogPriority::kByLevel);
  // write() and error(): filter, re-entry guard, entry text.
  void submit(int level, String* text, bool markError, LogPriority priority);
  // Writes line (the entry after its time) to the journal's descriptor
  // with the priority's prefix. Requires mutex_.
  void writeJournal(int level, LogPriority priority, const char* line, int n);
  void writeFormatted(int level, const char* format, va_list args)
      __attribute__((format(printf, 3, 0)));

  // The following require mutex_.
  // Opens the file "log" in logDir_ for appending.
  void openFile();
  // Local time of t; converted once per second.
  const struct tm& localTime(time_t t);
  // Moves the file to its archive when the hour went backwards.
  void rotateIfDue(time_t now, int hour, int logLevel);

  std::atomic<int> magic_;
  LogFilter filter_;

  std::mutex mutex_;
  // Guarded by mutex_.
  int repeatCount_ = 0;
  String* lastText_;  // owned, never null
  int lastLevel_ = 0;
  LogPriority lastPriority_ = LogPriority::kByLevel;
  int journal_ = -1;
  int lastHour_ = 0;
  LogFile file_;
  String logDir_;
  int keepDays_ = 0;
  String filePath_;  // the path file_ was opened with
  SupportExcerpt support_;
  StringBuffer line_;  // the line being written
  time_t tmSecond_ = -1;
  struct tm tm_ = {};
};

#endif  // QVL_LOG_LOG_H_
