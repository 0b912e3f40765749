// SPDX-License-Identifier: GPL-2.0-or-later
// Output of the tools: every line goes out at once (the daemon reads the
// tools' output while they run), informational lines on standard output and
// error lines on standard error after what standard output holds. The
// format strings are the tools' own literals.
#pragma once

namespace qvl::sim {

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void sayError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The name that begins a tool's error lines, as the real tools take it
// from their argv[0] (wodim calls itself "wodim" when run as cdrecord).
void setProgramName(const char* name);
const char* programName();
// An error line on standard error: the program's name, ": ", the text.
void sayProgramError(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qvl::sim
