// SPDX-License-Identifier: GPL-2.0-or-later
// The waits of a connection in the spool store: for a place in a queue when
// no engine is installed (the session slots), and for a writer that writes
// a disc while the connection uploads.
#include <string>

#include "config/config.h"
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

void Server::uploadPaused(int writer) {
  const WriterList& writers = Config::get()->getWriters();
  std::string description;
  if (writer >= 0 && writer < writers.writerCount()) {
    description = writers.get(writer).description.cstr();
  }
  sendLine("HINT", "upload paused: writer %d (%s) is writing a disc", writer + 1,
           description.c_str());
}
