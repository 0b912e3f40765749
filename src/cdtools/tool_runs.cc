// SPDX-License-Identifier: GPL-2.0-or-later
#include "cdtools/tool_runs.h"

#include <cstring>
#include <memory>

#include "cdtools/cdrecord.h"
#include "config/config.h"
#include "core/exception.h"
#include "process/process.h"
#include "protocol/server.h"
#include "writers/writer_state.h"

void startTool(Server& connection, Process& tool) {
  std::unique_ptr<String> name(connection.toolLogFileName());
  tool.setLogFile(name->cstr());
  tool.logArgs();
  tool.start(nullptr, false);
}

int readingSpeed(int writerIndex) {
  WriterInfo writer = Config::get()->getWriters().get(writerIndex);
  // A configKey of "device.QVLVCD-RW" gives the item "device.QVLVCD-RW.CD".
  std::unique_ptr<String> item(EMPTY.append(&writer.configKey)->append(".CD"));
  return Config::get()->getActiveInt(item->cstr());
}

void sendCdrecordLine(Server& connection, const char* line) {
  if (connection.getShowCdrecord()) connection.sendLine("CDRECORD", "%s", line);
}

// The message text is the only mark of a timeout, so rewording it would make readLineTicking
// rethrow each tick as a failure.
bool isReadTimeout(const Exception* e) { return strcmp(e->getMessage(), "timeout") == 0; }

const char* readLineTicking(Process& tool, int tickSeconds,
                            const std::function<bool()>& onSilence) {
  for (;;) {
    try {
      return tool.readLine(tickSeconds);
    } catch (Exception* e) {
      if (!isReadTimeout(e)) throw;
      // Exceptions are thrown as pointers, so whoever swallows one must delete it.
      delete e;
    }
    // Stays outside the try: a "timeout" thrown by onSilence itself must reach the caller, not
    // count as another tick.
    if (!onSilence()) return nullptr;
  }
}

void checkCdrecordResult(Cdrecord& tool) {
  if (tool.getResult() == 0) return;
  // Passed through "%s" because a percent sign in the tool's text must not act as a format.
  throw new Exception("%s", tool.failureText());
}
