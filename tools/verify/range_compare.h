// SPDX-License-Identifier: GPL-2.0-or-later
// Byte comparison of one stretch of data on two files, each given as a list
// of extents (a file on a disc may lie in several). This is the inner loop of
// every verification: it reads both sides in large blocks, reports progress
// and checks for cancellation after each block. Single-threaded.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "verify/iso_tree.h"

namespace qvl::tools {

class DataFile;
class Reporter;

struct RangeDifference {
  uint64_t offset = 0;  // first differing byte, counted from the stretch's start
  bool ended = false;   // true when one side ended early there (no byte to compare)
};

// Compares `length` bytes: those of `a` along `a_extents` with those of `b`
// along `b_extents`. Returns the first difference, or nothing when all bytes
// are equal. Throws VerifyError on a read error and Cancelled when the
// cancel file appears.
std::optional<RangeDifference> compareRanges(const DataFile& a,
                                             const std::vector<Extent>& a_extents,
                                             const DataFile& b,
                                             const std::vector<Extent>& b_extents, uint64_t length,
                                             Reporter& reporter);

}  // namespace qvl::tools
