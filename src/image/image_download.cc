// SPDX-License-Identifier: GPL-2.0-or-later
#include "image/image_download.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "config/config.h"
#include "core/errno_text.h"
#include "core/exception.h"
#include "image/mkisofs_line.h"
#include "image/sector_stream.h"
#include "log/log.h"
#include "process/poller.h"
#include "process/process.h"
#include "protocol/server.h"

namespace {

// The image pipe is asked for this many bytes, so that the tool rarely
// waits for the connection thread (the pipe keeps its size when refused).
constexpr int kImagePipeBytes = 1024 * 1024;

// A message line of the tool: MKISOFS line, and the progress as a hint.
void reportLine(Server& connection, const char* line) {
  if (connection.getShowMkisofs()) connection.sendLine("MKISOFS", "%s", line);
  MkisofsLine parsed = parseMkisofsLine(line);
  if (parsed.hasPercent) connection.sendLine("HINT", "%s %f", "percentDone", parsed.percent);
}

// Every message line already read; false at the end of the messages.
bool reportBufferedLines(Server& connection, Process& process, int silenceSeconds) {
  do {
    const char* line = process.readLine(silenceSeconds);
    if (line == nullptr) return false;
    reportLine(connection, line);
  } while (process.hasLine());
  return true;
}

// Reads the image from the tool and streams it until its end.
void streamImage(Server& connection, Process& process, SectorStream& stream, int silenceSeconds) {
  int image = process.getStdoutFd();
  bool messagesOpen = true;
  for (;;) {
    struct pollfd fds[2] = {{image, POLLIN, 0}, {process.getStderrFd(), POLLIN, 0}};
    int ready = Poller::get()->poll(fds, messagesOpen ? 2 : 1, silenceSeconds * 1000);
    if (ready == 0) throw new Exception("mkisofs timeout");
    if (ready < 0) throw new Exception("mkisofs: poll %s", errnoText(errno));
    if (messagesOpen && fds[1].revents != 0) {
      messagesOpen = reportBufferedLines(connection, process, silenceSeconds);
    }
    if (fds[0].revents == 0) continue;
    size_t room;
    char* space = stream.space(&room);
    ssize_t n = read(image, space, room);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) throw new Exception("mkisofs: read %s", errnoText(errno));
    if (n == 0) break;
    stream.filled(static_cast<size_t>(n));
  }
  stream.finish();
  // The last messages (the extents written) follow the image.
  while (messagesOpen) messagesOpen = reportBufferedLines(connection, process, silenceSeconds);
}

}  // namespace

void createISOImage(Server& connection, const char* sessionPath, int silenceSeconds) {
  Log::get().write(2, EMPTY.append("Server::createISOImage() ")->append(sessionPath));
  connection.sendLine("HINT", "writer reserved");
  connection.sendLine("HINT", "CD detected");
  connection.sendLine("HINT", "making image");
  Config* config = Config::get();
  int limitMB = config->getActiveInt("transferLimitMB");
  Process process(config->getToolPath("mkisofs").cstr());
  startMkisofs(connection, sessionPath, process, MkisofsTarget::kDownload);
  fcntl(process.getStdoutFd(), F_SETPIPE_SZ, kImagePipeBytes);
  SectorStream stream(connection, limitMB);
  try {
    streamImage(connection, process, stream, silenceSeconds);
  } catch (...) {
    process.terminate();
    throw;
  }
  Log::get().printf3("sectors = %d", stream.sectors());
  Log::get().printf3("image complete");
  // An image cut short by a failing tool is no image.
  if (process.getResult() != 0) throw new Exception("can't make CD-image");
  connection.sendOK("cdrecord success");
}

void createImageJob(Server& connection, const char* sessionPath) {
  createISOImage(connection, sessionPath);
}
