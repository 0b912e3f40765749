// SPDX-License-Identifier: GPL-2.0-or-later
// The repair of a session directory that a run left while the session was
// open (the daemon was killed or the machine stopped): its info file holds
// the counters of the last close, the file being uploaded then has only
// part of its bytes, and an audio track being stored has no WAV header.
//
// While a session is open its directory holds the open mark
// "QVLserver.open", made when the session opens and removed when it
// closes. It names the data file being uploaded, if any (set when the
// upload starts, cleared when it ends), so that a stop costs no write per
// block: the counters are recounted from what the directory holds when
// the mark is found.
//
// No state; any thread. Callers make sure no open session uses the
// directory.
#ifndef QVL_STORE_SESSION_RECOVERY_H_
#define QVL_STORE_SESSION_RECOVERY_H_

#include <vector>

#include "store/info_file.h"

inline constexpr char kOpenMarkName[] = "QVLserver.open";

// Whether the session directory sessionFd holds the open mark.
bool wasLeftOpen(int sessionFd);

// Removes the file the open mark names (and its digest), the audio tracks
// without their header, recounts *info from the tracks left (each file
// counts its size in whole KB rounded up; files are the files of the data
// tracks, tracks the highest track number), rewrites the info file and
// removes the mark. path names the directory in the log.
void recoverSession(int sessionFd, const char* path, SessionInfo* info);

// Removes the audio track files ("track%03d.wav") that have no WAV header
// yet: they were being stored when a run stopped. Returns their numbers.
std::vector<int> removeHeaderlessAudioTracks(int sessionFd, const char* path);

#endif  // QVL_STORE_SESSION_RECOVERY_H_
