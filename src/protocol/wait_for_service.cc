// SPDX-License-Identifier: GPL-2.0-or-later
// The wait of a connection for a place in a queue when no engine is
// installed (the spool store's session slots).
#include "core/env.h"
#include "protocol/job_engine.h"
#include "protocol/rank_wait.h"
#include "protocol/server.h"

bool Server::waitForService(Queue& queue, int minRank, int key) {
  JobEngine* engine = JobEngine::get();
  if (engine != nullptr) return engine->waitForService(*this, queue, minRank, key);
  return waitForRank(*this, queue, minRank, key, [this] {
    // A cancel (or any other line, which runs next) ends the wait, and so
    // does a client that has gone.
    bool cancelled = !isOffline() && filterCancel(kServicePollMs);
    Env::get()->sleepMillis(kServicePollMs);
    return cancelled;
  });
}
