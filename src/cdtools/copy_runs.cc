// SPDX-License-Identifier: GPL-2.0-or-later
// The two ways of copying one disc: cdrecord reading the master drive, and
// cdrdao copying on the fly.
#include "cdtools/copy_runs.h"

#include <cstring>
#include <string>

#include "cdtools/cdrdao.h"
#include "cdtools/cdrecord.h"
#include "cdtools/cdrecord_run.h"
#include "cdtools/tool_runs.h"
#include "config/config.h"
#include "core/env.h"
#include "core/exception.h"
#include "log/log.h"
#include "process/cdrecord_commands.h"
#include "protocol/server.h"
#include "writers/writer_state.h"

namespace {

// Runs one copying tool to its end on the calling thread's writer and relays its output to the
// client as it arrives. Both runs reset the writer's progress figures and mark it as writing,
// build the arguments, start the tool and read lines until none is left. Only then is the result
// examined, and a failure leaves as an exception. Neither run takes the writer out of the writing
// state, whether it returns or throws.
bool startsWith(const char* line, const char* prefix) {
  return strncmp(line, prefix, strlen(prefix)) == 0;
}

// Names the tool of the writer's step for its lifetime.
class StepTool {
 public:
  StepTool(WriterState& writer, const char* tool) : writer_(writer) { writer_.stepTool.set(tool); }
  // Clearing the name here also covers the exits by exception, such as a silent tool or a failed
  // copy.
  ~StepTool() { writer_.stepTool.set(""); }
  StepTool(const StepTool&) = delete;
  StepTool& operator=(const StepTool&) = delete;

 private:
  WriterState& writer_;
};

// The text after "ERROR: " of cdrdao's first error line.
void noteError(const char* line, std::string& firstError) {
  static const char kPrefix[] = "ERROR: ";
  // The first error is kept: "ERROR: no disc" stores "no disc", and later errors change nothing. A
  // bare "ERROR: " stores an empty text, so the next error can still fill it.
  if (firstError.empty() && startsWith(line, kPrefix)) firstError = line + strlen(kPrefix);
}

}  // namespace

void run_cdrecordCopy(Server& connection, int masterIndex) {
  int index = findWriter();
  WriterState& w = writerStates()[index];
  w.startTime = Env::get()->now();
  w.fifo = 100;
  w.percent = 0;
  w.state = WriterState::kWriting;
  Log::get().print(4, "Server::run_cdrecordCopy");
  WriterInfo master = Config::get()->getWriters().get(masterIndex);
  Cdrecord tool(index, &w.disc);
  String cdrecordArgs;
  CdrecordCommands::copy(tool, runSettings(connection, index, cdrecordArgs),
                         master.rawDevice.cstr());
  startTool(connection, tool);
  for (const char* line; (line = tool.readLine(kCopySilenceSeconds)) != nullptr;) {
    reportCdrecordLine(connection, w, tool, line, false);
  }
  checkCdrecordResult(tool);
  // Reached only when the result check did not throw, so a failed copy sends no such hint.
  if (w.disc.closed.load()) connection.sendLine("HINT", "CD was closed");
}

void run_cdrdaoCopy(Server& connection, int masterIndex) {
  int index = findWriter();
  WriterState& w = writerStates()[index];
  w.fifo = 100;
  w.percent = 0;
  w.state = WriterState::kWriting;
  StepTool named(w, "cdrdao");
  Log::get().print(4, "Server::run_cdrdaoCopy");
  Config* config = Config::get();
  const BurnOptions& options = connection.getOptions();
  WriterInfo master = config->getWriters().get(masterIndex);
  WriterInfo writer = config->getWriters().get(index);
  Cdrdao tool(&w.disc);
  tool.addArg("copy");
  tool.addArg("-n");
  tool.addArg("--on-the-fly");
  tool.addWords(config->getActiveValue("cdrdaoArgs").cstr());
  // Either the job's option or the configuration's disabled laser is enough to make the copy a
  // simulation.
  if (options.laserOff != 0 || !config->getLaser()) tool.addArg("--simulate");
  tool.addArg("--speed");
  // A speed below 1 means none was chosen: 0 takes defaultSpeed, 8 is passed as "8".
  tool.addArg("%d", options.speed < 1 ? config->getActiveInt("defaultSpeed") : options.speed);
  tool.addArg("-v");
  tool.addArg("2");
  // The master is the source and the calling thread's writer the target; exchanged, the copy would
  // go to the master drive.
  tool.addArg("--source-device");
  tool.addArg(new String(master.device));
  tool.addArg("--device");
  tool.addArg(new String(writer.device));
  startTool(connection, tool);
  std::string firstError;
  for (const char* line; (line = tool.readLine(kCopySilenceSeconds)) != nullptr;) {
    sendCdrecordLine(connection, line);
    // Must come before the test of the line's kind, which skips the rest of the loop for lines
    // without progress.
    noteError(line, firstError);
    if (tool.lineKind() != 1) continue;
    connection.sendLine("HINT", "Track 01: %d of %d", tool.writtenMB(), tool.totalMB());
    w.percent = tool.percent();
    w.fifo = tool.bufferPercent();
  }
  // A copy that cdrdao could not make is no copy: its failure is the job's.
  if (tool.getResult() != 0) {
    // The tool's text goes through "%s" so that a percent sign in it is not read as a format.
    throw new Exception("%s", firstError.empty() ? "cdrdao failed" : firstError.c_str());
  }
}
