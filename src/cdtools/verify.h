// SPDX-License-Identifier: GPL-2.0-or-later
// Verification of a written disc against its source with the verify tool
// (QVLverify): the drive is made to read the disc afresh (tray out and in,
// two sectors read), then the tool compares the disc in the writer with the
// session's first item (a data directory or an image file) or, after a
// disc copy, with the master disc. Its output lines go to the client as
// QVLverify lines with the progress as HINT "percentDone" (when the figure
// changed); a client's cancel ends the tool through the cancel path of the
// process runner.
//
// Threads: the thread that owns the writer (findWriter; without one
// Exception* "Internal error: Has no writer"). Client commands are read
// only on the connection's own thread. Failures are Exception*.
#ifndef QVL_CDTOOLS_VERIFY_H_
#define QVL_CDTOOLS_VERIFY_H_

class Process;
class Server;
struct SessionTracks;

// Wait for the verify tool's output between two looks for a cancel
// (seconds).
constexpr int kVerifyPollSeconds = 1;
// Longest silence of the verify tool (seconds): it prints a line for every
// megabyte, so a tool this long silent hangs on the drive. It is ended and
// "timeout" thrown (after a cancel the verification just ends).
constexpr int kVerifySilenceSeconds = 600;

// Verifies the copy of tracks that the writing job just wrote: against the
// first track when that is a directory (a data session) or its path
// contains ".iso"; other sessions (audio tracks, other image files) and a
// session without tracks are not verified. Nothing is verified either when
// the job's laserOff is set or the laser is off. Throws as verify.
void verifyCopy(Server& connection, const SessionTracks& tracks);

// Verifies the disc in the calling thread's writer against source (a
// directory, an image file or the master drive's block device); a
// dataSession (source is a session directory) fails on differences found
// with "<count> verify errors", any other verification with the tool's
// last error line when the tool fails. A cancel of the client ends the
// verification without a result. Nothing is verified when the job's
// laserOff is set or the laser is off.
void verify(Server& connection, const char* source, bool dataSession);

// Reads the started verify tool's output to its end and checks its result
// as verify does; the tool is the caller's (a test stands in one that may
// not be signalled). Returns true when the client cancelled.
bool readVerifyTool(Server& connection, Process& tool, bool dataSession);

#endif  // QVL_CDTOOLS_VERIFY_H_
