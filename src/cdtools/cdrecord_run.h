// SPDX-License-Identifier: GPL-2.0-or-later
// One writing run of cdrecord on the calling thread's writer: the argument
// list of the job, the image streamed from mkisofs on the fly (mkisofs at
// real-time priority), and the wait loop that turns the tool's lines into
// progress lines and writer states, with the fixation ticks and the
// silence rule.
//
// Threads: the thread that holds the writer (findWriter: Exception*
// "Internal error: Has no writer" without one). Only the connection's own
// thread sends lines (the reply primitives drop the others'). The waits go
// through Env::poll, so a test's clock decides how long silence lasts.
#ifndef QVL_CDTOOLS_CDRECORD_RUN_H_
#define QVL_CDTOOLS_CDRECORD_RUN_H_

#include "core/string.h"
#include "process/cdrecord_commands.h"

class Cdrecord;
class Server;
struct SessionTracks;
struct WriterState;

// Longest silence of cdrecord outside the fixation (seconds).
constexpr int kCdrecordSilenceSeconds = 3600;
// During the fixation the wait ticks once a second; after this many
// silent ticks the run is given up.
constexpr int kMaxFixationTicks = 600;
// Fixation estimate used when the tool's figure is not positive (seconds).
constexpr int kDefaultFixationSeconds = 240;
// Real-time round-robin priority of mkisofs on the fly.
constexpr int kMkisofsPriority = 97;

// The settings of the writing, blanking and copying runs of the job on
// writer, from the configuration and the connection's options. The
// settings point into cdrecordArgs, which must outlive them.
CdrecordRunSettings runSettings(Server& connection, int writer, String& cdrecordArgs);

// What one line of a writing (or copying) cdrecord tells the client and the
// writer record w: the CDRECORD line, HINT "capacity", the track progress,
// the start of the fixation and, with fixationEnd, its end ("Fixating
// time:"). Call after cdrecord parsed the line.
void reportCdrecordLine(Server& connection, WriterState& w, Cdrecord& cdrecord, const char* line,
                        bool fixationEnd);

// run_cdrecord2; when the parser asks for a restart without multi-session
// ("restartWithoutMulti"), once more with the disc closed. "perhaps a
// DVD+RW" becomes "Invalid medium!". Other failures pass through.
void run_cdrecord(Server& connection, const SessionTracks& tracks);

// Writes tracks with cdrecord (closeCD: no "-multi"). A data session goes
// on the fly (mkisofs piped into cdrecord) when imageOnTheFly is on, else
// from the writer's image file. Throws "cdrecord timeout" after the
// silence rule, the parser's messages, and for a non-zero result the
// parser's failureText (the first error text, the reason the tool
// printed, or "unknown cdrecord error"). On the fly it also
// throws "can't make CD-image" when mkisofs does not end with result 0
// (exit status or signal): cdrecord pads a cut image and succeeds, so the
// disc would be broken. No tool is left running either way.
void run_cdrecord2(Server& connection, const SessionTracks& tracks, bool closeCD);

#endif  // QVL_CDTOOLS_CDRECORD_RUN_H_
