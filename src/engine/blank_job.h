// SPDX-License-Identifier: GPL-2.0-or-later
// The blank job of the blank command, which reserves a writer, blanks the
// disc in it and frees it again, and the writer's blanking operation that
// the jobs use: DVD media go to the DVD blanking, others to cdrecord.
//
// Threads: the connection's own thread, the one that holds (or reserves)
// the writer; a thread without a writer gets Exception* "Internal error:
// Has no writer". Failures are Exception*.
#ifndef QVL_ENGINE_BLANK_JOB_H_
#define QVL_ENGINE_BLANK_JOB_H_

class Server;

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

#endif  // QVL_ENGINE_BLANK_JOB_H_
