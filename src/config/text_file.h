// SPDX-License-Identifier: GPL-2.0-or-later
// Whole-file reading and writing of the small text files beside the
// configuration (configuration file, password, greeting, waiting text,
// mime.types). Any thread; no state is kept.
#ifndef QVL_CONFIG_TEXT_FILE_H_
#define QVL_CONFIG_TEXT_FILE_H_

#include <sys/types.h>

#include <cstddef>

#include "core/string.h"

// Who a written file is given to.
struct FileOwner {
  uid_t uid;
  gid_t gid;
};

// Appends the whole content of the regular file at path to out. False when
// it cannot be opened or read (errno tells why).
bool readTextFile(const char* path, String* out);

// Creates or truncates path (a new file gets mode; with exactMode an
// existing one is set to mode too), writes length bytes of text and, when
// owner is not null, gives the file to owner. A link at path is not
// followed: the daemon writes these files as root at start-up into a
// directory its user may write. False on any failure (errno tells why);
// a failing change of owner is no failure.
bool writeTextFile(const char* path, const char* text, int length, mode_t mode, bool exactMode,
                   const FileOwner* owner);

// Replaces the content of the existing file at path by length bytes of
// text so that a failure (a full disk) leaves the old content whole: the
// text goes to a new file beside it (same mode, same owner), is synced and
// renamed over path. Where that cannot keep the file as it was (the
// directory is not writable for the daemon's user, the owner cannot be
// kept), the file is rewritten in place, but only after the room for the
// new text has been reserved. False on any failure (errno tells why); the
// file then holds its old content.
bool replaceTextFile(const char* path, const char* text, size_t length);

// True when path does not exist or is an empty file.
bool isMissingOrEmpty(const char* path);

#endif  // QVL_CONFIG_TEXT_FILE_H_
