// SPDX-License-Identifier: GPL-2.0-or-later
// The pieces shared by the runs of the DVD tools (growisofs, dvd+rw-format,
// dvd+rw-mediainfo) on the calling thread's writer: the writer set up for a
// step, the tool started with the connection's next log file, its lines
// read with a silence limit and passed on to the client, and the byte
// progress lines of growisofs.
//
// Threads: the thread that owns the writer (findWriter()); client lines go
// through the connection's reply primitives, which send nothing from
// other threads or while the connection is offline.
#ifndef QVL_DVDTOOLS_DVD_TOOL_RUN_H_
#define QVL_DVDTOOLS_DVD_TOOL_RUN_H_

#include "core/string.h"
#include "writers/medium_type.h"
#include "writers/writer_state.h"

class Process;
class Server;

// Longest silence of a DVD tool before its run is given up (seconds).
constexpr int kDvdToolSilenceSeconds = 120;

// The calling thread's writer set up for a step: fifo 100, percent 0,
// state, startTime now. Throws "Internal error: Has no writer".
WriterState& beginWriterStep(int state);

// The block device path of writer index (its WriterInfo rawDevice).
// Throws Exception* when the writer list holds no such writer.
String writerRawDevice(int index);

// Logs the arguments, gives the process the connection's next tool log
// file and starts it in dir (null: the daemon's directory) with standard
// output and error read together. Throws what Process::start throws.
void startToolRun(Server& connection, Process& process, const char* dir);

// The next output line of process (owned by it, valid until the next
// read), or null at the end of the output. After timeoutSeconds without
// output it returns null with *timedOut set (the tool still runs). Other
// failures pass on.
const char* readToolLine(Process& process, int timeoutSeconds, bool* timedOut);

// The tool's line as an MKISOFS line, when the client asked for them.
void forwardToolLine(Server& connection, const char* line);
// HINT "percentDone <percent>" with six decimals.
void sendPercentDone(Server& connection, double percent);

// A line of the form "<done>/<total>" (bytes, leading blanks allowed) with
// total above 0: *done and the percent done, counted in kilobytes
// ((done / 1024) * 100 / (total / 1024); by bytes when total is below a
// kilobyte). False for any other line.
bool scanByteProgress(const char* line, long long* done, long long* percent);

#endif  // QVL_DVDTOOLS_DVD_TOOL_RUN_H_
