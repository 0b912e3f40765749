// SPDX-License-Identifier: GPL-2.0-or-later
// The image step of a CD writing: mkisofs builds the image file of the
// calling thread's writer, or, when the image goes on the fly, only tells
// its size. The multi-session figures of a CD-R are read from the disc
// first when they are not known yet (readMultiSessionFigures).
//
// Threads: the thread of the connection's job, which holds the writer
// (findWriter: Exception* "Internal error: Has no writer" without one).
#ifndef QVL_CDTOOLS_RUN_MKISOFS_H_
#define QVL_CDTOOLS_RUN_MKISOFS_H_

#include "image/mkisofs.h"

class Server;

// Builds the image file of the calling thread's writer, or with
// imageOnTheFly only learns its size (DiscInfo imageSectors): sets the
// writer to state 3 (creating image) at percent 0, runs mkisofs and turns
// its lines into MKISOFS lines (when the client asked for them), KByte and
// percentDone hints and the writer's percent. Throws "timeout" when the
// tool prints nothing for silenceSeconds (the waits go through Poller), and
// "can't make CD-image" when it exits with a non-zero result.
void run_mkisofs(Server& connection, const char* sessionPath,
                 int silenceSeconds = kMkisofsSilenceSeconds);

#endif  // QVL_CDTOOLS_RUN_MKISOFS_H_
