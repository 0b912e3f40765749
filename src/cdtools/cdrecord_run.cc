// SPDX-License-Identifier: GPL-2.0-or-later
#include "cdtools/cdrecord_run.h"

#include <poll.h>
#include <sched.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "cdtools/cdrecord.h"
#include "cdtools/medium_checks.h"
#include "config/config.h"
#include "core/env.h"
#include "core/errno_text.h"
#include "core/exception.h"
#include "core/helpers.h"
#include "image/mkisofs.h"
#include "image/session_tracks.h"
#include "log/log.h"
#include "protocol/server.h"
#include "writers/writer_state.h"

namespace {

// Longest run of the scheduler helper (seconds).
constexpr int kSchedulerSilenceSeconds = 120;
// The fixation tick (milliseconds).
constexpr int kFixationTickMs = 1000;

// The cdrecord arguments of the session's data, in the job's form.
CdrecordWriteData writeData(Server& connection, const SessionTracks& tracks, int writer) {
  Config* config = Config::get();
  BurnOptions& options = connection.getOptions();
  CdrecordWriteData data;
  switch (tracks.kind()) {
    case SessionTracks::Kind::kData:
      if (config->getImageOnTheFly()) {
        data.kind = CdrecordWriteData::Kind::kImageOnTheFly;
        data.imageSectors = writerStates()[writer].disc.imageSectors.load();
      } else {
        data.kind = CdrecordWriteData::Kind::kImageFile;
        data.imageFile = config->getWriters().get(writer).imageFile.cstr();
      }
      break;
    case SessionTracks::Kind::kAudio:
      data.kind = CdrecordWriteData::Kind::kAudioTracks;
      data.dao = options.DAO != 0;
      data.cdText = options.infFiles != 0;
      data.paths = tracks.items;
      break;
    case SessionTracks::Kind::kImage:
      data.kind = CdrecordWriteData::Kind::kDataFiles;
      data.paths = tracks.items;
      break;
  }
  return data;
}

// Runs process to its end, giving it up after seconds of silence; its
// result (or the result of the given-up run).
int runBounded(Process& process, int seconds) {
  process.start(nullptr, false);
  try {
    while (process.readLine(seconds) != nullptr) {
    }
  } catch (Exception* e) {
    delete e;
    return process.terminate();
  }
  return process.getResult();
}

// mkisofs on the fly runs at real-time round-robin priority, so that the
// image keeps pace with the writer: set here, or when the daemon may not,
// by the scheduler helper.
void raisePriority(Server& connection, const Process& mkisofs) {
  struct sched_param param = {};
  param.sched_priority = kMkisofsPriority;
  if (sched_setscheduler(mkisofs.getPid(), SCHED_RR, &param) == 0) return;
  Process helper(Config::get()->getActiveValue("setSchedulerPath").cstr());
  helper.addArg("%d", mkisofs.getPid());
  helper.addArg("RR");
  helper.addArg("%d", kMkisofsPriority);
  std::unique_ptr<String> logName(connection.toolLogFileName());
  helper.setLogFile(logName->cstr());
  if (runBounded(helper, kSchedulerSilenceSeconds) != 0) {
    Log::get().write(2,
                     EMPTY.append("Cannot set mkisofs scheduler to RR ")->append(kMkisofsPriority));
  }
}

// The next line of cdrecord; the silence of a half line counts like any.
const char* nextLine(Cdrecord& cdrecord) {
  try {
    return cdrecord.readLine(kCdrecordSilenceSeconds);
  } catch (Exception* e) {
    if (strcmp(e->getMessage(), "timeout") != 0) throw;
    delete e;
    throw new Exception("cdrecord timeout");
  }
}

// Capacity in kilobytes for the client: total, current and free blocks,
// the free ones less the lead-in and lead-out of a new session.
void sendCapacity(Server& connection, const DiscInfo& disc) {
  long long total = disc.blocksTotal.load();
  long long current = disc.blocksCurrent.load();
  long long leadIn = current == total ? 11250 : 6750;
  long long free = disc.blocksRemaining.load() - leadIn;
  if (free < 0) free = 0;
  long long k = disc.sectorSize.load() / 512;
  connection.sendLine("HINT", "capacity %d %d %d", static_cast<int>(k * total / 2),
                      static_cast<int>(k * current / 2), static_cast<int>(k * free / 2));
}

void logFixation(WriterState& w, const Cdrecord& cdrecord) {
  String* text = EMPTY.append("Fixating speed = ")->append(w.disc.speed.load());
  if (w.disc.erasable.load()) text->append(", RW");
  if (w.disc.blocksCurrent.load() == w.disc.blocksTotal.load()) text->append(", first session");
  text->append(", estimated = ")->append(cdrecord.fixationSeconds());
  Log::get().write(5, text);
}

// One more second of a silent fixation: the estimated percent.
void fixationTick(Server& connection, WriterState& w, const Cdrecord& cdrecord, int ticks) {
  int estimate =
      cdrecord.fixationSeconds() > 0 ? cdrecord.fixationSeconds() : kDefaultFixationSeconds;
  int percent = static_cast<int>(static_cast<long long>(ticks) * 100 / estimate);
  if (percent > 100) percent = 100;
  w.percent = percent;
  connection.sendLine("HINT", "%s %d", "percentDone", percent);
  if (percent > 99) {
    Log::get().write(5, EMPTY.append("Fixating percent = ")->append(percent));
  } else {
    Log::get().trace("fixating", "percent = %d", percent);
  }
}

// Reads cdrecord (and the messages of mkisofs on the fly) to the end of
// cdrecord's output. While fixating the wait ticks once a second; after
// kMaxFixationTicks silent ticks, or kCdrecordSilenceSeconds of silence
// otherwise, the run is given up. Returns whether the messages of mkisofs
// reached their end, that is whether mkisofs ended by itself (the daemon
// holds a reader of the image pipe, so cdrecord's end alone cannot stop
// it). A cancel of the job (the RunCancel of cdrecord) ends both tools
// and throws kRunCancelled.
bool watch(Server& connection, WriterState& w, Cdrecord& cdrecord, Process* mkisofs) {
  Log& log = Log::get();
  int ticks = 0;
  bool mkisofsOpen = mkisofs != nullptr && mkisofs->getStderrFd() >= 0;
  RunCancel* cancel = cdrecord.getCancel();
  for (;;) {
    if (cancel != nullptr && cancel->isRunCancelled()) {
      cdrecord.terminate();
      if (mkisofs != nullptr) mkisofs->terminate();
      throw new Exception(kRunCancelled);
    }
    bool fixating = w.state.load() == WriterState::kFixating;
    struct pollfd fds[3] = {{cdrecord.getStdoutFd(), POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
    if (mkisofsOpen && !(fixating && w.percent.load() <= 99)) fds[1].fd = mkisofs->getStderrFd();
    if (cancel != nullptr) fds[2].fd = cancel->wakeFd();
    int ready = 1;
    if (!cdrecord.hasLine()) {
      ready = Env::get()->poll(fds, 3, fixating ? kFixationTickMs : kCdrecordSilenceSeconds * 1000);
    }
    if (ready < 0) throw new Exception(EMPTY.append("poll: ")->append(errnoText(errno)));
    // Only the cancel's descriptor: look at the cancel again.
    if (ready > 0 && fds[0].revents == 0 && fds[1].revents == 0 && !cdrecord.hasLine()) continue;
    if (ready == 0) {
      if (!fixating || ticks >= kMaxFixationTicks) throw new Exception("cdrecord timeout");
      fixationTick(connection, w, cdrecord, ++ticks);
      continue;
    }
    bool tracing = log.tracing("imageOTF");
    if (fds[1].fd >= 0 && fds[1].revents != 0) {
      if (tracing) log.trace("imageOTF", "mkisofs %d", 1);
      do {
        if (mkisofs->readLine(kCdrecordSilenceSeconds) == nullptr) mkisofsOpen = false;
      } while (mkisofsOpen && mkisofs->hasLine());
    }
    if (fds[0].revents != 0 || cdrecord.hasLine()) {
      if (tracing) log.trace("imageOTF", "cdrecord %d", 1);
      do {
        const char* line = nextLine(cdrecord);
        if (line == nullptr) return mkisofs != nullptr && !mkisofsOpen;
        reportCdrecordLine(connection, w, cdrecord, line, true);
      } while (cdrecord.hasLine());
    }
  }
}

// Whether mkisofs on the fly made the whole image, once cdrecord's output
// has ended (written: cdrecord succeeded; ended: mkisofs has ended by
// itself). cdrecord pads a cut stream with zeros and reports success, so
// only the result of mkisofs tells a complete disc from a broken one. After
// a failed write a mkisofs still running mostly waits for a reader: it is
// ended, and unless it turns out to have exited with a failure of its own
// just then, cdrecord's failure is the one to report. After a good write its
// last messages are read (kMkisofsSilenceSeconds at most) before its result
// is taken. The tool is collected in every case.
bool imageComplete(Process& mkisofs, bool written, bool ended) {
  if (!ended && !written) {
    int result = mkisofs.terminate();
    return result == 0 || result > 255;
  }
  if (!ended) {
    try {
      while (mkisofs.readLine(kMkisofsSilenceSeconds) != nullptr) {
      }
    } catch (Exception* e) {
      delete e;
      mkisofs.terminate();
      Log::get().print(2, "mkisofs timeout");
      return false;
    }
  }
  int result = mkisofs.getResult();
  if (result == 0) return true;
  Log::get().write(2, EMPTY.append("mkisofs result = ")->append(result));
  return false;
}

}  // namespace

void reportCdrecordLine(Server& connection, WriterState& w, Cdrecord& cdrecord, const char* line,
                        bool fixationEnd) {
  if (connection.getShowCdrecord()) connection.sendLine("CDRECORD", "%s", line);
  if (cdrecord.lineKind() == 1) {
    sendCapacity(connection, w.disc);
  } else if (cdrecord.lineKind() == 2) {
    int done = 0, total = 0;
    cdrecord.getProgress(done, total);
    connection.sendLine("HINT", "Track 01: %d of %d", done, total);
    w.percent = total == 0 ? 100 : static_cast<int>(static_cast<long long>(done) * 100 / total);
    w.fifo = cdrecord.fifoPercent();
  } else if (strncmp(line, "Fixating...", 11) == 0) {
    w.fifo = 100;
    w.percent = 0;
    w.state = WriterState::kFixating;
    connection.sendLine("HINT", "fixating");
  } else if (fixationEnd && strncmp(line, "Fixating time:", 14) == 0) {
    w.percent = 100;
    connection.sendLine("HINT", "%s %d", "percentDone", 100);
    logFixation(w, cdrecord);
  }
}

CdrecordRunSettings runSettings(Server& connection, int writer, String& cdrecordArgs) {
  Config* config = Config::get();
  BurnOptions& options = connection.getOptions();
  cdrecordArgs.assign(config->getActiveValue("cdrecordArgs"));
  CdrecordRunSettings s;
  s.cdrecordArgs = cdrecordArgs.cstr();
  s.useBurnFree = config->getActiveBoolean("useBurnFree");
  s.burnFreeCapable = writerStates()[writer].burnFreeCapable.load();
  s.laserOff = options.laserOff != 0;
  s.laser = config->getLaser();
  s.gracetime = config->getActiveInt("gracetime");
  String gracetimeDefault =
      config->getValueText(config->getIndex("gracetime"), Config::Slot::kDefault);
  s.gracetimeDefault = parseInt(gracetimeDefault.cstr());
  s.closeCD = options.closeCD != 0;
  s.speed = options.speed;
  s.defaultSpeed = config->getActiveInt("defaultSpeed");
  return s;
}

void run_cdrecord(Server& connection, const SessionTracks& tracks) {
  try {
    run_cdrecord2(connection, tracks, connection.getOptions().closeCD != 0);
  } catch (Exception* e) {
    if (strcmp(e->getMessage(), "restartWithoutMulti") == 0) {
      delete e;
      Log::get().print(3, "restart without multi-session");
      run_cdrecord2(connection, tracks, true);
      return;
    }
    // The described text and the real tool's words for the same sense code.
    if (Cdrecord::isInvalidMediumText(e->getMessage())) {
      delete e;
      throw new Exception("Invalid medium!");
    }
    throw;
  }
}

void run_cdrecord2(Server& connection, const SessionTracks& tracks, bool closeCD) {
  int writer = findWriter();
  WriterState& w = writerStates()[writer];
  Config* config = Config::get();
  BurnOptions& options = connection.getOptions();
  w.startTime = Env::get()->now();
  w.fifo = 100;
  w.percent = 0;
  w.state = WriterState::kWriting;
  Log::get().print(4, "Server::run_cdrecord2");

  Cdrecord cdrecord(writer, &w.disc);
  String cdrecordArgs;
  CdrecordRunSettings settings = runSettings(connection, writer, cdrecordArgs);
  settings.closeCD = closeCD;
  String overburnArgs;
  if (options.overburn != 0) {
    overburnArgs.assign(config->getActiveValue("overburnSupportArgs"));
    cdrecord.setOverburn(true);
  }
  CdrecordWriteData data = writeData(connection, tracks, writer);
  CdrecordCommands::write(cdrecord, settings, options.overburn != 0 ? overburnArgs.cstr() : nullptr,
                          data);

  std::unique_ptr<Process> mkisofs;
  if (data.kind == CdrecordWriteData::Kind::kImageOnTheFly) {
    mkisofs = std::make_unique<Process>(config->getToolPath("mkisofs").cstr());
    mkisofs->setCancel(connection.getRunCancel());
    readMultiSessionFigures(connection);
    // The image needs a standard output of its own.
    if (!startMkisofs(connection, tracks.path.c_str(), *mkisofs)) {
      throw new Exception("can't make CD-image");
    }
    if (mkisofs->getPid() > 0) raisePriority(connection, *mkisofs);
    cdrecord.setStdin(mkisofs->getStdoutFd());
  }
  cdrecord.setCancel(connection.getRunCancel());
  cdrecord.logArgs();
  std::unique_ptr<String> logName(connection.toolLogFileName());
  cdrecord.setLogFile(logName->cstr());
  cdrecord.start(nullptr, false);
  bool mkisofsEnded = watch(connection, w, cdrecord, mkisofs.get());

  int result = cdrecord.getResult();
  if (mkisofs != nullptr && !imageComplete(*mkisofs, result == 0, mkisofsEnded)) {
    throw new Exception("can't make CD-image");
  }
  if (result != 0) throw new Exception("%s", cdrecord.failureText());
  if (w.disc.closed.load()) connection.sendLine("HINT", "CD was closed");
}
