// SPDX-License-Identifier: GPL-2.0-or-later
// The reservation of a writer for a connection's thread: the polling wait
// for a place in a queue (which shows the client its rank and the writers
// and can be ended by the client), the writer status lines, and taking
// and giving back a writer.
//
// Waits poll: once a second for a queue rank. Every wait and clock reading
// goes through Env, so a test's clock decides how long they take.
//
// Threads: the functions run in the thread that waits or holds the writer
// (the connection's own thread or a worker of its job). Only the
// connection's own thread talks to the client: reads its commands through
// the cancel filter and writes lines; a worker sleeps instead and watches
// the job's cancel flag.
#ifndef QVL_WRITERS_WRITER_RESERVATION_H_
#define QVL_WRITERS_WRITER_RESERVATION_H_

#include "core/string.h"
#include "protocol/rank_wait.h"

class Queue;
class Server;

// What ends the waits of a job's threads besides the client. A job whose
// copies several threads write implements it (BurnJob); plain waits pass
// null. Any thread of the job.
class JobSignals {
 public:
  virtual ~JobSignals() = default;
  // The client ended the job's waits.
  virtual bool isCancelled() const = 0;
  // Called by the connection's own thread when the client ends a wait.
  virtual void cancel() = 0;
  // Whether a writer is still worth waiting for (copies are left).
  virtual bool wantsWriter() const = 0;
  // How many writers the job's copies are spread over (1 for a job on one
  // writer). Any thread.
  virtual int writerCount() const { return 1; }
};

// What a job for which only quarantined writers fit is told (INFO) while
// it waits.
constexpr char kQuarantinedWait[] =
    "every writer for this job is quarantined: the job waits until the administrator returns one";

// Waits until key's rank in queue is at most minRank. In the writer
// queues, a key that waits only for quarantined writers is told
// kQuarantinedWait once (own thread) and logged. The connection's
// own thread sends HINT "rank N" whenever the rank improved and, unless
// offline, the writer status lines, and waits for client commands through
// the cancel filter: any line that the filter does not consume (a cancel,
// the next command, the client gone) ends the wait. With job (may be
// null) the own thread cancels the job when its wait ends that way, and
// every thread stops when the job is cancelled or wants no writer any
// more. Returns true when the wait was cancelled (or stopped).
bool waitForService(Server& connection, Queue& queue, int minRank, int key,
                    JobSignals* job = nullptr);

// One reply 199 per configured writer: number, description, state word,
// percent for working states, and for a reserved writer the reserving
// user and host (item showUsers) and the time left of the reservation.
// Own thread only (lines from other threads are dropped).
void writerStatusLines(Server& connection);

// Waits for a writer for key in the writer queues (key must be enqueued)
// and reserves it for the calling thread: connection, the reserving user
// and host (reservedBy), owner, state 1 and the end of the disc wait (now
// + waitForCD minutes). Returns the writer's index, or -1 when job (may be
// null) wants no writer any more. A cancelled wait throws Exception*
// "waiting for writer cancelled" ("reader" for a negative key).
int reserveDevice(Server& connection, int key, JobSignals* job = nullptr);

// The index of the first writer writing (state 4) below 100 percent, -1
// when none is: uploads may wait meanwhile. Any thread.
int burningWriter();

// Frees the writer index when the calling thread holds it: state 0, no
// owner or connection, percent 0. The connection's writer index is
// cleared when the call comes from the connection's own thread.
void releaseWriter(Server& connection, int index);

#endif  // QVL_WRITERS_WRITER_RESERVATION_H_
