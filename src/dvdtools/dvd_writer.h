// SPDX-License-Identifier: GPL-2.0-or-later
// Writing one copy onto the DVD or Blu-ray disc in the calling thread's
// writer: the DVD branch of the copy loop. Rewritable DVDs and BD-REs that
// are empty (or every disc, when the job asks for formatting) are
// formatted first; a BD-R is written in sequential recording, without the
// spare area that growisofs would pre-format on it. growisofs then
// copies an image file onto the disc or runs mkisofs itself on the
// session's data directory, as a new disc ("-Z") or as a further session
// ("-M"), and its output becomes the same progress lines and writer states
// as for CDs.
//
// Threads: the thread that owns the writer (findWriter()); client lines go
// through the connection's reply primitives. Failures are Exception*:
// "unable to open <device>", growisofs's own abort lines, "growisofs
// [<error text>]", "growisofs failed", "growisofs timeout", "Internal
// error: Has no writer" and the configuration's messages. Every wait for
// the tool runs through the process runner's Poller, so tests shorten the
// silences below without waiting through them.
#ifndef QVL_DVDTOOLS_DVD_WRITER_H_
#define QVL_DVDTOOLS_DVD_WRITER_H_

class Server;
struct SessionTracks;

// Longest silence of growisofs before the lead-out, and from the lead-out
// on (seconds).
constexpr int kGrowisofsSilenceSeconds = 120;
constexpr int kLeadOutSilenceSeconds = 300;
// Runs of growisofs on a device it cannot open, in all.
constexpr int kOpenAttempts = 3;

// Writes the tracks of the connection's open upload session (see below);
// without one throws "empty session".
void writeDVD(Server& connection);
// Formats when needed (with force when the job option format is set;
// without force for an empty DVD+RW, DVD-RW or BD-RE), then runs growisofs for
// the session's tracks; a failure "unable to open ..." is tried again,
// kOpenAttempts runs in all.
void writeDVD(Server& connection, const SessionTracks& tracks);

// One run of growisofs for the session's first track: a data directory,
// or else a file (an image). Writer state 4 (writing) with
// the DVD's capacity, 5 (fixating) from the lead-out on; HINT "growisofs started", the tool's lines
// as MKISOFS lines, percentDone and the other progress hints, HINT "capacity <total> <current>
// <remaining>" (kilobytes) at the end. A directory gets the job's mkisofs options and is written
// from inside it; the tool finds mkisofs through MKISOFS in its environment. Silences:
// kGrowisofsSilenceSeconds fail the run with "growisofs timeout"; kLeadOutSilenceSeconds in the
// lead-out end the tool and the run counts as written. Any other non-zero result fails; a session
// without tracks throws "empty session".
void growisofs(Server& connection, const SessionTracks& tracks);

#endif  // QVL_DVDTOOLS_DVD_WRITER_H_
