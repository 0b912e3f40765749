// SPDX-License-Identifier: GPL-2.0-or-later
// The health count of one copy that ended on a writer: what it came to
// goes into the writer's health record (writers/writer_health.h) with the
// disc's maker, the megabytes written and, for a failure, the drive's
// sense; when the failure quarantines the writer, that is logged at level
// 1 and announced like a job (a mail to the administrator's eMailOnError
// address through mailPath, a POST to notifyURL with event
// "writerQuarantined").
//
// Threads: the thread that owns the writer, after the copy's records.
#ifndef QVL_RECORDS_WRITER_OUTCOME_H_
#define QVL_RECORDS_WRITER_OUTCOME_H_

class Server;

// Counts the copy that just ended on writer index (the calling thread's):
// result "OK" for a written disc, else the failure's message. Reads the
// item quarantineAfterFailures. Never throws; a problem is logged.
void noteWriterOutcome(Server& connection, int index, const char* result);

#endif  // QVL_RECORDS_WRITER_OUTCOME_H_
