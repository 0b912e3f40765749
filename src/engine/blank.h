// Blanking of rewritable media: the cdrecord run that blanks the CD in the
// calling thread's writer, reporting an estimated progress while cdrecord
// works in silence; the writer's blanking operation, which hands DVD media
// to the DVD blanking; and the blank job of the blank command, which
// reserves a writer, blanks the disc in it and frees it again.
//
// Threads: everything runs in the connection's own thread, the one that
// holds (or reserves) the writer; a thread without a writer gets
// Exception* "Internal error: Has no writer". Failures are Exception*.
// The estimated progress ticks through the tool read's one-second
// time-out (Poller) and the clock of Env.
#ifndef QVL_ENGINE_BLANK_H_
#define QVL_ENGINE_BLANK_H_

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

// The writer's blanking operation: DVD media (the medium type starts with
// "DVD") go to the DVD blanking, which blanks a DVD+RW or DVD-RW with
// growisofs and any other with run_cdrecordBlank; other media go to
// run_cdrecordBlank.
void blankWriter(Server& connection, const char* mode);

// The blank job: enqueue the connection's key for the job's medium and
// speed, reserve a writer, prepare it and wait for a disc, read its ATIP
// and TOC, HINT "blanking TOC", blank with mode, read the TOC again, eject
// when ejectOnDone, reply OK "cdrecord success"; the writer is freed and
// the key removed whatever happens. A failure (a disc still in the drive is
// ejected when ejectOnDone) is thrown to the command layer.
void blankJob(Server& connection, const char* mode);

#endif  // QVL_ENGINE_BLANK_H_
