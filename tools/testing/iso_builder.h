// SPDX-License-Identifier: GPL-2.0-or-later
// Building test discs with the real genisoimage: one session from a
// directory, a second session on top of a disc file (as cdrecord would write
// it at the next writable sector), and small edits of files. Test-only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvl::tools::testing {

// Runs genisoimage with `options`, "-o" `image` and `dir`; fails the test when
// it does not succeed.
void makeIso(const std::vector<std::string>& options, const std::string& dir,
             const std::string& image);

// Appends a second session made from `dir` to the disc file `disc`, which
// holds one session starting at sector 0: the new session starts `gap_sectors`
// after the end of the file, imports the first session's tree (-M) and is
// written there. Returns the new session's start sector.
uint32_t appendSession(const std::vector<std::string>& options, const std::string& dir,
                       const std::string& disc, uint32_t gap_sectors, const std::string& work_dir);

// Overwrites one byte of `path` at `offset` with its complement.
void flipByte(const std::string& path, uint64_t offset);

// Copies a file.
void copyFile(const std::string& from, const std::string& to);

}  // namespace qvl::tools::testing
