// SPDX-License-Identifier: GPL-2.0-or-later
// The preparation of a reserved writer for one copy and the wait for a
// disc that the medium check accepts: the user is told what to insert
// (the waiting text with its placeholders), then the drive is asked every
// 5 seconds until a disc passes, the client cancels, or the reservation
// runs out; a writer whose tray can be looked at cheaply (engine/
// tray_look.h) is looked at every kTrayLookMs meanwhile and asked at once
// when its tray changes.
//
// Threads: the thread that holds the writer (the connection's own or a
// worker of its job). Every one sends its waiting text (whole lines under
// the connection's write lock); otherwise only the own thread talks to
// the client, and a worker sleeps and watches the job's cancel flag. Waits
// and clock readings go through Env.
#ifndef QVL_ENGINE_DISC_WAIT_H_
#define QVL_ENGINE_DISC_WAIT_H_

#include "core/string.h"

class JobSignals;
class Server;

// The poll of the disc wait (milliseconds).
constexpr int kDiscPollMs = 5000;
// The looks at the tray within one poll (milliseconds).
constexpr int kTrayLookMs = 250;

// One line of the waiting text with its placeholders filled, each once:
// the first "%d" and then "$reservedMinutes" by minutes, "$writerNo" by
// writerNo, "$writerType" by writerType and, when medium starts with
// "DVD", "CD-R(W)" by medium. The first newline is removed. A new String
// owned by the caller; the line's text is never used as a format.
String* fillWaitingLine(const char* line, int minutes, int writerNo, const char* writerType,
                        const char* medium);

// Prepares the calling thread's writer for one copy (eject when
// ejectOnReservation, reset the disc record, the waiting text, "burning
// offline" or HINT "writer reserved") and waits for an acceptable disc;
// when job's copies go to several writers, the fixed request without a
// waiting-text file names the writer ("... into writer N!");
// then HINT "CD detected". With job (may be null) the own thread cancels
// the job when the client ends the wait, and a worker stops when the job
// is cancelled. A cancel or the end of the reservation closes the tray
// and throws Exception* "reservation cancelled" / "reservation timeout";
// a thread without a writer gets "Internal error: Has no writer".
void prepareWriter(Server& connection, JobSignals* job = nullptr);

#endif  // QVL_ENGINE_DISC_WAIT_H_
