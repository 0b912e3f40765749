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

class LogSink {
 public:
  virtual ~LogSink() = default;
  // Writes text at the given level and deletes text (temporary or not).
  virtual void write(int level, String* text) = 0;
};

// Writes text to the sink registered with String::setLog, or drops it when
// none is registered; consumes text either way. Subsystems below the daemon
// log (configuration, say) log through this.
void writeLog(int level, String* text);

#endif  // QVL_CORE_LOG_SINK_H_
