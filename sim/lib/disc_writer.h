// SPDX-License-Identifier: GPL-2.0-or-later
// DiscWriter puts the bytes of one writing run onto a disc file at their
// addresses, at the drive's simulated speed, and shows the drive's faults at
// the point of the run where they are set: a write error or a hang after a
// percentage of the run's bytes, and the physical end of the medium. The
// data file descriptor is owned (close-on-exec); a dummy run (laser off)
// opens no file and writes nothing but takes the same time. One thread.
#pragma once

#include <string>

#include "lib/faults.h"
#include "lib/pace.h"

namespace qvl::sim {

// Thrown by DiscWriter::write when the run fails like a real drive.
struct WriteFault {
  enum Kind { kWriteError, kEndOfMedium } kind;
  long atByte;  // bytes of the run written before the failure
};

struct WritePlan {
  std::string path;           // data file; empty for a dummy run
  long startByte = 0;         // file offset of the first byte of the run
  long runBytes = 0;          // bytes the whole run will write (for percents)
  long runDoneBefore = 0;     // bytes of the run written before this writer's
  long limitBytes = -1;       // bytes that fit before the end of the medium, -1 none
  double bytesPerSecond = 0;  // simulated writing speed
  Faults faults;
};

class DiscWriter {
 public:
  DiscWriter(const WritePlan& plan, Pace pace);
  ~DiscWriter();
  DiscWriter(const DiscWriter&) = delete;
  DiscWriter& operator=(const DiscWriter&) = delete;

  // Writes `size` bytes after those already written. Throws WriteFault, or
  // SimError when the data file cannot be written; hangs for good (until the
  // process is killed) when the hang fault's point is reached.
  void write(const char* data, long size);
  // Moves the write position forward without writing (holes of the layout).
  void skip(long size) { written_ += size; }
  long written() const { return written_; }

 private:
  void checkFaults(long upTo);

  WritePlan plan_;
  Pace pace_;
  int fd_ = -1;
  long written_ = 0;
};

// Flushes the output and then waits without end, printing nothing: the
// "hang" fault. Only a signal ends the process.
[[noreturn]] void hangForever();

}  // namespace qvl::sim
