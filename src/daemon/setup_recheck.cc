// SPDX-License-Identifier: GPL-2.0-or-later
#include "daemon/setup_recheck.h"

#include "config/config.h"
#include "core/env.h"
#include "log/log.h"

// Times the unusable state with a single timestamp, sinceMs_, which step() moves to now on each
// usable look and each request; run() takes one look after every sleep.
SetupRecheck::SetupRecheck(bool (*request)())
    : request_(request), sinceMs_(Env::get()->monotonicMillis()) {}

bool SetupRecheck::step() {
  int64_t now = Env::get()->monotonicMillis();
  if (Config::get()->getErrorLevel() < 100) {
    sinceMs_ = now;
    return false;
  }
  if (now - sinceMs_ < kIntervalSeconds * 1000LL) return false;
  // Restarted whatever request_ returns: asked at 60000 ms, it is asked again no earlier than
  // 120000.
  sinceMs_ = now;
  Log::get().print(2, "SetupRecheck: the configuration is unusable, checking again");
  request_();
  return true;
}

void SetupRecheck::run() {
  for (;;) {
    Env::get()->sleepMillis(kLookMs);
    step();
  }
}

bool SetupRecheck::startForDaemon(bool (*request)()) {
  SetupRecheck* thread = new SetupRecheck(request);
  if (thread->start() != 0) {
    Log::get().print(1, "cannot start the set-up recheck");
    delete thread;
    return false;
  }
  return true;
}
