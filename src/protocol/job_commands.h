// SPDX-License-Identifier: GPL-2.0-or-later
// The words of the job command lines that the command layer reads itself
// before it hands a job to the engine (the handlers are members of Server,
// in job_commands.cc). Stateless; the connection's thread.
#ifndef QVL_PROTOCOL_JOB_COMMANDS_H_
#define QVL_PROTOCOL_JOB_COMMANDS_H_

#include "protocol/burn_options.h"
#include "protocol/command_table.h"

// The options a burnSession line changes: a word holding "multi" keeps
// the disc open (closeCD 0, even after setCloseCD), one holding "offline"
// lets the job go on without the client (burnOffline 1). Returns true,
// with burnOffline set, when the only argument is "--reserveWriterOffline":
// the client leaves before the writer is reserved.
bool applyBurnSessionWords(const Command& command, BurnOptions& options);

// The blanking mode of a blank line: "all" when an argument is "all",
// else "fast", else "session" likewise, else "help".
const char* blankMode(const Command& command);

#endif  // QVL_PROTOCOL_JOB_COMMANDS_H_
