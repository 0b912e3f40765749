// SPDX-License-Identifier: GPL-2.0-or-later
// The work of setScheduler, the helper the daemon runs to give its mkisofs
// child the real-time round-robin class when the daemon itself may not. It is
// installed set-user-id root, so it acts only on a process whose real user id
// is its caller's real user id. `proc_root` is "/proc" in the program and a
// parameter for tests. Single-threaded.
#pragma once

#include <string>

namespace qvl::tools {

// Gives process `pid_text` the policy `policy_text` ("RR" only) at priority
// `priority_text`. Returns an empty text on success, else the one-line reason
// of the refusal or failure. `caller_uid` is the caller's real user id.
std::string setScheduler(const std::string& pid_text, const std::string& policy_text,
                         const std::string& priority_text, unsigned caller_uid,
                         const std::string& proc_root);

}  // namespace qvl::tools
