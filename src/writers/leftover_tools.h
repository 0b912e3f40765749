// SPDX-License-Identifier: GPL-2.0-or-later
// The writers that a tool left running by an earlier daemon still holds
// (a stop or a crash of that daemon in the middle of a write): such a
// writer is reported and given to no job until the tool has ended, so
// that a job does not fail on a busy drive and is not recorded against
// its user.
//
// Threads: checkLeftoverTools runs at the daemon's start, before jobs
// run; heldByLeftoverTool from any thread (the writer queues ask it). The
// table is guarded by its own mutex.
#ifndef QVL_WRITERS_LEFTOVER_TOOLS_H_
#define QVL_WRITERS_LEFTOVER_TOOLS_H_

// Looks for a holder of every configured writer and notes it; each one is
// logged at level 1 as "writer N (description) is held by pid P (the
// command), not used until it ends". Forgets what an earlier call noted.
void checkLeftoverTools();

// Whether writer index is held by a tool noted by checkLeftoverTools that
// still runs. The first call that finds the tool ended frees the writer
// and logs "writer N is free again: pid P has ended" at level 1.
bool heldByLeftoverTool(int index);

#endif  // QVL_WRITERS_LEFTOVER_TOOLS_H_
