// SPDX-License-Identifier: GPL-2.0-or-later
#include "cdtools/blank.h"

#include <cstring>

#include "cdtools/cdrecord.h"
#include "cdtools/cdrecord_run.h"
#include "cdtools/tool_runs.h"
#include "core/env.h"
#include "core/exception.h"
#include "log/log.h"
#include "process/cdrecord_commands.h"
#include "protocol/server.h"
#include "writers/writer_state.h"

namespace {

// Blocks per second of a 1x CD.
constexpr int kBlocksPerSecond = 75;
// Seconds of a fast blanking at 1x, the lead-in and lead-out added to
// every blanking, and the guess for a disc of unknown capacity.
constexpr int kFastBlankSeconds = 240;
constexpr int kLeadSeconds = 9;
constexpr int kUnknownBlankSeconds = 4800;

void sendPercent(Server& connection, double percent) {
  connection.sendLine("HINT", "%s %f", "percentDone", percent);
}

// One tick of the estimate while cdrecord is silent. Throws "cdrecord
// timeout" (after ending the tool) when the blanking overran its estimate
// too far.
void estimateProgress(Server& connection, WriterState& w, Cdrecord& tool, const char* mode,
                      time_t start) {
  int estimate = blankEstimateSeconds(mode, w.disc.blocksTotal.load(), w.disc.speed.load());
  long elapsed = static_cast<long>(Env::get()->now() - start);
  if (elapsed > static_cast<long>(estimate) * kBlankOverrunFactor) {
    tool.terminate();
    throw new Exception("cdrecord timeout");
  }
  double percent = blankPercent(elapsed, estimate);
  sendPercent(connection, percent);
  w.percent = static_cast<int>(percent);
}

}  // namespace

int blankEstimateSeconds(const char* mode, int blocksTotal, int speed) {
  if (speed < 1) speed = 1;
  int seconds;
  if (strstr(mode, "fast") != nullptr) {
    seconds = kFastBlankSeconds / speed + kLeadSeconds;
  } else if (blocksTotal > 0) {
    seconds = blocksTotal / kBlocksPerSecond / speed + kLeadSeconds;
  } else {
    seconds = kUnknownBlankSeconds;
  }
  return seconds * 12 / 10;
}

double blankPercent(long elapsedSeconds, int estimateSeconds) {
  if (estimateSeconds < 1) estimateSeconds = 1;
  double percent = static_cast<double>(elapsedSeconds) * 100 / estimateSeconds;
  return percent >= 100 ? 99 : percent;
}

void run_cdrecordBlank(Server& connection, const char* mode) {
  int index = findWriter();
  WriterState& w = writerStates()[index];
  w.fifo = 100;
  w.percent = 0;
  w.state = WriterState::kBlanking;
  Log::get().print(4, "Server::run_cdrecordBlank");
  Cdrecord tool(index, &w.disc);
  String cdrecordArgs;
  CdrecordCommands::blank(tool, mode, runSettings(connection, index, cdrecordArgs));
  tool.setCancel(connection.getRunCancel());
  startTool(connection, tool);
  time_t start = Env::get()->now();
  auto estimate = [&] {
    estimateProgress(connection, w, tool, mode, start);
    return true;
  };
  for (const char* line; (line = readLineTicking(tool, kBlankTickSeconds, estimate)) != nullptr;) {
    sendCdrecordLine(connection, line);
  }
  checkCdrecordResult(tool);
  sendPercent(connection, 100);
  w.percent = 100;
  w.disc.status = 1;
}
