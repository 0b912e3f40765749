// SPDX-License-Identifier: GPL-2.0-or-later
// SetupRecheck retries the configuration's checks on its own while the
// configuration is unusable (a problem of level 100: a tool missing, no
// writer found), so that /health, /metrics and the problem box follow a
// repair without anyone loading a page or reloading by hand. The first
// retry comes kIntervalSeconds after the problem was first seen, and one
// more every kIntervalSeconds while it stays; a usable configuration is
// left alone (no reload, no log lines). The retry is a reload request:
// while command connections are open it waits for them to close, as the
// editor's reload does.
//
// Times come from Env's monotonic clock and sleep, so tests drive step()
// with a clock of their own. One thread runs it (run never returns); the
// object lives as long as the process.
#ifndef QVL_DAEMON_SETUP_RECHECK_H_
#define QVL_DAEMON_SETUP_RECHECK_H_

#include <cstdint>

#include "core/thread.h"

class SetupRecheck : public Thread {
 public:
  // The longest a repaired configuration stays reported (seconds), and
  // how often the state is looked at (milliseconds).
  static constexpr int kIntervalSeconds = 60;
  static constexpr int kLookMs = 1000;

  // request asks for the reload (requestReload in the daemon).
  explicit SetupRecheck(bool (*request)());

  // One look: asks for the reload when the configuration has been
  // unusable for kIntervalSeconds since it was seen usable or last retried.
  // Returns whether it asked.
  bool step();
  void run() override;

  // Starts the thread; false (logged) when it cannot be started.
  static bool startForDaemon(bool (*request)());

 private:
  bool (*request_)();
  int64_t sinceMs_;
};

#endif  // QVL_DAEMON_SETUP_RECHECK_H_
