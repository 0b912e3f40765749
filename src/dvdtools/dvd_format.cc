// SPDX-License-Identifier: GPL-2.0-or-later
#include "dvdtools/dvd_format.h"

#include <cstdlib>
#include <cstring>

#include "config/config.h"
#include "core/exception.h"
#include "dvdtools/dvd_tool_run.h"
#include "log/log.h"
#include "process/process.h"
#include "protocol/server.h"

namespace {

// The figure of a progress line "* formatting N%".
bool formattingFigure(const char* line, double* figure) {
  // An array and not a pointer, so sizeof gives the text's length with its closing null; less one,
  // that is the 12 characters compared.
  static constexpr char kPrefix[] = "* formatting";
  if (strncmp(line, kPrefix, sizeof kPrefix - 1) != 0) return false;
  const char* number = line + sizeof kPrefix - 1;
  char* end = nullptr;
  *figure = strtod(number, &end);
  // strtod stops at the percent sign: "* formatting 12.5%" gives 12.5. With no number after the
  // prefix, end stays at number and the line is refused.
  return end != number && *figure >= 0 && *figure <= 100;
}

}  // namespace

void run_DVDplusRW_format(Server& connection, bool force) {
  WriterState& writer = beginWriterStep(WriterState::kWriting);
  String device(writerRawDevice(findWriter()));
  connection.sendLine("HINT", "dvd-format started");
  Log::get().write(3, EMPTY.append("ServerPro::run_DVDplusRW_format"));
  String tool(Config::get()->getToolPath("dvd+rw-format"));
  Process process(tool.cstr());
  if (force) process.addArg("-force");
  process.addArg(EMPTY.append(&device));
  // The cancel handle is given before the start, so it is in place for the whole run.
  process.setCancel(connection.getRunCancel());
  startToolRun(connection, process, nullptr);
  bool timedOut = false;
  while (const char* line = readToolLine(process, kDvdToolSilenceSeconds, &timedOut)) {
    forwardToolLine(connection, line);
    double figure = 0;
    if (formattingFigure(line, &figure)) {
      sendPercentDone(connection, figure);
      // The client gets the fraction, while the writer's state keeps whole percents: 12.5 is
      // stored as 12.
      writer.percent = static_cast<int>(figure);
    }
  }
  if (timedOut) {
    process.terminate();
    throw new Exception("run_DVDplusRW_format timeout");
  }
  // Reached only when the output ended by itself, as the timeout has thrown before.
  int result = process.getResult();
  if (result != 0) Log::get().write(1, EMPTY.append("result of dvd+rw-format = ")->append(result));
}
