// SPDX-License-Identifier: GPL-2.0-or-later
// Access and ownership checks of the daemon's files and directory trees,
// run by the configuration reload for the daemon's user (uid, gid given,
// so the checks judge by the permission bits and owners, not by the rights
// of the calling process). Any thread; no state is kept.
//
// Both walks are bounded whatever the tree holds: directories are read one
// at a time (at most one directory descriptor is open, whatever the depth),
// a directory is entered at most once (a link loop cannot be walked round),
// at most kMaxTreeLevels levels are entered and at most kMaxTreeEntries
// entries are examined. A tree larger than that fails the check (it could
// not be verified) and the fact is logged at level 1.
#ifndef QVL_CONFIG_TREE_CHECKS_H_
#define QVL_CONFIG_TREE_CHECKS_H_

#include <sys/types.h>

// Deepest level isOwnedTree enters (hasAccess is given its depth).
constexpr int kMaxTreeLevels = 1024;
// Entries examined by one check at most.
constexpr long kMaxTreeEntries = 1000000;

// True when path can be examined (stat, following links) and its bits grant
// read and write to uid/gid: the owner bits when uid owns it, else the group
// bits when its group is gid, else the bits for others. A directory with
// depth above 0 also needs every entry in it to pass with depth - 1; a
// directory that cannot be read fails. maxEntries bounds the walk.
bool hasAccess(const char* path, uid_t uid, gid_t gid, int depth,
               long maxEntries = kMaxTreeEntries);

// True when path and every entry below it exist and are owned by uid. The
// directory itself and its direct entries are examined through links
// (stat); deeper entries as they are (lstat), so a deeper link is judged by
// its own owner and not entered. level is 0 for the top of the tree.
bool isOwnedTree(const char* path, uid_t uid, int level = 0, long maxEntries = kMaxTreeEntries);

#endif  // QVL_CONFIG_TREE_CHECKS_H_
