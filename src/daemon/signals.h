// SPDX-License-Identifier: GPL-2.0-or-later
// The daemon's signal handling. Handlers only do async-signal-safe work:
// SIGHUP, SIGPIPE and SIGTERM write one byte (the signal, and whether it
// arrived on the main thread) to a pipe; a watcher thread reads it and
// logs, reopens the log or ends the process, as an ordinary thread may.
// The crash signals (SIGABRT, SIGBUS, SIGSEGV) write their log line with
// write(2) straight to the log's descriptor and leave with _exit(128 +
// the signal number), the status of a process killed by the signal.
//
//   SIGHUP   level 1 "sigHupHandler: reopening the log file", log reopened
//   SIGUSR1  level 1 "sigUsr1Handler: reloading the configuration", then
//            the reload hook runs on a thread of its own (a reload runs
//            tools and may take a while; a SIGTERM meanwhile is not held
//            up)
//   SIGPIPE  level 5 "sigPipeHandler: broken pipe", nothing else
//   SIGTERM  on the main thread: level 1 "sigTermHandler: preparing for
//            termination", the log closed, standard streams flushed, then
//            _exit(0): no static destructor runs while connection threads
//            still use the process-wide objects; elsewhere: level 1
//            "sigTermHandler: not main thread", _exit(0). Either way job
//            notices still queued are delivered first (at most 10 s), then
//            the tools still running are ended (SIGTERM, SIGKILL after
//            5 s). Last, the clean-exit hook runs (the pid file goes).
//
// Install once, from the main thread, after the log is open.
#ifndef QVL_DAEMON_SIGNALS_H_
#define QVL_DAEMON_SIGNALS_H_

// The calling thread is the main thread of the SIGTERM rule. Throws
// Exception* when the pipe or the watcher thread cannot be made.
void installSignalHandlers();

// hook runs on the watcher thread just before a SIGTERM ends the process
// (null: none). Set it before installing the handlers.
void setCleanExitHook(void (*hook)());
// hook runs for each SIGUSR1 (null: the signal is only logged). Set it
// before installing the handlers.
void setReloadHook(void (*hook)());

#endif  // QVL_DAEMON_SIGNALS_H_
