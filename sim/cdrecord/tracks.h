// SPDX-License-Identifier: GPL-2.0-or-later
// The tracks of one cdrecord-dummy writing run, made ready before the drive
// is touched: their sources opened (files, standard input, the disc of a
// source drive for -isosize), their sizes known (WAV headers, tsize=, ISO
// 9660 volume size) and their lengths in blocks with padding. TrackReader
// reads one track's bytes from its source and owns the descriptor.
#pragma once

#include <string>
#include <vector>

#include "cdrecord/options.h"
#include "lib/drive_set.h"

namespace qvl::sim {

struct PreparedTrack {
  TrackRequest request;
  std::string path;        // file to read, empty for standard input
  long dataOffset = 0;     // first byte of the track's data in the file
  long dataBytes = -1;     // bytes of data, -1 when unknown (standard input)
  long blockBytes = 2048;  // 2352 for audio
  long padBlocks = 0;      // zero blocks after the data
  long blocks() const;     // -1 when unknown
  long bytes() const { return blocks() < 0 ? -1 : blocks() * blockBytes; }
};

// Throws SimError with the real tool's wording (cannot open, bad audio size,
// inappropriate audio coding, no iso9660 size).
std::vector<PreparedTrack> prepareTracks(const CdrecordOptions& options, const DriveSet& set);

class TrackReader {
 public:
  explicit TrackReader(const PreparedTrack& track);
  ~TrackReader();
  TrackReader(const TrackReader&) = delete;
  TrackReader& operator=(const TrackReader&) = delete;
  // Reads up to `size` bytes of the track's data; 0 at its end.
  long read(char* buffer, long size);

 private:
  int fd_;
  bool ownsFd_;
  long left_;  // bytes of data still to read, -1 unknown
};

}  // namespace qvl::sim
