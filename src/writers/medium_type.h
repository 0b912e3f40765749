// SPDX-License-Identifier: GPL-2.0-or-later
// The medium types of the writers' disc records and what follows from them:
// which media the DVD tools write, how many blocks their discs count, and
// which Blu-ray discs are write-once. Pure rules, callable from any thread.
#ifndef QVL_WRITERS_MEDIUM_TYPE_H_
#define QVL_WRITERS_MEDIUM_TYPE_H_

#include "writers/writer_state.h"

// A DVD counts this many blocks of 2048 bytes.
constexpr int kDvdBlocks = 2295104;
// A Blu-ray disc of one layer (25 GB) counts this many blocks of 2048 bytes
// before any format.
constexpr int kBdBlocks = 12219392;

// Whether a medium (a writer's medium type or a job's medium) is written
// with the DVD tools: the DVD media and the Blu-ray media BD-R and BD-RE.
bool isDvdToolMedium(const char* medium);
bool isDvdToolMedium(const SharedText& type);
// The blocks counted for the disc of a medium type: kBdBlocks for a
// Blu-ray disc, kDvdBlocks otherwise.
int dvdToolBlocks(const SharedText& type);
// The blocks of the disc in the drive: for a Blu-ray disc the capacity the
// media information told (blocksTotal, when above 0), else
// dvdToolBlocks(mediumType).
int dvdToolBlocks(const DiscInfo& disc);
// Whether a medium type is a write-once Blu-ray disc ("BD-R", also in
// random recording "BD-R RRM"): it can be written, never blanked.
bool isWriteOnceBd(const SharedText& type);

#endif  // QVL_WRITERS_MEDIUM_TYPE_H_
