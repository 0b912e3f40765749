// SPDX-License-Identifier: GPL-2.0-or-later
// The SCSI command trace that cdrecord-dummy prints, in the form of the
// real tool's SCSI library on standard error: with -V the head of every
// command ("Executing ..." and the command block) and "cmd finished"; for
// a failing command the error block (errno line, command block, status,
// sense bytes, "Sense Key:", "Sense Code: .. Qual .. (text)", sense
// flags) unless the command was sent silently. Output only.
#pragma once

#include <string>
#include <vector>

namespace qvl::sim {

struct Sense {
  int key = 0, code = 0, qualifier = 0;
  const char* text = "";
};

// Sense data of the drive states and failures the tools report, with the
// texts of the real SCSI library's table.
extern const Sense kNoMediumTrayClosed, kNoMediumTrayOpen, kBecomingReady, kWriteError,
    kLbaOutOfRange, kIllegalModeForTrack, kIncompatibleFormat, kInvalidFieldInCdb,
    kCommandSequenceError;

struct ScsiTrace {
  int target = 0;        // the drive's target number on bus 0
  bool verbose = false;  // -V

  // Prints the trace of one command `name` with command block `cdb`; with
  // `sense` the command fails with that sense data. A silent command shows
  // its failure only with -V.
  void command(const char* name, const std::vector<int>& cdb, const Sense* sense,
               bool silent = false) const;
};

// The bytes as the real library prints them: each as " %02X".
std::string hexBytes(const std::vector<int>& bytes);

}  // namespace qvl::sim
