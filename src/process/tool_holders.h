// SPDX-License-Identifier: GPL-2.0-or-later
// Finds the processes that hold a writer although this daemon did not
// start them: a recording tool left running by an earlier daemon (one
// that was stopped or killed while the tool wrote) still drives the
// writer, and a job given that writer would fail. A process holds a writer
// when its arguments name it the way the daemon names it to its tools:
// "dev=" and the device address (cdrecord, readcd), the address after
// "--device" or "--source-device" (cdrdao), or the device path, alone or
// followed by "=" (growisofs, the formatting and verifying tools). For a
// virtual writer the process must also use the same drive folder (its
// QVL_VDRIVES, "/var/QVLserver/vdrives" when unset), since the same
// address names another drive in another folder.
//
// Reads the process table under procRoot ("/proc" in the daemon). Any
// thread; no state.
#ifndef QVL_PROCESS_TOOL_HOLDERS_H_
#define QVL_PROCESS_TOOL_HOLDERS_H_

#include <string>

// How the daemon names one writer to its tools.
struct WriterNames {
  std::string address;  // the device address, "0,0,0"
  std::string device;   // the block device path, "/dev/sr0"
  bool virtualDrive = false;
};

// A process found holding a writer.
struct ToolHolder {
  int pid = 0;                       // 0: none
  unsigned long long startTime = 0;  // clock ticks after boot, as /proc tells
  std::string command;               // its arguments joined by blanks, for the log
};

// The first process other than this one and its children whose arguments
// name the writer; pid 0 when there is none.
ToolHolder findToolHolder(const WriterNames& writer, const char* procRoot = "/proc");

// Whether holder is still running (the same pid started at the same time).
bool stillRuns(const ToolHolder& holder, const char* procRoot = "/proc");

// The drive folder of the virtual writers that this daemon's tools use:
// QVL_VDRIVES, "/var/QVLserver/vdrives" when unset.
std::string virtualDrivesDir();

#endif  // QVL_PROCESS_TOOL_HOLDERS_H_
