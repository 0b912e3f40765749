// SPDX-License-Identifier: GPL-2.0-or-later
#include "common/privileges.h"

#include <unistd.h>

#include <cstdlib>

namespace qvl::tools {

void cleanEnvironment() {
  clearenv();
  setenv("PATH", "/usr/bin:/bin", 1);
}

bool runsWithRaisedRights() { return geteuid() != getuid() || getegid() != getgid(); }

bool dropRightsForGood() {
  const gid_t gid = getgid();
  const uid_t uid = getuid();
  // The group first: once the user id is dropped, the group can no longer be.
  if (setresgid(gid, gid, gid) != 0) return false;
  if (setresuid(uid, uid, uid) != 0) return false;
  return geteuid() == uid && getegid() == gid;
}

CallerRights::CallerRights() {
  if (!runsWithRaisedRights()) return;
  saved_euid_ = geteuid();
  saved_egid_ = getegid();
  // Failing to lower the rights would let the caller act as root: stop.
  if (setegid(getgid()) != 0 || seteuid(getuid()) != 0) std::abort();
  switched_ = true;
}

CallerRights::~CallerRights() {
  if (!switched_) return;
  if (seteuid(saved_euid_) != 0 || setegid(saved_egid_) != 0) std::abort();
}

}  // namespace qvl::tools
