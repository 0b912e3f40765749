// SPDX-License-Identifier: GPL-2.0-or-later
// The daemon's log and record files (the log and its archives, connects,
// sessions, CDinfos) are readable by the group of the log directory: the
// Debian package makes that directory set-group-id adm, so that the
// administrators of the adm group and log readers such as an intrusion
// filter may read them. The daemon's umask (077) would make them private;
// a file this opens anew gets mode 0640 whatever the umask. Existing files
// keep the mode they have (the administrator's choice). Any thread.
#ifndef QVL_CORE_LOG_FILE_MODE_H_
#define QVL_CORE_LOG_FILE_MODE_H_

// The mode of a log or record file the daemon makes.
inline constexpr int kLogFileMode = 0640;

// Opens path for appending with flags (O_WRONLY or O_RDWR, and more) added
// to O_APPEND | O_CREAT | O_CLOEXEC, creating it with kLogFileMode; the
// descriptor, or -1 with errno set.
int openLogFile(const char* path, int flags);

#endif  // QVL_CORE_LOG_FILE_MODE_H_
