// SPDX-License-Identifier: GPL-2.0-or-later
// What every operation of cdrecord-dummy works with: the drive set, the drive
// named by dev= and the command line; plus the shared pieces of its output
// (the device and driver lines printed before most operations) and the
// preparation of the medium (closing the tray, waiting until ready).
#pragma once

#include <string>

#include "cdrecord/options.h"
#include "cdrecord/scsi_trace.h"
#include "lib/drive_ops.h"
#include "lib/drive_set.h"
#include "lib/pace.h"

namespace qvl::sim {

// Exit status of every failure, as the real tool's -1.
constexpr int kCdrecordFailure = 255;

struct CdrecordContext {
  DriveSet set;
  int drive = 0;
  CdrecordOptions options;
  bool verbose() const { return options.verbose > 0; }
  ScsiTrace scsi() const { return {drive - 1, options.trace}; }
};

// The device lines of a drive: with -v "scsidev:" and "scsibus:" on
// standard error, then the inquiry data ("Device type" ... "Device seems to
// be:") on standard output.
void printDeviceInfo(const CdrecordContext& context, const DriveRecord& record);
// Driver, driver flags and supported modes lines; the driver follows the
// medium in the drive (the DVD driver for a DVD, the CD driver otherwise).
void printDriverInfo(const DriveRecord& record);
// The ATIP lines of a CD (manufacturer index, erasable, lead-in and
// lead-out); a DVD has none: with -v the real tool only points to the DVD
// media information tool.
void printAtipBlock(const Disc& disc, bool verbose);
// Inquiry field `text` blank-padded (or cut) to `width` characters.
std::string padded(const std::string& text, size_t width);
// The "Last chance to quit" count-down of the grace time.
void graceCountdown(int seconds, bool dummy, const Pace& pace);

// Closes the tray and waits until the unit is ready, like the real tool does
// before any operation on the medium. Returns the seconds spent becoming
// ready (the caller sleeps them after releasing the lock). Throws SimError
// "No disk / Wrong disk!" when no usable disc is in.
int prepareMedium(LockedDrive& drive);

// Speed actually used: the requested one, capped by drive and medium.
int effectiveSpeed(const DriveRecord& record, int requested);

}  // namespace qvl::sim
