// SPDX-License-Identifier: GPL-2.0-or-later
// The medium check of a job: whether the disc in the calling thread's
// writer may be written for the connection's job. It asks the drive through
// the medium inspections (cdtools/medium_checks.h) and, with DVDSupport, the
// DVD media information for the medium type.
//
// Threads: the thread that owns the writer (findWriter(): Exception*
// "Internal error: Has no writer" without one). Failures are the
// inspections' Exception*.
#ifndef QVL_ENGINE_MEDIUM_ACCEPTANCE_H_
#define QVL_ENGINE_MEDIUM_ACCEPTANCE_H_

class Server;

// Whether the inserted disc may be written for the connection's job (the
// requested medium, an empty disc, the user ID on the disc). A refused
// disc gets its numbered reply (901 to 905) and is ejected.
bool isMediumOK(Server& connection);

#endif  // QVL_ENGINE_MEDIUM_ACCEPTANCE_H_
