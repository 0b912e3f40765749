// SPDX-License-Identifier: GPL-2.0-or-later
#include "dvdtools/dvd_media_info.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "config/config.h"
#include "dvdtools/dvd_tool_run.h"
#include "log/log.h"
#include "process/process.h"
#include "protocol/server.h"
#include "writers/writer_state.h"

namespace {

// The profile texts in the order they are tested: "DVD-RW" before "DVD-R",
// which it contains. With cdMedia also the CD profiles of the virtual
// drives' stand-in.
const char* mountedMedium(const char* line, bool cdMedia) {
  // The Blu-ray profiles: BD-RE, and BD-R in sequential recording (41h,
  // "BD-R SRM", also with "+POW"). A BD-R in random recording (42h) has no
  // sessions to append to and is not written here as a BD-R: it keeps a
  // type of its own, so that the medium check names it for what it is.
  if (strstr(line, "BD-RE") != nullptr) return "BD-RE";
  if (strstr(line, "BD-R RRM") != nullptr) return "BD-R RRM";
  if (strstr(line, "BD-R") != nullptr) return "BD-R";
  if (strstr(line, "1Ah, DVD+RW") != nullptr) return "DVD+RW";
  if (strstr(line, "1Bh, DVD+R") != nullptr) return "DVD+R";
  if (strstr(line, "DVD-RW") != nullptr) return "DVD-RW";
  if (strstr(line, "DVD-R") != nullptr) return "DVD-R";
  if (cdMedia && strstr(line, "0Ah, CD-RW") != nullptr) return "CD-RW";
  if (cdMedia && strstr(line, "09h, CD-R") != nullptr) return "CD-R";
  return nullptr;
}

}  // namespace

void applyMediaInfoLine(const char* line, DiscInfo& disc, bool cdMedia) {
  if (strstr(line, "Mounted Media:") != nullptr) {
    const char* medium = mountedMedium(line, cdMedia);
    if (medium != nullptr) disc.mediumType.set(medium);
  } else if (strncmp(line, " Media ID:", 10) == 0) {
    disc.maker.set(makerText(line + 10).c_str());
  } else if (strstr(line, "Disc status:") != nullptr) {
    disc.status = strstr(line, "blank") != nullptr ? 1 : 0;
  } else if (disc.mediumType.startsWith("BD-") && strstr(line, "formatted:") != nullptr) {
    // The first of the format capacities, the disc's own: the capacity of
    // a Blu-ray disc of one or two layers, with its spare area taken off.
    int blocks = 0;
    if (sscanf(strchr(line, ':') + 1, " %d*2048", &blocks) == 1 && blocks > 0) {
      disc.blocksTotal = blocks;
    }
  }
}

namespace {

// One run of the tool on the writer's block device, each output line given
// to take.
template <typename Take>
void runMediaInfo(Server& connection, int index, Take take) {
  Log::get().write(3, EMPTY.append("ServerPro::run_DVDplusRW_mediainfo"));
  String tool(Config::get()->getToolPath("dvd+rw-mediainfo"));
  Process process(tool.cstr());
  String device(writerRawDevice(index));
  process.addArg(EMPTY.append(&device));
  startToolRun(connection, process, nullptr);
  while (const char* line = process.readLine(kDvdToolSilenceSeconds)) take(line);
  int result = process.getResult();
  if (result != 0) {
    Log::get().write(1, EMPTY.append("result of dvd+rw-mediainfo = ")->append(result));
  }
}

}  // namespace

void run_DVDplusRW_mediainfo(Server& connection) {
  int index = findWriter();
  DiscInfo& disc = writerStates()[index].disc;
  // In simulation the stand-in tells CD media too, and the type follows
  // the disc: a CD-RW is taken as one, not left at the reset "CD-R", which
  // no CD-RW job would accept.
  bool cdMedia = Config::get()->getActiveBoolean("simulation");
  runMediaInfo(connection, index,
               [&](const char* line) { applyMediaInfoLine(line, disc, cdMedia); });
}

void readFormattedCapacity(Server& connection) {
  int index = findWriter();
  DiscInfo& disc = writerStates()[index].disc;
  // The lines read into a copy, of which only the capacity is kept.
  DiscInfo read;
  std::unique_ptr<String> type(disc.mediumType.get());
  read.mediumType.set(type->cstr());
  runMediaInfo(connection, index, [&](const char* line) {
    if (strstr(line, "Mounted Media:") == nullptr) applyMediaInfoLine(line, read);
  });
  if (read.blocksTotal > 0) disc.blocksTotal = read.blocksTotal.load();
}

void readDVDMediumType(Server& connection) { run_DVDplusRW_mediainfo(connection); }
