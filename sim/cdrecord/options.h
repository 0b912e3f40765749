// SPDX-License-Identifier: GPL-2.0-or-later
// The command line of cdrecord-dummy: the operations asked for (inquiries,
// tray, blanking, writing) and the tracks with their options, as the real
// recording program takes them. Track options (-data, -audio, -pad,
// padsize=, tsize=, -isosize) apply to the track files that follow them.
#pragma once

#include <string>
#include <vector>

namespace qvl::sim {

struct TrackRequest {
  std::string source;  // file path, "-" for standard input
  bool audio = false;
  bool pad = false;
  long padBlocks = 0;    // padsize=
  long tsizeBytes = -1;  // tsize=, -1 when not given
  bool isosize = false;  // size from the ISO 9660 header of the source
};

struct CdrecordOptions {
  std::string device;  // dev=
  bool version = false, help = false, scanbus = false, prcap = false, inquiry = false;
  bool checkdrive = false;
  bool trace = false;  // -V: trace the SCSI commands
  int verbose = 0;     // -v (more with -vv, -vvv)
  bool atip = false, msinfo = false, toc = false, eject = false, load = false;
  std::string blank;  // blank= mode, empty when not blanking
  std::vector<TrackRequest> tracks;
  bool dao = false, multi = false, dummy = false, overburn = false, burnfree = false;
  bool text = false, useinfo = false, waitInput = false;
  int speed = 0;      // 0 = the drive's highest speed
  int gracetime = 9;  // seconds
};

// Parses argv[1..]; throws SimError with the real tool's wording for a bad
// option ("Bad Option: ...") or a bad value.
CdrecordOptions parseCdrecordOptions(int argc, char** argv);

extern const char kCdrecordUsage[];

}  // namespace qvl::sim
