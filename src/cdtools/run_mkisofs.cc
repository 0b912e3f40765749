// SPDX-License-Identifier: GPL-2.0-or-later
#include "cdtools/run_mkisofs.h"

#include <climits>
#include <memory>

#include "cdtools/medium_checks.h"
#include "config/config.h"
#include "core/exception.h"
#include "image/mkisofs.h"
#include "image/mkisofs_line.h"
#include "log/log.h"
#include "process/process.h"
#include "protocol/server.h"
#include "writers/writer_state.h"

namespace {

// Saturates where a plain cast would change the value: with a 64-bit long, 3000000000 becomes
// INT_MAX.
int clampToInt(long n) {
  if (n > INT_MAX) return INT_MAX;
  if (n < INT_MIN) return INT_MIN;
  return static_cast<int>(n);
}

// The effects of one line on the writer and the client.
void reportLine(Server& connection, WriterState& writer, const char* line) {
  if (connection.getShowMkisofs()) connection.sendLine("MKISOFS", "%s", line);
  MkisofsLine parsed = parseMkisofsLine(line);
  // A negative figure means the line did not carry it, so the value from an earlier line stays.
  if (parsed.imageSectors >= 0) writer.disc.imageSectors = parsed.imageSectors;
  if (parsed.extentsWritten >= 0) {
    // An extent is 2 KB: 1536 extents give 3072 KB, logged as 3 MB.
    writer.disc.imageKB = clampToInt(2 * parsed.extentsWritten);
    Log::get().printf3("mkisofs extentsWritten = %d MB", writer.disc.imageKB.load() / 1024);
  }
  if (parsed.kbytes >= 0) connection.sendLine("HINT", "KByte %ld", parsed.kbytes);
  if (parsed.hasPercent) {
    // The client gets the figure as parsed; only the writer's copy is clamped and cut to a whole
    // number, so 12.34 is stored as 12.
    connection.sendLine("HINT", "%s %f", "percentDone", parsed.percent);
    // The writer's percent stays within 0 to 100 whatever the line says.
    double p = parsed.percent > 100 ? 100 : parsed.percent >= 0 ? parsed.percent : 0;
    writer.percent = static_cast<int>(p);
  }
}

}  // namespace

void run_mkisofs(Server& connection, const char* sessionPath, int silenceSeconds) {
  // Throws when the thread holds no writer, before any state is touched.
  WriterState& writer = writerStates()[findWriter()];
  writer.percent = 0;
  writer.state = WriterState::kCreatingImage;
  Log::get().write(2, EMPTY.append("Server::run_mkisofs ")->append(sessionPath));
  Config* config = Config::get();
  Process process(config->getToolPath("mkisofs").cstr());
  if (config->getImageOnTheFly()) process.addArg("-print-size");
  process.setCancel(connection.getRunCancel());
  // Has to precede startMkisofs: a second session's -C argument is made from these figures.
  readMultiSessionFigures(connection);
  startMkisofs(connection, sessionPath, process, MkisofsTarget::kWriter);
  while (const char* line = process.readLine(silenceSeconds)) reportLine(connection, writer, line);
  // Reached only once the output has ended, as a timeout leaves through the loop. The writer's
  // state stays kCreatingImage either way.
  if (process.getResult() != 0) throw new Exception("can't make CD-image");
}
