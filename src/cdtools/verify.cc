// SPDX-License-Identifier: GPL-2.0-or-later
#include "cdtools/verify.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "cdtools/copy_runs.h"
#include "cdtools/medium_checks.h"
#include "cdtools/tool_runs.h"
#include "config/config.h"
#include "core/env.h"
#include "core/exception.h"
#include "core/scan_fields.h"
#include "image/session_tracks.h"
#include "log/log.h"
#include "process/process.h"
#include "protocol/server.h"
#include "writers/writer_state.h"

namespace {

// How often a client's cancel is looked for while the tool talks
// (milliseconds): a look per line would cost a system call a megabyte.
constexpr int64_t kCancelLookMs = 100;

// The start of every verification: its log line, and whether the job
// writes for real.
bool verificationWanted(Server& connection) {
  Log::get().print(3, "Server::verify()");
  return connection.getOptions().laserOff == 0 && Config::get()->getLaser();
}

// Ejects and reloads the writer's tray so that the drive reads the disc
// afresh, not from its cache, unless the DVD writing did so already; then
// reads its first sectors.
void rereadDisc(Server& connection, int index) {
  if (!writerStates()[index].disc.trayReloaded.exchange(false)) {
    try {
      eject(connection);
    } catch (Exception* e) {
      Log::get().write(2, EMPTY.append("Server::verify eject: ")->append(e->getMessage()));
      delete e;
    }
    loadTray(connection);
  }
  try {
    run_readcd(connection);
  } catch (Exception* e) {
    Log::get().write(2, EMPTY.append("run_readcd(): ")->append(e->getMessage()));
    delete e;
  }
}

// The figures a verification reads from the tool's lines.
struct VerifyRun {
  int errors = 0;
  std::string lastError;
  bool cancelled = false;
  int cancelledPid = -1;
  int silentSeconds = 0;
  int sentPercent = -1;
  int64_t lastCancelCheckMs = -1;
};

// "N MB, M": N megabytes compared of M in all. The percentage is taken
// against the blocks the write used, or the tool's own total when those
// are not known (a copy by cdrdao reports no capacity). It goes to the
// client when it changed: a line a megabyte would be a hundred times the
// same figure on a big disc.
void progress(Server& connection, WriterState& w, const char* line, VerifyRun& run) {
  int f[2];
  if (scanFields(line, "%d MB, %d", f, 2) != 2 || f[0] < 0 || f[1] < 0) return;
  long long usedKB = static_cast<long long>(w.disc.blocksCurrent.load() -
                                            static_cast<long long>(w.disc.blocksRemaining.load())) *
                     w.disc.sectorSize.load() / 1024;
  long long percent = 0;
  if (usedKB > 0) {
    percent = static_cast<long long>(f[0]) * 102400 / usedKB;
  } else if (f[1] > 0) {
    percent = static_cast<long long>(f[0]) * 100 / f[1];
  }
  if (percent > 100) percent = 100;
  if (percent == run.sentPercent) return;
  run.sentPercent = static_cast<int>(percent);
  connection.sendLine("HINT", "%s %d", "percentDone", static_cast<int>(percent));
  w.percent = static_cast<int>(percent);
}

// A cancel of the client, looked for on the connection's own thread at
// most every kCancelLookMs; there it also ends the tool runs of the other
// threads of the job. A worker of the job follows the job's cancel.
void checkCancel(Server& connection, Process& tool, VerifyRun& run) {
  if (run.cancelled) return;
  RunCancel* job = connection.getRunCancel();
  if (!connection.isOwnerThread()) {
    if (job == nullptr || !job->isRunCancelled()) return;
  } else {
    int64_t now = Env::get()->monotonicMillis();
    if (run.lastCancelCheckMs >= 0 && now - run.lastCancelCheckMs < kCancelLookMs) return;
    run.lastCancelCheckMs = now;
    if (!connection.isCommandCancelled()) return;
    if (job != nullptr) job->cancelRuns();
  }
  Log::get().print(3, "cancelling QVLverify...");
  run.cancelledPid = tool.getPid();
  tool.kill();
  run.cancelled = true;
}

// The cancel file of a tool that ended before it found it would cancel a
// later tool that gets the same pid.
void removeCancelFile(int pid) {
  if (pid <= 0) return;
  std::string path = "/tmp/QVLcancel-" + std::to_string(pid);
  unlink(path.c_str());
}

void handleLine(Server& connection, WriterState& w, const char* line, VerifyRun& run) {
  if (*line != '\0') connection.sendLine("QVLverify", "%s", line);
  progress(connection, w, line, run);
  if (strstr(line, "error:") != nullptr) {
    run.errors++;
    run.lastError = line;
    Log::get().write(3, EMPTY.append("verify error: ")->append(line));
  }
}

// The verification itself, once it is wanted.
void verifyAgainst(Server& connection, const char* source, bool dataSession) {
  int index = findWriter();
  WriterState& w = writerStates()[index];
  w.percent = 0;
  w.state = WriterState::kVerifying;
  connection.sendLine("HINT", "verifying");
  rereadDisc(connection, index);
  WriterInfo writer = Config::get()->getWriters().get(index);
  Process tool(Config::get()->getToolPath("verify").cstr());
  tool.addArg("maxSpeed=%d", readingSpeed(index));
  tool.addArg(new String(source));
  tool.addArg(new String(writer.rawDevice));
  startTool(connection, tool);
  readVerifyTool(connection, tool, dataSession);
}

}  // namespace

void verifyCopy(Server& connection, const SessionTracks& tracks) {
  if (!verificationWanted(connection) || tracks.items.empty()) return;
  bool data = tracks.kind() == SessionTracks::Kind::kData;
  const char* first = tracks.items.front().c_str();
  if (!data && strstr(first, ".iso") == nullptr) return;
  verifyAgainst(connection, first, data);
}

void verify(Server& connection, const char* source, bool dataSession) {
  if (!verificationWanted(connection)) return;
  verifyAgainst(connection, source, dataSession);
}

bool readVerifyTool(Server& connection, Process& tool, bool dataSession) {
  WriterState& w = writerStates()[findWriter()];
  VerifyRun run;
  // A silent tool is looked at for a cancel; one silent too long is ended:
  // after a cancel that is the end of the verification, otherwise its
  // failure.
  auto silence = [&] {
    if (++run.silentSeconds < kVerifySilenceSeconds) {
      checkCancel(connection, tool, run);
      return true;
    }
    tool.terminate();
    if (!run.cancelled) throw new Exception("timeout");
    return false;
  };
  for (const char* line; (line = readLineTicking(tool, kVerifyPollSeconds, silence)) != nullptr;) {
    run.silentSeconds = 0;
    handleLine(connection, w, line, run);
    checkCancel(connection, tool, run);
  }
  int result = tool.getResult();
  if (run.cancelled) {
    removeCancelFile(run.cancelledPid);
    Log::get().print(3, "QVLverify cancelled");
    return true;
  }
  if (dataSession && run.errors > 0) throw new Exception("%d verify errors", run.errors);
  if (result != 0) {
    throw new Exception("%s", run.lastError.empty() ? "verify failed" : run.lastError.c_str());
  }
  return false;
}
