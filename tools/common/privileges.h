// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers for the companion programs that are installed set-user-id root
// (QVLrootGate, setScheduler, QVLverify). They run on behalf of the daemon's
// unprivileged user, so they keep root rights only for the one step that
// needs them and handle every path the caller names with the caller's own
// rights otherwise. Single-threaded programs only: the effective ids are
// process-wide.
#pragma once

#include <string>

namespace qvl::tools {

// Replaces the inherited environment by a minimal one (a fixed PATH), so that
// nothing the caller sets (IFS, LD_*, locale paths) reaches this program's
// libraries or its children.
void cleanEnvironment();

// True when the effective user or group differs from the real one, i.e. the
// program was started through a set-user-id or set-group-id bit.
bool runsWithRaisedRights();

// Gives up the raised rights for good: real, effective and saved ids all
// become the caller's. Returns false (with errno set) if that failed; the
// caller must then stop.
bool dropRightsForGood();

// While alive, the effective user and group are the caller's (the real ids),
// so that opening or examining a path is checked against the caller's
// rights. The destructor restores the raised rights. Does nothing when the
// program runs without raised rights.
class CallerRights {
 public:
  CallerRights();
  ~CallerRights();
  CallerRights(const CallerRights&) = delete;
  CallerRights& operator=(const CallerRights&) = delete;

 private:
  bool switched_ = false;
  unsigned saved_euid_ = 0;
  unsigned saved_egid_ = 0;
};

}  // namespace qvl::tools
