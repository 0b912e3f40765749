// SPDX-License-Identifier: GPL-2.0-or-later
// Blanking with cdrecord: the run that blanks the CD in the calling
// thread's writer, reporting an estimated progress while cdrecord works in
// silence. (The blank job and the writer's blanking operation, which hands
// DVD media to the DVD blanking, are in engine/blank_job.h.)
//
// Threads: everything runs in the connection's own thread, the one that
// holds (or reserves) the writer; a thread without a writer gets
// Exception* "Internal error: Has no writer". Failures are Exception*.
// The estimated progress ticks through the tool read's one-second
// time-out (Poller) and the clock of Env.
#ifndef QVL_CDTOOLS_BLANK_H_
#define QVL_CDTOOLS_BLANK_H_

class Server;

// Wait for cdrecord's output between two progress estimates (seconds).
constexpr int kBlankTickSeconds = 1;
// A blanking still running after this many times its estimate is taken for
// a hanging drive: the tool is ended and "cdrecord timeout" thrown.
constexpr int kBlankOverrunFactor = 3;

// The estimated duration of a blanking in seconds: 240 / speed + 9 for a
// mode containing "fast", blocksTotal / 75 / speed + 9 for other modes
// with a known capacity (blocksTotal above 0), else 4800; then x 12 / 10.
// A speed below 1 counts as 1. Integer arithmetic.
int blankEstimateSeconds(const char* mode, int blocksTotal, int speed);

// The progress reported after elapsedSeconds of a blanking estimated at
// estimateSeconds: elapsed x 100 / estimate, 99 from 100 on (100 only when
// cdrecord has ended).
double blankPercent(long elapsedSeconds, int estimateSeconds);

// Blanks the CD in the calling thread's writer with cdrecord "blank=<mode>"
// (mode "fast", "all", "session" or "help"): state 2 (blanking), HINT
// "percentDone" estimates while cdrecord is silent, each output line as a
// CDRECORD line; on success HINT "percentDone 100.000000", percent 100 and
// the disc empty (status 1). A failing cdrecord throws the parser's
// failureText (Cdrecord); the parser's own messages and
// "cdrecord timeout" (see kBlankOverrunFactor) pass through.
void run_cdrecordBlank(Server& connection, const char* mode);

#endif  // QVL_CDTOOLS_BLANK_H_
