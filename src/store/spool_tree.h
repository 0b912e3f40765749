// SPDX-License-Identifier: GPL-2.0-or-later
// Directory work below a directory descriptor that never follows a
// symbolic link and never leaves the tree it starts in: session
// directories, track directories and the client paths inside them are
// reached one component at a time with openat(O_NOFOLLOW), examined with
// fstatat(AT_SYMLINK_NOFOLLOW) and removed with unlinkat. Names handed to
// these functions are single entries of the directory (no '/').
//
// Every descriptor is opened close-on-exec. No state; any thread.
#ifndef QVL_STORE_SPOOL_TREE_H_
#define QVL_STORE_SPOOL_TREE_H_

#include <ctime>
#include <string>
#include <vector>

// Opens the directory name below dirFd for reading; -1 (errno set) when
// it is missing, a symbolic link (ELOOP) or not a directory. The caller
// owns the descriptor.
int openDirectoryAt(int dirFd, const char* name);

// The names of the entries of the directory dirFd other than "." and "..",
// in no particular order. dirFd stays open and the caller's. False when it
// cannot be read.
bool listEntries(int dirFd, std::vector<std::string>* names);

// Whether name below spoolFd is a session directory: a real directory (not
// a link) holding the info file as a regular file. *mtime, when not null,
// gets the directory's modification time.
bool isSessionAt(int spoolFd, const char* name, time_t* mtime);

// Deletes the entry name below dirFd: a file or a symbolic link is
// unlinked (a link's target is never touched), a directory is emptied
// bottom-up and removed. Goes on past entries it cannot delete; true when
// name is gone afterwards (also when it was missing).
bool removeTreeAt(int dirFd, const char* name);

// A name that is a single entry of a directory: not empty, not "." or
// "..", no '/'.
bool isPlainEntryName(const char* name);

#endif  // QVL_STORE_SPOOL_TREE_H_
