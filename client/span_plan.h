// SPDX-License-Identifier: GPL-2.0-or-later
// SpanPlan divides a tree that is larger than one disc into a numbered set
// of discs, each a complete file system of its own. Whole files are packed
// first-fit-decreasing; the directories of the tree stay together on one
// disc as long as that needs no more discs than packing file by file does
// (groups are broken up, the largest first, only until it does not). A
// file that does not fit on an empty disc is cut into numbered parts
// (NAME.part01, NAME.part02 ...) that go onto successive discs. The plan
// depends only on the paths, sizes and times of the tree, never on the
// order in which directories were read, so the same tree gives the same
// plan (which a resumed set relies on).
//
// Room is kept on every disc for what the set adds (INDEX.TXT and
// INDEX.JSON with every file of the set, the SHA256SUMS manifest of the
// disc's files) and for the file system itself: ISO 9660 with Joliet and
// Rock Ridge, counted conservatively from the files' and directories'
// names (every directory record at its largest, each directory's extents
// in whole 2048-byte sectors, the volume descriptors, path tables and the
// image tool's padding). Pure functions; no file is read.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>
#include <vector>

#include "upload_plan.h"

namespace qvl::client {

inline constexpr long long kSectorBytes = 2048;

// One file, or one part of a file cut into parts, on one disc of the set.
struct SpanPiece {
  std::string disc;      // place on the disc: components joined by '/'
  std::string local;     // the local file
  long long offset = 0;  // first byte of the piece in the local file
  long long size = 0;    // bytes
  mode_t mode = 0;
  time_t mtime = 0;
  int part = 0;             // 1 ... parts for a part of a cut file, else 0
  int parts = 0;            // the parts of its file (0 for a whole file)
  std::string whole;        // a part: the place of the whole file
  long long wholeSize = 0;  // a part: the size of the whole file
  int discNumber = 0;       // 1 ... discs
};

struct SpanDisc {
  std::vector<size_t> pieces;            // indexes into SpanPlan::pieces, by place
  std::vector<std::string> directories;  // places, parents before children
  long long dataBytes = 0;               // the pieces' bytes
  long long sectors = 0;                 // planned, with the file system and the index
  double fill = 0;                       // sectors / capacity
};

struct SpanPlan {
  std::string name;               // the set's name (volumes "NAME_1_OF_3")
  long long capacitySectors = 0;  // of one disc
  long long indexSectors = 0;     // kept on every disc for INDEX.TXT and INDEX.JSON
  std::vector<SpanPiece> pieces;  // by place (a cut file's parts in order)
  std::vector<SpanDisc> discs;
  std::vector<UploadItem> directories;  // the tree's directories, by place
  long long bytes = 0;                  // of all files
  long long files = 0;                  // files of the tree (a cut file counts once)
  bool grouped = true;                  // every directory is whole on one disc
};

// Sectors of a blank disc of the medium ("" is CD-R): the nominal size of
// the usual discs (80-minute CD, single-layer DVD and BD). 0 for a name
// that is not a medium.
long long nominalSectors(const std::string& medium);

// The size given with --disc-size: a number of bytes with an optional
// unit (K, M, G for 1024, 1024^2, 1024^3 bytes; s for sectors of 2048
// bytes); sectors, rounded down. Throws UsageError for anything else.
long long parseDiscSize(const std::string& text);

// "NAME_2_OF_3" with name cut (at a character) so that the volume name
// keeps at most 32 characters.
std::string setVolumeName(const std::string& name, int disc, int discs);

// Throws UsageError when the tree holds audio tracks, when a place the set
// adds is taken (INDEX.TXT, INDEX.JSON, SHA256SUMS at the root, in any
// letter case, or a NAME.partNN beside a file that is cut), or when a disc
// of capacitySectors cannot hold even the set's own files.
SpanPlan planSpan(const UploadPlan& tree, const std::string& name, long long capacitySectors);

// What one disc of the plan uploads: its directories (again after their
// contents, so that their times hold) and its pieces, with offsets and
// lengths for parts. The index files are added by the caller.
UploadPlan discUpload(const SpanPlan& plan, int disc);

}  // namespace qvl::client
