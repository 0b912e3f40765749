// SPDX-License-Identifier: GPL-2.0-or-later
// Reading the ISO 9660 primary volume descriptor of a session directly: the
// two figures the verify programs need without a directory tree (the
// session's size and the preparer text) and the search for the last session
// of a disc held in a plain file. Free functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qvl::tools {

class DataFile;

struct PrimaryVolume {
  uint32_t volume_blocks = 0;  // volume space size: the session's end, in sectors from 0
  std::string preparer;        // preparer field, blanks trimmed at both ends
};

// The primary volume descriptor of the session starting at `session_start`
// (it lies 16 sectors after the start), or nothing when there is none or it
// cannot be read.
std::optional<PrimaryVolume> readPrimaryVolume(const DataFile& disc, uint32_t session_start);

// The first sector of the last session: starts with the session at sector 0
// and, while a further primary volume descriptor follows the end of the
// current session (after any gap of unwritten sectors), moves on to it.
// Returns 0 for a single session or a disc without an ISO 9660 file system.
uint32_t findLastSession(const DataFile& disc);

}  // namespace qvl::tools
