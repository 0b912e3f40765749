// SPDX-License-Identifier: GPL-2.0-or-later
// Disc copies: the burnCopy job, which reserves a master drive that reads
// and a writer, and copies the master CD onto `copies` blank discs one
// after the other (each optionally blanked first and verified after),
// with cdrecord reading the master drive directly or with cdrdao copying
// on the fly (cdtools/copy_runs.h).
//
// Threads: the connection's own thread, which holds the writer (findWriter;
// without one Exception* "Internal error: Has no writer"). The master
// drive stays reserved during the job but belongs to no thread, so that
// findWriter finds the writer. Failures are Exception*.
#ifndef QVL_ENGINE_DISC_COPY_H_
#define QVL_ENGINE_DISC_COPY_H_

class Server;

// The burnCopy job: master drive (waiting key minus the connection number,
// medium "CD", speed 1) and writer (the connection number, the job's medium
// and speed) reserved, INFO asking for the master CD, then for each copy:
// the disc wait, the optional fast blanking, the copy (cdrdao when the item
// cdrdao is on, else cdrecord), the optional verification, the job record
// "C", the eject. Replies OK "cdrecord success"; a failure is recorded for
// the copy and thrown, with both drives freed and both keys removed.
void burnCopyJob(Server& connection);

#endif  // QVL_ENGINE_DISC_COPY_H_
