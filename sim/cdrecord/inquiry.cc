// The inquiry operations of cdrecord-dummy: bus scan, capabilities, inquiry
// with the traced TEST UNIT READY, ATIP, multi-session figures, table of
// contents, and the tray.

#include <algorithm>
#include <cstdio>

#include "cdrecord/operations.h"
#include "cdrecord/scsi_trace.h"
#include "lib/device_address.h"
#include "lib/say.h"
#include "lib/sim_error.h"

namespace qvl::sim {
namespace {

std::string msf(long lba) {
  long frames = lba + 150;
  char text[64];
  std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld", frames / 4500, frames / 75 % 60,
                frames % 75);
  return text;
}

}  // namespace

int runScanbus(const DriveSet& set) {
  int drives = set.count();
  say("scsibus0:\n");
  for (int target = 0; target < std::max(8, drives); ++target) {
    int drive = target + 1;
    if (drive > drives) {
      say("\t0,%d,0\t%3d) *\n", target, target);
      continue;
    }
    LockedDrive locked(set, drive);
    const DriveRecord& record = locked.record();
    say("\t0,%d,0\t%3d) '%s' '%s' '%s' Removable CD-ROM\n", target, target,
        padded(record.vendor, 8).c_str(), padded(record.model, 16).c_str(),
        padded(record.revision, 4).c_str());
  }
  return 0;
}

int runPrcap(CdrecordContext& context) {
  LockedDrive locked(context.set, context.drive);
  const DriveRecord& record = locked.record();
  printDeviceInfo(context.drive, record);
  bool dvd = record.dvdWriter;
  say("\nDrive capabilities, per MMC-3 page 2A:\n\n");
  say("  Does read CD-R media\n  Does write CD-R media\n");
  say("  Does read CD-RW media\n  Does write CD-RW media\n");
  say("  Does%s read DVD-ROM media\n", dvd ? "" : " not");
  say("  Does%s read DVD-R media\n  Does%s write DVD-R media\n", dvd ? "" : " not",
      dvd ? "" : " not");
  say("  Does not read DVD-RAM media\n  Does not write DVD-RAM media\n");
  if (dvd) say("  Does read DVD+R media\n  Does write DVD+R media\n  Does write DVD+RW media\n");
  say("  Does support test writing\n\n");
  say("  Does read Mode 2 Form 1 blocks\n  Does read Mode 2 Form 2 blocks\n");
  say("  Does read digital audio blocks\n  Does support Buffer-Underrun-Free recording\n");
  say("  Does support ejection of CD via START/STOP command\n");
  say("  Loading mechanism type: tray\n\n");
  say("  Maximum read  speed: %5d kB/s (CD %3dx, DVD %2dx)\n", 40 * 176, 40, dvd ? 16 : 0);
  say("  Maximum write speed: %5d kB/s (CD %3dx, DVD %2dx)\n", record.cdSpeed * 176, record.cdSpeed,
      dvd ? record.dvdSpeed : 0);
  say("  Buffer size in KB: 2048\n");
  return 0;
}

int runInquiry(CdrecordContext& context) {
  LockedDrive locked(context.set, context.drive);
  runAutoloader(locked);
  DriveRecord& record = locked.record();
  bool trace = context.options.trace;
  if (trace) traceCommand("inquiry", {0x12, 0, 0, 0, 0x60, 0}, nullptr);
  printDeviceInfo(context.drive, record);
  if (trace) {
    Readiness state = readiness(record, true);
    const Sense* sense = state == Readiness::NoMediumTrayClosed ? &kNoMediumTrayClosed
                         : state == Readiness::NoMediumTrayOpen ? &kNoMediumTrayOpen
                         : state == Readiness::BecomingReady    ? &kBecomingReady
                                                                : nullptr;
    traceCommand("test unit ready", {0, 0, 0, 0, 0, 0}, sense);
    traceCommand("mode sense g1", {0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 0x30, 0}, nullptr);
    // Byte 2 of the mode data header is the medium type: 0x70 tells a closed
    // door without a disc, 0x71 an open door.
    int medium = record.trayOpen                            ? 0x71
                 : (!record.disc || record.faults.noMedium) ? 0x70
                 : record.disc->info().dvd                  ? 0x40
                                                            : 0x02;
    say("Mode Sense Data 00 2E %02X 00 00 00 00 00\n", medium);
    locked.save();
  }
  return 0;
}

int runAtip(CdrecordContext& context) {
  LockedDrive locked(context.set, context.drive);
  printDeviceInfo(context.drive, locked.record());
  prepareMedium(locked);
  locked.save();
  const Disc& disc = *locked.record().disc;
  say("Current Secsize: 2048\n");
  printAtipBlock(disc);
  long current = disc.freeBlocks();
  say("Blocks total: %ld Blocks current: %ld Blocks remaining: %ld\n", disc.capacity(), current,
      current);
  return 0;
}

int runMsinfo(CdrecordContext& context) {
  LockedDrive locked(context.set, context.drive);
  prepareMedium(locked);
  locked.save();
  const Disc& disc = *locked.record().disc;
  if (disc.blank()) return 0;
  if (disc.closed()) throw SimError("Cannot read first writable address.");
  say("%ld,%ld\n", disc.lastSessionStart(), disc.nextWritable());
  return 0;
}

int runToc(CdrecordContext& context) {
  LockedDrive locked(context.set, context.drive);
  const DriveRecord& record = locked.record();
  printDeviceInfo(context.drive, record);
  printDriverInfo(record);
  prepareMedium(locked);
  locked.save();
  const Disc& disc = *record.disc;
  if (disc.blank()) {
    sayError("cdrecord-dummy: Cannot read TOC header\n");
    throw SimError("No disk / Wrong disk!");
  }
  const std::vector<Track>& tracks = disc.tracks();
  say("first: 1 last %d\n", tracks.back().number);
  for (const Track& track : tracks) {
    say("track: %3d lba: %9ld (%9ld) %s adr: 1 control: %d mode: %d\n", track.number, track.start,
        track.start * 4, msf(track.start).c_str(), track.audio ? 0 : 4, track.audio ? -1 : 1);
  }
  long leadOut = disc.leadOut();
  say("track:lout lba: %9ld (%9ld) %s adr: 1 control: %d mode: -1\n", leadOut, leadOut * 4,
      msf(leadOut).c_str(), tracks.back().audio ? 0 : 4);
  return 0;
}

int runEject(CdrecordContext& context) {
  LockedDrive locked(context.set, context.drive);
  if (busy(locked.record())) throw SimError("Device or resource busy. Cannot eject.");
  openTray(locked);
  locked.save();
  return 0;
}

int runLoad(CdrecordContext& context) {
  LockedDrive locked(context.set, context.drive);
  if (busy(locked.record())) throw SimError("Device or resource busy. Cannot load media.");
  bool closed = closeTray(locked);
  locked.save();
  if (!closed) throw SimError("Cannot load media with this drive!");
  return 0;
}

}  // namespace qvl::sim
