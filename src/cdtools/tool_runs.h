// SPDX-License-Identifier: GPL-2.0-or-later
// What the engine's runs of the recording tools share: the start of a tool
// with its arguments logged and its lines copied to the connection's next
// tool log file, the reading speed of a writer, the CDRECORD line of an
// output line, a read that ticks while the tool is silent, and the result
// rule of cdrecord.
//
// Threads: the thread that owns the writer; the configuration accessors'
// messages are thrown as Exception*.
#ifndef QVL_CDTOOLS_TOOL_RUNS_H_
#define QVL_CDTOOLS_TOOL_RUNS_H_

#include <functional>

#include "core/string.h"

class Cdrecord;
class Exception;
class Process;
class Server;

// Logs tool's arguments, gives it the connection's next tool log file and
// starts it (no directory, errors not separated). Throws what
// Process::start and the log file name throw.
void startTool(Server& connection, Process& tool);

// The speed writer index reads at: the item named by its configuration
// key and ".CD". Throws the item's name followed by " does not exist" when
// writer detection made none.
int readingSpeed(int writerIndex);

// Sends line as a CDRECORD line when the client asked for them.
void sendCdrecordLine(Server& connection, const char* line);

// Whether e is the "timeout" of a tool read that waited too long.
bool isReadTimeout(const Exception* e);

// The next line of tool, waiting at most tickSeconds at a time: after each
// wait that runs out onSilence is called, which returns whether to wait on
// (false: give up reading, as at the end of the output) and may throw.
// Null at the end. Other read failures are thrown.
const char* readLineTicking(Process& tool, int tickSeconds, const std::function<bool()>& onSilence);

// A cdrecord run that ended with a non-zero result throws the parser's
// failureText: the first error text, the reason the tool printed, or
// "unknown cdrecord error".
void checkCdrecordResult(Cdrecord& tool);

#endif  // QVL_CDTOOLS_TOOL_RUNS_H_
