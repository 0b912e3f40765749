// SPDX-License-Identifier: GPL-2.0-or-later
// Readers of the files written onto discs: the header of a WAV audio track
// and the volume size in the primary volume descriptor of an ISO 9660 file
// system (for "-isosize"). Pure functions over open files; SimError on
// unreadable input.
#pragma once

#include <string>

namespace qvl::sim {

struct WavTrack {
  long dataOffset = 0;  // first byte of the samples
  long dataBytes = 0;
};

// Parses a RIFF/WAVE file of 44.1 kHz, 16-bit stereo samples; SimError with
// `"Inappropriate audio coding in '<path>'."` for any other.
WavTrack readWavHeader(const std::string& path);

// Volume space size in 2048-byte blocks of the ISO 9660 file system whose
// session starts at `startBlock` of `path`; 0 when there is none.
long isoVolumeBlocks(const std::string& path, long startBlock);

}  // namespace qvl::sim
