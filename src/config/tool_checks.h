// SPDX-License-Identifier: GPL-2.0-or-later
// The presence and permission checks of the external tools that a reload
// makes before it accepts clients. Each check throws Exception* with the
// message and the help text (detail) of the set-up problem it found. They
// run in the thread of the reload; they read the Config and change nothing
// in it.
#ifndef QVL_CONFIG_TOOL_CHECKS_H_
#define QVL_CONFIG_TOOL_CHECKS_H_

class Config;

// Flags of checkTool.
constexpr int kToolHasInternalCopy = 1;  // tool + "InternalPath" must be readable; root test
constexpr int kToolRunsAsRoot = 4;       // set-user-id root unless the daemon is root

// Without simulation and with kToolHasInternalCopy, the internal copy must
// be readable ("Cannot read the required tool "); the program in use
// (getToolPath) must exist ("The tool " tool " (" path ") does not exist");
// with either flag checkSetuidRoot of it. Logs tool " = " path at level 2.
void checkTool(Config& config, const char* tool, int flags);

// The program at path must run with root rights for the daemon's user:
// passes when the daemon's uid is 0, else the file must be owned by root,
// be set-user-id and be executable by the daemon's group or by others.
// Throws "Cannot find " path or "Cannot run " path " as root".
void checkSetuidRoot(const Config& config, const char* path);

// The program of tool (getToolPath) must not contain the text "resmgr".
// Throws "Cannot read " tool " (" path ")" or tool " with resmgr patch".
void checkForResMgrPatch(const Config& config, const char* tool);

#endif  // QVL_CONFIG_TOOL_CHECKS_H_
