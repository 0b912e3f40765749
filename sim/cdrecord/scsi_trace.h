// The SCSI command trace that cdrecord-dummy prints with -V and for failing
// commands: the command block, the sense data and the "cmd finished" line,
// in the form the daemon's output parser reads (operation code from "CDB:",
// "Sense Key:", "Sense Code: .. Qual .. (text)"). Output only.
#pragma once

#include <string>
#include <vector>

namespace qvl::sim {

struct Sense {
  int key = 0, code = 0, qualifier = 0;
  const char* text = "";
};

// Sense data of the drive states and failures the tools report.
extern const Sense kNoMediumTrayClosed, kNoMediumTrayOpen, kBecomingReady, kWriteError,
    kLbaOutOfRange, kIllegalModeForTrack, kIncompatibleDvdPlus;

// Prints the trace of one command `name` with command block `cdb`; with
// `sense` the command fails with that sense data.
void traceCommand(const char* name, const std::vector<int>& cdb, const Sense* sense);

}  // namespace qvl::sim
