// SPDX-License-Identifier: GPL-2.0-or-later
// The runs of the copying tools on the calling thread's writer: a master
// CD copied with cdrecord reading the master drive directly or with cdrdao
// on the fly, and the short read of a written disc's first sectors that
// makes the drive take the disc in afresh before a verification.
//
// Threads: the thread that holds the writer (findWriter; without one
// Exception* "Internal error: Has no writer"). Failures are Exception*.
#ifndef QVL_CDTOOLS_COPY_RUNS_H_
#define QVL_CDTOOLS_COPY_RUNS_H_

class Server;

// Longest silence of a copying tool (seconds): both print their progress
// for every megabyte; only the closing of the disc takes minutes without a
// word. A tool silent this long is ended and "timeout" thrown.
constexpr int kCopySilenceSeconds = 3600;
// Longest silence of readcd (seconds); then "readcd timeout".
constexpr int kReadcdSilenceSeconds = 120;

// One copy with cdrecord "-isosize" from the master drive's block device
// onto the disc in the calling thread's writer: progress, capacity and
// fixation lines as for a write; HINT "CD was closed" for a closed disc.
// Throws the parser's failureText (Cdrecord) when cdrecord fails, and the
// parser's own messages.
void run_cdrecordCopy(Server& connection, int masterIndex);

// One copy with cdrdao "copy --on-the-fly" from the master drive onto the
// disc in the calling thread's writer: HINT "Track 01: N of M" for each
// progress line. A failing cdrdao throws its first "ERROR: " text or
// "cdrdao failed".
void run_cdrdaoCopy(Server& connection, int masterIndex);

// Reads the first two sectors of the disc in the calling thread's writer
// with readcd (nothing in the simulation mode) into a scratch file of the
// daemon's own below spoolDir, removed afterwards. Throws "readcd timeout"
// and "readcd failed".
void run_readcd(Server& connection);

#endif  // QVL_CDTOOLS_COPY_RUNS_H_
