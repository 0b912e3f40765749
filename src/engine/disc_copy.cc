// SPDX-License-Identifier: GPL-2.0-or-later
// The burnCopy job.
#include "engine/disc_copy.h"

#include <memory>
#include <mutex>
#include <thread>

#include "cdtools/blank.h"
#include "cdtools/cdrecord.h"
#include "cdtools/copy_runs.h"
#include "cdtools/medium_checks.h"
#include "cdtools/tool_runs.h"
#include "cdtools/verify.h"
#include "config/config.h"
#include "core/env.h"
#include "core/exception.h"
#include "engine/blank_job.h"
#include "engine/disc_wait.h"
#include "log/log.h"
#include "process/cdrecord_commands.h"
#include "process/run_cancel.h"
#include "protocol/server.h"
#include "records/job_record.h"
#include "records/writer_outcome.h"
#include "writers/writer_queues.h"
#include "writers/writer_reservation.h"
#include "writers/writer_state.h"

namespace {

void logFailure(const char* step, Exception* e) {
  Log::get().write(2, EMPTY.append(step)->append(": ")->append(e->getMessage()));
  delete e;
}

// Opens the master drive's tray (cdrecord -eject); the result is not
// examined and a failure only logged: the copies do not depend on it.
void openMasterTray(Server& connection, int masterIndex) {
  try {
    Cdrecord tool(masterIndex, nullptr);
    CdrecordCommands::eject(tool);
    startTool(connection, tool);
    while (tool.readLine(kInquirySilenceSeconds) != nullptr) {
    }
    tool.getResult();
  } catch (Exception* e) {
    logFailure("burnCopy: opening the master drive", e);
  }
}

// Records the copy under the sessions-log lock; a record that cannot be
// written does not change the copy's outcome.
void recordCopy(Server& connection, const char* result) {
  try {
    std::lock_guard<std::mutex> lock(sessionsLogMutex());
    recordJob(connection, "C", result);
  } catch (Exception* e) {
    logFailure("burnCopy: recording the copy", e);
  }
}

// One copy, numbered copyNumber, from the master drive onto a disc that the
// writer waits for; onDisc is set once the writer has accepted a disc.
void copyOnce(Server& connection, int masterIndex, int copyNumber, bool& onDisc) {
  Config* config = Config::get();
  const BurnOptions& options = connection.getOptions();
  prepareWriter(connection);
  writerStates()[findWriter()].disc.sense.set("");
  onDisc = true;
  if (options.blankTOC != 0) {
    connection.sendLine("HINT", "blanking TOC");
    blankWriter(connection, "fast");
  }
  connection.sendLine("HINT", "cdrecord started");
  writerStates()[masterIndex].state = WriterState::kReading;
  bool byCdrdao = config->getActiveBoolean("cdrdao");
  if (byCdrdao) {
    run_cdrdaoCopy(connection, masterIndex);
  } else {
    run_cdrecordCopy(connection, masterIndex);
  }
  WriterState& w = writerStates()[findWriter()];
  if (options.verify != 0 && (!byCdrdao || w.disc.firstTrackData.load())) {
    WriterInfo master = config->getWriters().get(masterIndex);
    verify(connection, master.rawDevice.cstr(), false);
  }
  recordCopy(connection, "OK");
  noteWriterOutcome(connection, findWriter(), "OK");
  eject(connection);
  if (options.copies > 1) {
    Log::get().printf3("cdrecord success (copy %d)", copyNumber);
  } else {
    Log::get().print(3, "cdrecord success");
  }
}

// The copies, each failure recorded for its copy before it is thrown.
void copyAll(Server& connection, int masterIndex) {
  for (int copy = 1; copy <= connection.getOptions().copies; copy++) {
    bool onDisc = false;
    try {
      copyOnce(connection, masterIndex, copy, onDisc);
    } catch (Exception* e) {
      try {
        readTOC(connection);
      } catch (Exception* again) {
        logFailure("burnCopy: reading the TOC", again);
      }
      recordCopy(connection, e->getMessage());
      if (onDisc && !e->message.equals(kRunCancelled)) {
        noteWriterOutcome(connection, findWriter(), e->getMessage());
      }
      throw;
    }
  }
}

// The master drive stays reserved but belongs to no thread while the
// writer is used; it is taken back to be freed.
void freeMaster(Server& connection, int masterIndex) {
  writerStates()[masterIndex].owner = std::this_thread::get_id();
  releaseWriter(connection, masterIndex);
}

}  // namespace

void burnCopyJob(Server& connection) {
  const BurnOptions& options = connection.getOptions();
  std::shared_ptr<WriterQueues> queues = WriterQueues::get();
  // The reader waits under a negative key of its own: the first
  // connection's number is 0, which as its negative would be the writer's
  // key and take the master drive a second time as the writer.
  int readerKey = -connection.getConnectionNo() - 1;
  int writerKey = connection.getConnectionNo();
  int master = -1;
  int writer = -1;
  connection.setJobStart(Env::get()->now());
  queues->enqueue(readerKey, "CD", 1);
  try {
    master = reserveDevice(connection, readerKey);
    writerStates()[master].owner = std::thread::id();
    openMasterTray(connection, master);
    queues->enqueue(writerKey, options.medium.cstr(), options.speed);
    writer = reserveDevice(connection, writerKey);
    writerStates()[writer].startTime = Env::get()->now();
    WriterInfo masterInfo = Config::get()->getWriters().get(master);
    connection.sendLine("INFO", "Please insert the master CD into the drive No. %d (%s)!",
                        master + 1, masterInfo.description.cstr());
    copyAll(connection, master);
    openMasterTray(connection, master);
    connection.sendOK("cdrecord success");
  } catch (Exception*) {
    if (writer >= 0) {
      try {
        if (!noDisc(connection, false)) eject(connection);
      } catch (Exception* e) {
        logFailure("burnCopy: ejecting the copy", e);
      }
      releaseWriter(connection, writer);
    }
    if (master >= 0) {
      openMasterTray(connection, master);
      freeMaster(connection, master);
    }
    queues->remove(writerKey);
    queues->remove(readerKey);
    throw;
  }
  releaseWriter(connection, writer);
  queues->remove(writerKey);
  freeMaster(connection, master);
  queues->remove(readerKey);
}
