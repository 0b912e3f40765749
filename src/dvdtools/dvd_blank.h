// SPDX-License-Identifier: GPL-2.0-or-later
// Blanking the rewritable DVD (DVD+RW or DVD-RW) in the calling thread's
// writer with growisofs: mode "all" writes an empty file system over the
// disc, every other mode ("fast", ...) writes zeros from /dev/zero over its
// start. A BD-RE is blanked the same way; a BD-R cannot be blanked. Any
// other medium is blanked with cdrecord (run_cdrecordBlank).
//
// The empty file system is made from a fresh directory of the daemon's own
// below spoolDir (created with mode 0700 for the run, checked to be an
// empty directory and not a link, removed afterwards), so that nobody else
// can put files into what is written onto the disc.
//
// Threads: the thread that owns the writer (findWriter()).
#ifndef QVL_DVDTOOLS_DVD_BLANK_H_
#define QVL_DVDTOOLS_DVD_BLANK_H_

class Server;

// Whether the writer's medium is a DVD+RW, a DVD-RW or a BD-RE.
bool isRewritableDVD(int writer);

// For a rewritable DVD: writer state 2 (blanking) with the DVD's capacity,
// HINT "growisofs started", growisofs with the blanking arguments (the
// job's laserOff and speed), its lines as MKISOFS lines and its byte
// progress as percentDone. Throws "growisofs [<error text>]" or "growisofs
// failed" when the tool fails, "growisofs timeout" (the tool terminated)
// after kDvdToolSilenceSeconds without output, "Cannot make an empty
// directory for blanking" when the directory cannot be made, "a BD-R
// cannot be blanked" for a write-once Blu-ray disc (no tool runs), "Internal
// error: Has no writer" and the configuration's messages. Any other
// medium: run_cdrecordBlank with mode, and its failures.
void blankDVD(Server& connection, const char* mode);

#endif  // QVL_DVDTOOLS_DVD_BLANK_H_
