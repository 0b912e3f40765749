// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/disc_wait.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cdtools/medium_checks.h"
#include "config/config.h"
#include "core/env.h"
#include "core/exception.h"
#include "dvdtools/dvd_tool_run.h"
#include "engine/medium_acceptance.h"
#include "engine/tray_look.h"
#include "log/log.h"
#include "protocol/server.h"
#include "writers/writer_reservation.h"
#include "writers/writer_state.h"

namespace {

// Replaces the first occurrence of what in text by by.
void replaceFirst(std::string& text, const char* what, const std::string& by) {
  size_t at = text.find(what);
  if (at != std::string::npos) text.replace(at, strlen(what), by);
}

// The medium the user is asked for.
std::string askedMedium(const char* medium) { return isDvdToolMedium(medium) ? medium : "CD-R(W)"; }

// The waiting text as INFO lines; the fixed request without the file,
// which names the writer when the job's copies go to several. Every share
// of a job sends it (a worker too), so that the client learns of each
// writer that waits for a disc.
void sendWaitingText(Server& connection, int writer, const JobSignals* job) {
  Config* config = Config::get();
  std::unique_ptr<String> copy(connection.getOptions().copyMedium());
  const char* medium = copy->cstr();
  String path = config->getWaitForCDFile();
  FILE* file = fopen(path.cstr(), "re");
  if (file == nullptr) {
    std::string request = "Please insert a " + askedMedium(medium);
    if (job != nullptr && job->writerCount() > 1) {
      request += " into writer " + std::to_string(writer + 1);
    }
    connection.sendJobLine("INFO", (request + "!").c_str());
    return;
  }
  WriterInfo info = config->getWriters().get(writer);
  int minutes = config->getWaitForCD();
  char line[1024];
  while (fgets(line, sizeof line, file) != nullptr) {
    std::unique_ptr<String> text(
        fillWaitingLine(line, minutes, writer + 1, info.description.cstr(), medium));
    connection.sendJobLine("INFO", text->cstr());
  }
  fclose(file);
}

// Waits one slice of ms for a client line (the own thread) or sleeps;
// true when the wait was cancelled.
bool waitSlice(Server& connection, JobSignals* job, int ms) {
  bool ownThread = connection.isOwnerThread();
  bool cancelled = false;
  if (ownThread && connection.getOptions().steered(&BurnOptions::burnOffline) == 0 &&
      !connection.isOffline()) {
    cancelled = connection.filterCancel(ms);
  } else {
    Env::get()->sleepMillis(ms);
  }
  if (job != nullptr) {
    if (cancelled && ownThread) job->cancel();
    if (job->isCancelled()) cancelled = true;
  }
  return cancelled;
}

// Waits one poll (kDiscPollMs) for the next check; true when the wait was
// cancelled. When the writer's tray can be looked at cheaply, the poll is
// cut into slices with a look after each, and ends as soon as the tray
// changes (the user closed it on a disc), so that the check comes at once.
bool pollForDisc(Server& connection, JobSignals* job, int writer) {
  std::string before = trayLook(writer);
  if (before.empty()) return waitSlice(connection, job, kDiscPollMs);
  for (int waited = 0; waited < kDiscPollMs; waited += kTrayLookMs) {
    if (waitSlice(connection, job, kTrayLookMs)) return true;
    if (trayLook(writer) != before) return false;
  }
  return false;
}

}  // namespace

String* fillWaitingLine(const char* line, int minutes, int writerNo, const char* writerType,
                        const char* medium) {
  std::string text(line);
  size_t lf = text.find('\n');
  if (lf != std::string::npos) text.erase(lf, 1);
  std::string m = std::to_string(minutes);
  replaceFirst(text, "%d", m);
  replaceFirst(text, "$reservedMinutes", m);
  replaceFirst(text, "$writerNo", std::to_string(writerNo));
  replaceFirst(text, "$writerType", writerType);
  if (isDvdToolMedium(medium)) replaceFirst(text, "CD-R(W)", medium);
  return new String(text.c_str());
}

void prepareWriter(Server& connection, JobSignals* job) {
  int writer = findWriter();
  Config* config = Config::get();
  Log& log = Log::get();
  if (config->getActiveBoolean("ejectOnReservation")) {
    try {
      eject(connection);
    } catch (Exception* e) {
      log.write(2, EMPTY.append("eject: ")->append(e->getMessage()));
      delete e;
    }
  }
  resetDiscInfo(writer);
  sendWaitingText(connection, writer, job);
  BurnOptions& options = connection.getOptions();
  if (options.steered(&BurnOptions::burnOffline) != 0) {
    // One share of the job says so; the others find it claimed (two shares
    // may get here at once). Lines of other shares come before the reply
    // or not at all.
    if (connection.claimOfflineReply()) connection.sendOKThenOffline("burning offline");
  } else {
    connection.sendLine("HINT", "writer reserved");
  }
  log.print(2, "writer reserved - waiting for CD");
  WriterState& w = writerStates()[writer];
  bool cancelled = false;
  bool timedOut = false;
  for (;;) {
    if (!noDisc(connection, true) && isMediumOK(connection)) break;
    if (cancelled || timedOut) break;
    cancelled = pollForDisc(connection, job, writer);
    timedOut = Env::get()->now() > w.reservationEnd.load();
  }
  if (cancelled || timedOut) {
    loadTray(connection);
    throw new Exception(cancelled ? "reservation cancelled" : "reservation timeout");
  }
  connection.sendLine("HINT", "CD detected");
}
