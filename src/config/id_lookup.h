// Numeric ids of the daemon's user and group, through the system's user
// and group database (reentrant calls; any thread).
#ifndef QVL_CONFIG_ID_LOOKUP_H_
#define QVL_CONFIG_ID_LOOKUP_H_

#include <sys/types.h>

// Throws Exception* "Unknown user: " name when there is no such user.
uid_t lookupUserId(const char* name);
// Throws Exception* "Unknown group: " name when there is no such group.
gid_t lookupGroupId(const char* name);

#endif  // QVL_CONFIG_ID_LOOKUP_H_
