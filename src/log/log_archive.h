// SPDX-License-Identifier: GPL-2.0-or-later
// Names of the daily archives of the daemon log: the log file's path, "-",
// the date as YYYYMMDD and ".txt", with one more letter 'a' to 'z' when an
// archive of that date exists already. Stateless; any thread.
#ifndef QVL_LOG_LOG_ARCHIVE_H_
#define QVL_LOG_LOG_ARCHIVE_H_

#include <ctime>

#include "core/string.h"

// The archive name for the date of day (year, month and day are used).
// New String owned by the caller.
String* archiveName(const char* logPath, const struct tm& day);

// The first of name, name + "a", ... name + "z" that does not exist; the
// one ending in 'z' when all do. New String owned by the caller.
String* freeArchiveName(const String* name);

// Removes the archives of logPath (names as above) whose date lies more
// than keepDays calendar days before the local date of now; nothing when
// keepDays is 0 or less. Other files of the directory are left alone.
// Returns how many were removed.
int pruneArchives(const char* logPath, time_t now, int keepDays);

#endif  // QVL_LOG_LOG_ARCHIVE_H_
