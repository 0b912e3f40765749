// SPDX-License-Identifier: GPL-2.0-or-later
// Formatting the rewritable DVD in the calling thread's writer with
// dvd+rw-format, before it is written. Threads: the thread that owns the
// writer (findWriter()).
#ifndef QVL_DVDTOOLS_DVD_FORMAT_H_
#define QVL_DVDTOOLS_DVD_FORMAT_H_

class Server;

// Writer state 4 (writing) from percent 0, HINT "dvd-format started", then
// dvd+rw-format ("-force" first when force) on the writer's block device;
// each output line goes out as an MKISOFS line and its "* formatting N%"
// figures as HINT percentDone and the writer's percent. A non-zero result
// is logged, not thrown: a disc that is already formatted needs none.
// Throws "run_DVDplusRW_format timeout" (the tool terminated) after
// kDvdToolSilenceSeconds without output, "Internal error: Has no writer"
// and the configuration's messages.
void run_DVDplusRW_format(Server& connection, bool force);

#endif  // QVL_DVDTOOLS_DVD_FORMAT_H_
