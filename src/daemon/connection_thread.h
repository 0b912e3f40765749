// SPDX-License-Identifier: GPL-2.0-or-later
// The service of one accepted connection. The command port and the web
// port are the same TCP port: a peer that speaks within the browser wait
// is a web browser and is served over HTTP; a silent peer is a command
// client (the command protocol's server speaks first) and gets a command
// connection in the same thread. The daemon runs it on the threads of its
// ConnectionPool (the QVLserver connection threads).
#ifndef QVL_DAEMON_CONNECTION_THREAD_H_
#define QVL_DAEMON_CONNECTION_THREAD_H_

#include "net/socket.h"

// How long a new peer may stay silent before it counts as a command
// client (milliseconds).
constexpr int kBrowserWaitMs = 10000;

// The wait for connections served from now on; tests shorten it, <= 0
// puts kBrowserWaitMs back. Any thread.
void setBrowserWaitMs(int ms);

// Serves the connection to its end and deletes socket, which closes it.
// Exceptions are logged ("Exception: " and the message, or "Catched: "
// for a plain text), never thrown.
void serveConnection(Socket* socket);

// Serves a browser on the socket: one request, answered; the "QVLP" method
// switches the connection to the command protocol with the bytes already
// read. Any thread; throws Exception* for a request that cannot be read.
void serveBrowser(Socket* socket);

// Runs a command connection on the socket, starting with the bytes of
// preread (the client's first input, read by the HTTP side).
void serveCommandClient(Socket* socket, const char* preread, int prereadLength);

#endif  // QVL_DAEMON_CONNECTION_THREAD_H_
