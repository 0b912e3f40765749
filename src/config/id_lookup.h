// SPDX-License-Identifier: GPL-2.0-or-later
// Users and groups of the system, read from the user and group databases
// (systemFiles(): "/etc/passwd" and "/etc/group") line by line. Any thread;
// no state is kept, every call reads the file again.
#ifndef QVL_CONFIG_ID_LOOKUP_H_
#define QVL_CONFIG_ID_LOOKUP_H_

#include <sys/types.h>

#include "core/string.h"

// Field resultField of the first line of file whose field keyField equals
// key exactly (fields separated by ':', counted from 0). A missing file,
// key or field gives an empty text. Only the first 1023 characters of a
// line are examined; the rest of a longer line is skipped, never taken as
// a line of its own.
String lookupField(const char* file, int keyField, const char* key, int resultField);

// Throws Exception* "Unknown user: " name when there is no such user or
// its id is not a decimal number.
uid_t lookupUserId(const char* name);
// Throws Exception* "Unknown group: " name likewise.
gid_t lookupGroupId(const char* name);
// The name of the user or group with that id; empty when there is none.
String userNameOf(uid_t uid);
String groupNameOf(gid_t gid);

#endif  // QVL_CONFIG_ID_LOOKUP_H_
