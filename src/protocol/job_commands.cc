// SPDX-License-Identifier: GPL-2.0-or-later
// The job commands burnSession, createImage, burnCopy and blank: their own
// steps, then the job of the installed engine, whose replies and progress
// lines follow (these commands send no OK of their own).
#include "protocol/job_commands.h"

#include <cstring>

#include "config/config.h"
#include "core/exception.h"
#include "protocol/job_engine.h"
#include "protocol/server.h"
#include "store/session.h"

namespace {

bool anyWordContains(const Command& command, const char* text) {
  for (int i = 0; i < command.words; i++) {
    if (strstr(command.word[i], text) != nullptr) return true;
  }
  return false;
}

bool anyArgumentIs(const Command& command, const char* text) {
  for (int i = 1; i < command.words; i++) {
    if (strcmp(command.word[i], text) == 0) return true;
  }
  return false;
}

// Without an engine in the daemon no job can run.
JobEngine* installedEngine() {
  JobEngine* engine = JobEngine::get();
  if (engine == nullptr) throw new Exception("not supported");
  return engine;
}

}  // namespace

bool applyBurnSessionWords(const Command& command, BurnOptions& options) {
  if (anyWordContains(command, "multi")) options.closeCD = 0;
  if (anyWordContains(command, "offline")) options.burnOffline = 1;
  bool reserveOffline =
      command.argumentCount() == 1 && strcmp(command.argument(1), "--reserveWriterOffline") == 0;
  if (reserveOffline) options.burnOffline = 1;
  return reserveOffline;
}

const char* blankMode(const Command& command) {
  for (const char* mode : {"all", "fast", "session"}) {
    if (anyArgumentIs(command, mode)) return mode;
  }
  return "help";
}

void Server::cmdBurnSession(Command& command) {
  JobEngine* engine = installedEngine();
  runSessionJob(engine, &JobEngine::burnSession, applyBurnSessionWords(command, options_));
}

void Server::cmdCreateImage(Command&) { runSessionJob(installedEngine(), &JobEngine::createImage); }

void Server::cmdBurnCopy(Command&) {
  if (!copyAvailable()) throw new Exception("not supported");
  installedEngine()->burnCopy(*this);
}

void Server::cmdBlank(Command& command) { installedEngine()->blank(*this, blankMode(command)); }

void Server::runSessionJob(JobEngine* engine, void (JobEngine::*job)(Server&),
                           bool reserveOffline) {
  try {
    // The last audio track is still being decoded until the next track
    // starts: it gets its header now, before any writer is reserved, so
    // that the job reads complete track files only.
    if (session_ != nullptr) session_->finishTracks();
    if (reserveOffline) {
      sendOK("reserving and burning offline");
      offline_ = 1;
    }
    (engine->*job)(*this);
  } catch (...) {
    closeSessionAfterJob();
    throw;
  }
  closeSessionAfterJob();
}

void Server::closeSessionAfterJob() { closeOpenSession(); }

bool Server::copyAvailable() {
  Config* c = Config::get();
  // A copy needs a drive that reads CDs besides the one that writes.
  return c->getActiveBoolean("copySupport") && c->getWriters().cdReaderPresent();
}
