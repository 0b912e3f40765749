// SPDX-License-Identifier: GPL-2.0-or-later
// The info file "QVLserver.info" of a session directory: the counters that
// survive connections and restarts, as lines of the configuration file
// syntax ("sizeInKBytes=", "files=", "tracks="). Unknown keys are ignored,
// a missing key leaves its counter at 0. The file is reached below the
// session directory's descriptor and a link in its place is not followed.
// No state; any thread.
#ifndef QVL_STORE_INFO_FILE_H_
#define QVL_STORE_INFO_FILE_H_

// The counters of one session.
struct SessionInfo {
  int sizeKB = 0;  // KB written into the session, each write rounded up
  int files = 0;   // files created in the data track
  int tracks = 0;  // tracks started
};

inline constexpr char kInfoFileName[] = "QVLserver.info";

// Reads the info file of the session directory sessionFd into *info
// (counters it does not hold stay as they are). False when it cannot be
// opened.
bool readSessionInfo(int sessionFd, SessionInfo* info);

// Rewrites the info file with the three lines; a missing file is created.
// False on any failure.
bool writeSessionInfo(int sessionFd, const SessionInfo& info);

#endif  // QVL_STORE_INFO_FILE_H_
