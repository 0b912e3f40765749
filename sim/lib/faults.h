// SPDX-License-Identifier: GPL-2.0-or-later
// Faults a virtual drive can be told to show, like a failing real drive:
// a write error after some percent of the data, no medium although a disc is
// in, a tray that does not close, "becoming ready" for some inquiries, a hang
// without output, and blank discs too small for the data. Value type, kept
// in the drive file (DriveRecord); set with "qvl-vdrive fault".
#pragma once

#include <string>

namespace qvl::sim {

struct Faults {
  int writeErrorPercent = -1;  // -1 off
  int hangPercent = -1;        // -1 off; 0 hangs before any output
  bool noMedium = false;
  bool trayStuck = false;
  int becomingReady = 0;     // inquiries answered "becoming ready" after each load
  long smallDiscBlocks = 0;  // capacity of newly inserted blanks, 0 off

  // Sets the fault named `kind` ("write-error", "hang", "no-medium",
  // "tray-stuck", "becoming-ready", "small-disc") from `value`, or clears it
  // for "off"; kind "off" clears all. Returns false for an unknown kind or a
  // value that does not fit it.
  bool set(const std::string& kind, const std::string& value);
  std::string describe() const;  // "write-error=50 hang=0 ..." or "none"
  bool any() const;
};

}  // namespace qvl::sim
