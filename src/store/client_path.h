// SPDX-License-Identifier: GPL-2.0-or-later
// The walk along a path that a client names inside a session's data
// track: each component in turn is examined without following links and
// opened with O_NOFOLLOW below the descriptor of the one before, so that a
// symbolic link in the path (one made by linkFile, or one planted between
// the check and the open) is never followed and nothing outside the track
// is reached. Empty and "." components are skipped.
//
// No state; any thread.
#ifndef QVL_STORE_CLIENT_PATH_H_
#define QVL_STORE_CLIENT_PATH_H_

#include <string>

#include "store/owned_fd.h"

enum class LastLink {
  kRefused,  // a last component that is a link is refused too
  kAllowed,  // it may be a link (the caller acts on the link itself)
};

// Opens the directory that holds the last component of name below baseFd
// and puts that component into *last. With createParents, missing
// directories on the way are made (mode 0700). Throws Exception* "file
// name contains link" for a component that is a symbolic link and "file
// name contains /../" for a ".." component. Other failures (a component
// that is a file, a directory that cannot be made, a name without
// components) give an invalid descriptor with errno set.
OwnedFd openClientParent(int baseFd, const char* name, bool createParents, LastLink lastLink,
                         std::string* last);

// Throws Exception* "file name contains link" when errno says that an
// open with O_NOFOLLOW met a link (ELOOP).
void refuseLinkError();

#endif  // QVL_STORE_CLIENT_PATH_H_
