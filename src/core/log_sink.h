// SPDX-License-Identifier: GPL-2.0-or-later
// LogSink is where the core classes send their diagnostics (leak reports,
// misuse of temporaries). The daemon log implements it; until one is
// registered with String::setLog the diagnostics are dropped.
//
// write() consumes its text: the sink destroys and deletes it.
// Implementations must be callable from any thread.
#ifndef QVL_CORE_LOG_SINK_H_
#define QVL_CORE_LOG_SINK_H_

class String;

// The syslog priority of an entry, for a log that goes to the journal as
// well ("<3>" before the line). kByLevel takes it from the level: level 1
// is an error, 2 a notice, 3 and 4 information, 5 and more debugging.
// Entries of level 1 that are no error (the start line, a reload that
// starts) say so with kNotice; problems the daemon works around, and
// refused logins, are kWarning.
enum class LogPriority {
  kByLevel = -1,
  kError = 3,
  kWarning = 4,
  kNotice = 5,
  kInfo = 6,
  kDebug = 7
};

class LogSink {
 public:
  virtual ~LogSink() = default;
  // Writes text at the given level and deletes text (temporary or not).
  virtual void write(int level, String* text) = 0;
  // The same with the priority the entry has for the journal; sinks
  // without a journal ignore it.
  virtual void writeAs(int level, LogPriority /*priority*/, String* text) { write(level, text); }
};

// Writes text to the sink registered with String::setLog, or drops it when
// none is registered; consumes text either way. Subsystems below the daemon
// log (configuration, say) log through this.
void writeLog(int level, String* text);
void writeLog(int level, LogPriority priority, String* text);

#endif  // QVL_CORE_LOG_SINK_H_
