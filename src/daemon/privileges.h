// SPDX-License-Identifier: GPL-2.0-or-later
// Dropping the daemon's privileges after it has opened its port: the
// supplementary groups go first, then the group, then the user, and the
// switch is verified. Main thread, before other threads start.
#ifndef QVL_DAEMON_PRIVILEGES_H_
#define QVL_DAEMON_PRIVILEGES_H_

#include <sys/types.h>

// Switches to gid and uid with gid as the only group. Nothing happens when
// the process already runs as exactly that user and group. Throws
// Exception* naming what failed when the switch does not take (for example
// a daemon that is not root and asked for another user).
void dropPrivileges(uid_t uid, gid_t gid);

#endif  // QVL_DAEMON_PRIVILEGES_H_
