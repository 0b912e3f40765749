// SPDX-License-Identifier: GPL-2.0-or-later
// ToolRun is one bounded run of an external tool for a check of the
// reload: it starts the program through the process runner with its output
// copied to the main log, hands out the output line by line, and makes sure
// that no tool can hold up the reload: a tool that stays silent longer than
// kSilenceSeconds, runs longer than kMaxRunSeconds or prints more than
// kMaxLines lines is stopped (SIGTERM, then SIGKILL), logged at level 1,
// and from then on looks like a tool that ended with a non-zero result
// (ended() is true). What that means is each check's own decision.
//
// A ToolRun lives on the stack of the reload thread for one run; its
// Process kills and collects the child if the run is abandoned. The
// silence wait goes through the process runner's Poller and the run's
// clock through Env, so tests shorten both.
#ifndef QVL_CONFIG_TOOL_RUN_H_
#define QVL_CONFIG_TOOL_RUN_H_

#include <cstdint>

#include "process/process.h"

class ToolRun {
 public:
  // Longest silence of a tool (seconds).
  static constexpr int kSilenceSeconds = 60;
  // Longest run of a tool (seconds).
  static constexpr int kMaxRunSeconds = 180;
  // Most output lines read from one run; the checks need a few hundred.
  static constexpr int kMaxLines = 20000;

  // path: the program. Arguments go to process() before start().
  explicit ToolRun(const char* path);
  ToolRun(const ToolRun&) = delete;
  ToolRun& operator=(const ToolRun&) = delete;

  Process& process() { return process_; }
  // Logs the arguments (level 4) and starts the tool; throws what
  // Process::start throws.
  void start();
  // The next output line (valid until the next call) or null at the end of
  // the output, also after the tool was stopped.
  const char* readLine();
  // Reads the rest of the output (bounded as above) and returns the
  // tool's result (Process::getResult).
  int finish();
  // Whether the run was stopped for breaking a bound.
  bool stopped() const { return stopped_; }

 private:
  // Stops the tool and logs why.
  void stop(const char* why);

  Process process_;
  int64_t deadlineMs_ = 0;
  int lines_ = 0;
  bool stopped_ = false;
};

// Starts the program with the arguments, reads its whole output and
// returns its result; -1 when it could not be started (the reason logged
// at level 2). For runs whose output only goes to the log.
int runToLog(const char* path, const char* const* args);

#endif  // QVL_CONFIG_TOOL_RUN_H_
