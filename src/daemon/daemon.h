// SPDX-License-Identifier: GPL-2.0-or-later
// The daemon role of the program: its command line, the start sequence
// (configuration, background, pid file, listening socket, privileges, log,
// server start-up, signal handlers) and the accept loop, which gives every
// connection its own thread. Runs on the main thread and returns only
// through the usage text or a failure to start (signals end the daemon).
#ifndef QVL_DAEMON_DAEMON_H_
#define QVL_DAEMON_DAEMON_H_

// The options and usage text; returns the exit status when the daemon did
// not start (usage: 0; a start-up failure: 1).
int runDaemon(int argc, char** argv);

// Server start-up after the log is open: the configuration reload, the
// shared objects of the later subsystems, the reload hook of the command
// connections.
void serverInit();

#endif  // QVL_DAEMON_DAEMON_H_
