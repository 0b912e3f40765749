// SPDX-License-Identifier: GPL-2.0-or-later
// The reload's checks that the daemon's user may use its files and
// directories: read and write access to the accounts, configuration and
// password files and to the log and projects trees, and ownership of the
// spool tree. The ids are given, so the checks judge for that user whoever
// runs them. Any thread; they read the configuration through its accessors.
#ifndef QVL_CONFIG_ACCESS_CHECKS_H_
#define QVL_CONFIG_ACCESS_CHECKS_H_

#include <sys/types.h>

class Config;

// Throws Exception* with the message and the help text (detail) of the
// first file or tree that fails.
void checkAccessRights(const Config& config, uid_t uid, gid_t gid, const char* userName);

#endif  // QVL_CONFIG_ACCESS_CHECKS_H_
