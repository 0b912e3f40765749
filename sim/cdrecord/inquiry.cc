// SPDX-License-Identifier: GPL-2.0-or-later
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
  printDeviceInfo(context, record);
  bool dvd = record.dvdWriter;
  // The capabilities page has no word of DVD+R or DVD+RW media.
  say("\nDrive capabilities, per MMC-3 page 2A:\n\n");
  say("  Does read CD-R media\n  Does write CD-R media\n");
  say("  Does read CD-RW media\n  Does write CD-RW media\n");
  say("  Does%s read DVD-ROM media\n", dvd ? "" : " not");
  say("  Does%s read DVD-R media\n  Does%s write DVD-R media\n", dvd ? "" : " not",
      dvd ? "" : " not");
  say("  Does not read DVD-RAM media\n  Does not write DVD-RAM media\n");
  say("  Does support test writing\n\n");
  say("  Does read Mode 2 Form 1 blocks\n  Does read Mode 2 Form 2 blocks\n");
  say("  Does read digital audio blocks\n  Does support Buffer-Underrun-Free recording\n");
  say("\n  Loading mechanism type: tray\n");
  say("  Does support ejection of CD via START/STOP command\n\n");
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
  ScsiTrace scsi = context.scsi();
  if (scsi.verbose) {
    // The real tool eats a unit attention first, then asks the inquiry data
    // and the capabilities page; the trace shows every command.
    Readiness state = readiness(record, true);
    const Sense* sense = state == Readiness::NoMediumTrayClosed ? &kNoMediumTrayClosed
                         : state == Readiness::NoMediumTrayOpen ? &kNoMediumTrayOpen
                         : state == Readiness::BecomingReady    ? &kBecomingReady
                                                                : nullptr;
    scsi.command("test unit ready", {0, 0, 0, 0, 0, 0}, sense, true);
    scsi.command("inquiry", {0x12, 0, 0, 0, 0x24, 0}, nullptr);
    scsi.command("mode sense g1", {0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 0x30, 0}, nullptr);
    // Byte 2 of the mode data header is the medium type: 0x70 tells a closed
    // door without a disc, 0x71 an open door.
    int medium = record.trayOpen                            ? 0x71
                 : (!record.disc || record.faults.noMedium) ? 0x70
                 : record.disc->info().dvd                  ? 0x40
                                                            : 0x02;
    sayError("Mode Sense Data%s\n", hexBytes({0x00, 0x2E, medium, 0, 0, 0, 0, 0}).c_str());
    locked.save();
  }
  printDeviceInfo(context, record);
  return 0;
}

// The profile names of the real tool's table.
const char* profileName(int profile) {
  switch (profile) {
    case 0x08:
      return "CD-ROM";
    case 0x09:
      return "CD-R";
    case 0x0A:
      return "CD-RW";
    case 0x10:
      return "DVD-ROM";
    case 0x11:
      return "DVD-R sequential recording";
    case 0x13:
      return "DVD-RW restricted overwrite";
    case 0x14:
      return "DVD-RW sequential recording";
    case 0x1A:
      return "DVD+RW";
    case 0x1B:
      return "DVD+R";
    case 0x40:
      return "BD-ROM";
    case 0x41:
      return "BD-R sequential recording";
    case 0x42:
      return "BD-R random recording";
    case 0x43:
      return "BD-RE";
    default:
      return "Reserved/Unknown";
  }
}

int runCheckdrive(CdrecordContext& context) {
  LockedDrive locked(context.set, context.drive);
  runAutoloader(locked);
  DriveRecord& record = locked.record();
  printDeviceInfo(context, record);
  // With no medium to tell, the real tool loads the tray and asks again.
  if (record.currentProfile() == 0 && record.trayOpen) closeTray(locked);
  locked.save();
  int current = record.currentProfile();
  if (context.verbose()) {
    say("Current: 0x%04X (%s)\n", current, profileName(current));
    for (int profile : record.profiles()) {
      say("Profile: 0x%04X (%s) %s\n", profile, profileName(profile),
          profile == current ? "(current)" : "");
    }
  }
  if (current >= 0x40) {
    // Its drivers know CDs and DVDs only: a Blu-ray disc gets the reader's.
    throw SimError(
        "Sorry, no CD/DVD-Recorder or unsupported CD/DVD-Recorder found on this target.");
  }
  if (context.verbose()) printDriverInfo(record);
  return 0;
}

int runAtip(CdrecordContext& context) {
  LockedDrive locked(context.set, context.drive);
  printDeviceInfo(context, locked.record());
  prepareMedium(locked);
  printDriverInfo(locked.record());
  locked.save();
  const Disc& disc = *locked.record().disc;
  if (context.verbose()) say("Current Secsize: 2048\n");
  // No capacity line: the real tool prints it only when it checks the size
  // of tracks to write.
  printAtipBlock(disc, context.verbose());
  return 0;
}

// The failing READ TRACK INFORMATION of a closed disc and what the real
// tool says of it (standard error).
void reportNoNextWritable(const CdrecordContext& context, bool silent) {
  context.scsi().command("read track info", {0x52, 0x01, 0, 0, 0, 0xFF, 0, 0, 0x1C, 0},
                         &kInvalidFieldInCdb, silent);
  sayProgramError("Cannot get next writable address for 'invisible' track.\n");
  sayProgramError("This means that we are checking recorded media.\n");
  sayProgramError("This media cannot be written in streaming mode anymore.\n");
  sayProgramError(
      "If you like to write to 'preformatted' RW media, try to blank the media first.\n");
}

int runMsinfo(CdrecordContext& context) {
  LockedDrive locked(context.set, context.drive);
  prepareMedium(locked);
  locked.save();
  const Disc& disc = *locked.record().disc;
  if (disc.blank()) return 0;
  if (disc.closed()) {
    // The real tool ends with status 0 here.
    reportNoNextWritable(context, false);
    sayProgramError("Cannot read first writable address\n");
    return 0;
  }
  say("%ld,%ld\n", disc.lastSessionStart(), disc.nextWritable());
  return 0;
}

int runToc(CdrecordContext& context) {
  LockedDrive locked(context.set, context.drive);
  const DriveRecord& record = locked.record();
  printDeviceInfo(context, record);
  prepareMedium(locked);
  printDriverInfo(record);
  locked.save();
  const Disc& disc = *record.disc;
  if (disc.blank()) {
    sayProgramError("Cannot read TOC header\n");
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
