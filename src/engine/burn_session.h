// SPDX-License-Identifier: GPL-2.0-or-later
// Writing a session: the burnSession job, which spreads its copies over
// the writers that fit (BurnJob), and the copy loop of one writer: medium
// preparation and the disc wait, the DVD branch, blanking, the image, the
// cdrecord run, verification, the job record and the eject, then the
// clean-up that frees the writer whatever happened.
//
// Threads: burnSessionJob runs in the connection's thread; writeCopies in
// the thread of one share (the connection's or a worker), which holds the
// writer. Failures are Exception* with the messages of the steps.
#ifndef QVL_ENGINE_BURN_SESSION_H_
#define QVL_ENGINE_BURN_SESSION_H_

#include "image/session_tracks.h"

class BurnJob;
class Server;

// The burnSession job of the connection on tracks: throws "empty session"
// without a track, runs the job (BurnJob with writeCopies) and replies OK
// "cdrecord success". A failure of the job is thrown.
void burnSessionJob(Server& connection, const SessionTracks& tracks);

// The copy loop of one share on writer (held by the calling thread):
// copies taken from the job's counter until none is left. Afterwards,
// whatever happened, a disc still in the drive is ejected (ejectOnDone),
// the writer is freed and, with removeSessions and no image on the fly,
// its image file is emptied. Throws the failure of a copy.
void writeCopies(BurnJob& job, const SessionTracks& tracks, int writer);

#endif  // QVL_ENGINE_BURN_SESSION_H_
