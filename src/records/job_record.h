// SPDX-License-Identifier: GPL-2.0-or-later
// The records of a finished writing job: one line in the sessions log (the
// stored format that Status::loadHistory reads back at start), one line in
// the disc information log "CDinfos", an entry in the status history and,
// for a failed job, a mail to the administrator. Last it queues the job's
// notifications (records/notification.h), which never wait for delivery.
//
// Sessions log line, fields separated by single blanks: date and time of
// the record, the user ID padded to 20 columns, the time from the opening
// of the upload session to the start of the job and the time the writer
// has been working on it (both "hh:mm:ss", hours wrapping at 24), the
// written size in bytes, the job type, the result, and with
// askForProjectInfo the four project texts. A disc of an archive set has
// " (disc 2 of 3)" after its result there and in the history (the
// notices and the mail get the result alone). Text fields are stored
// without blanks, tabs or control characters (each becomes "_", an empty
// text is "_") and cut to a length that keeps the line readable, so that
// no text can split a record or forge another.
//
// Threads: recordJob runs on the thread that owns the job's writer. The
// two files and the history are shared by all connections: the job
// drivers hold sessionsLogMutex() around recordJob, so that records of
// jobs ending at the same time are written whole and one after the other.
// That lock is also held across the error mail, whose wait is bounded.
#ifndef QVL_RECORDS_JOB_RECORD_H_
#define QVL_RECORDS_JOB_RECORD_H_

#include <mutex>
#include <string>

class BurnOptions;
class Server;
struct DiscInfo;

// The size a copy wrote: the blocks it added to disc, in kilobytes.
long long writtenKB(const DiscInfo& disc);

// " (disc N of M)" for a disc of an archive set (setDiscOfSet), else "".
std::string setDiscText(const BurnOptions& options);

// The process-wide sessions-log lock.
std::mutex& sessionsLogMutex();

// Records the job (or one copy of it) that just ended on the calling
// thread's writer. jobType: "C" for a disc copy, "S", "A" or "I" for a
// session, an audio track or an image, with "D" appended for a DVD.
// result: "OK", else the failure's message. A log file that cannot be
// opened is skipped and the other steps still run; a failing mail program
// is ignored. Throws Exception* "Internal error: Has no writer" when the
// thread owns no writer and the configuration accessors' messages for a
// missing or mistyped logDir, askForProjectInfo or mailPath (nothing is
// recorded then); a bad showUsers throws from the history entry, after the
// sessions line. Caller holds sessionsLogMutex().
void recordJob(Server& connection, const char* jobType, const char* result);

#endif  // QVL_RECORDS_JOB_RECORD_H_
