// SPDX-License-Identifier: GPL-2.0-or-later
#include "dvdtools/dvd_writer.h"

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "cdtools/medium_checks.h"
#include "config/config.h"
#include "core/exception.h"
#include "core/path_text.h"
#include "dvdtools/dvd_format.h"
#include "dvdtools/dvd_media_info.h"
#include "dvdtools/dvd_tool_run.h"
#include "dvdtools/growisofs_commands.h"
#include "dvdtools/growisofs_output.h"
#include "image/mkisofs.h"
#include "image/session_tracks.h"
#include "log/log.h"
#include "process/process.h"
#include "protocol/server.h"
#include "store/session.h"

namespace {

bool isDirectory(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// A DVD-video tree: the directory holds VIDEO_TS (in either letter case).
bool holdsVideoTs(const char* directory) {
  for (const char* name : {"VIDEO_TS", "video_ts"}) {
    std::unique_ptr<String> path(joinPath(directory, name));
    if (isDirectory(path->cstr())) return true;
  }
  return false;
}

// What the run of item (a directory, or an image file) is told.
GrowisofsSettings settingsFor(const BurnOptions& options, const DiscInfo& disc, const char* device,
                              const char* item, bool image) {
  Config* config = Config::get();
  GrowisofsSettings settings;
  settings.device = device;
  settings.imageFile = image ? item : nullptr;
  // Writing over a file system already on the disc is meant when the job
  // blanks or formats it, or writes an image file (which starts the disc
  // anew); the tool refuses it otherwise, which keeps a disc that the
  // medium check took for empty from being overwritten.
  settings.forceTty = options.blankTOC != 0 || options.format != 0 || image;
  settings.newDisc = settings.forceTty || disc.status == 1;
  settings.dryRun = options.laserOff != 0 || !config->getLaser();
  settings.overburn = config->getActiveBoolean("overburnSupport");
  settings.speed = options.speed;
  settings.dvdVideo = !image && options.DVDVideo != 0 && holdsVideoTs(item);
  // A BD-R is written in sequential recording: no pre-format with a spare
  // area, so that it keeps its whole capacity and takes further sessions.
  settings.noSpare = disc.mediumType.equals("BD-R");
  return settings;
}

// Reads the run's output to its end. A silence ends the tool: before the
// lead-out it fails the run, in the lead-out the output counts as ended
// (the return value is then true).
bool readOutput(Server& connection, Process& process, GrowisofsOutput& output) {
  bool timedOut = false;
  for (;;) {
    int silence = output.inLeadOut() ? kLeadOutSilenceSeconds : kGrowisofsSilenceSeconds;
    const char* line = readToolLine(process, silence, &timedOut);
    if (line == nullptr) break;
    forwardToolLine(connection, line);
    output.take(line);
  }
  if (timedOut) {
    process.terminate();
    if (!output.inLeadOut()) throw new Exception("growisofs timeout");
  }
  return timedOut;
}

// HINT "capacity" with the disc's figures in kilobytes, and their log line.
void sendCapacity(Server& connection, const DiscInfo& disc) {
  connection.sendLine("HINT", "capacity %d %d %d", 2 * disc.blocksTotal, 2 * disc.blocksCurrent,
                      2 * disc.blocksRemaining);
  Log::get().write(4, EMPTY.append("blocks0 = ")
                          ->append(disc.blocksTotal)
                          ->append(", blocks1 = ")
                          ->append(disc.blocksCurrent)
                          ->append(", blocks2 = ")
                          ->append(disc.blocksRemaining));
}

}  // namespace

void growisofs(Server& connection, const SessionTracks& tracks) {
  WriterState& writer = beginWriterStep(WriterState::kWriting);
  DiscInfo& disc = writer.disc;
  // A Blu-ray disc's capacity, when the media information told it.
  int blocks = dvdToolBlocks(disc);
  disc.blocksTotal = blocks;
  disc.blocksCurrent = blocks;
  String device(writerRawDevice(findWriter()));
  connection.sendLine("HINT", "growisofs started");
  Log::get().write(3, EMPTY.append("ServerPro::growisofs ")->append(tracks.path.c_str()));
  if (tracks.items.empty()) throw new Exception("empty session");
  const char* item = tracks.items.front().c_str();
  bool image = tracks.kind() != SessionTracks::Kind::kData;

  Config* config = Config::get();
  String tool(config->getToolPath("growisofs"));
  Process process(tool.cstr());
  GrowisofsCommands::write(process,
                           settingsFor(connection.getOptions(), disc, device.cstr(), item, image));
  String mkisofs(config->getToolPath("mkisofs"));
  process.setEnv("MKISOFS", mkisofs.cstr());
  process.setCancel(connection.getRunCancel());
  if (image) {
    startToolRun(connection, process, nullptr);
  } else {
    readMultiSessionFigures(connection);
    startMkisofs(connection, tracks.path.c_str(), process);
  }

  GrowisofsOutput output(connection, writer, device.cstr());
  bool endedInLeadOut = readOutput(connection, process, output);
  sendCapacity(connection, disc);
  checkGrowisofsResult(process.getResult(), output.errorText(), endedInLeadOut);
}

void writeDVD(Server& connection) {
  const Session* session = connection.getSession();
  if (session == nullptr) throw new Exception("empty session");
  SessionTracks tracks;
  tracks.path = session->getPath();
  tracks.items = session->items();
  writeDVD(connection, tracks);
}

void writeDVD(Server& connection, const SessionTracks& tracks) {
  DiscInfo& disc = writerStates()[findWriter()].disc;
  bool formatted = true;
  if (connection.getOptions().format != 0) {
    run_DVDplusRW_format(connection, true);
  } else if (disc.status == 1 &&
             (disc.mediumType.equals("DVD+RW") || disc.mediumType.equals("DVD-RW") ||
              disc.mediumType.equals("BD-RE"))) {
    run_DVDplusRW_format(connection, false);
  } else {
    formatted = false;
  }
  // A format of a Blu-ray disc sets a spare area aside: the capacity
  // written against is the formatted one.
  if (formatted && disc.mediumType.startsWith("BD-")) readFormattedCapacity(connection);
  for (int attempt = 1;; attempt++) {
    try {
      growisofs(connection, tracks);
      return;
    } catch (Exception* e) {
      if (attempt >= kOpenAttempts || !e->message.startsWith("unable to open")) throw;
      Log::get().write(2, EMPTY.append("ServerPro::writeDVD ")->append(e->getMessage()));
      delete e;
    }
  }
}
