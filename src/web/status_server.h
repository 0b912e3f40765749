// SPDX-License-Identifier: GPL-2.0-or-later
// StatusServer serves the status port (the setting statusPortNo): every
// request that arrives there is answered with a permanent redirect to the
// daemon's main port (portNo), where the web pages are; the requested path
// is not carried over.
//
// One thread accepts; each connection is served on a thread of its own, so
// that clients that send nothing (or slowly) do not hold up the others: up
// to kMaxClients at once, and a connection beyond that is closed at once.
// Each connection has a time limit for its request, and the close after
// the answer waits no longer than that for the peer either. The redirect names the request's host
// when it is a plain host name, and otherwise the address the connection
// was accepted on (a request without a Host header still gets an address
// a browser can follow).
//
// The thread is started once at the daemon's start and runs as long as the
// process. Traces go to the category "StatusServer".
#ifndef QVL_WEB_STATUS_SERVER_H_
#define QVL_WEB_STATUS_SERVER_H_

#include <cstdint>

#include "core/thread.h"
#include "net/server_socket.h"
#include "net/socket.h"

class StatusServer : public Thread {
 public:
  // How long a connection may take to send its request (milliseconds).
  static constexpr int kRequestTimeoutMs = 5000;
  // Connections served at once.
  static constexpr int kMaxClients = 64;

  explicit StatusServer(uint16_t port, int requestTimeoutMs = kRequestTimeoutMs);

  // Listens on the port and serves it for ever. When the port cannot be
  // opened at all, that is logged at level 1 and the thread ends.
  void run() override;

  // Serves connections accepted on server: maxRequests of them, or without
  // end when maxRequests < 0; returns when the last of them has been
  // served. Requests are counted from 1. An exception of one connection (a
  // failed accept, a malformed request, a failed write) is traced and ends
  // only that connection.
  static void serve(ServerSocket* server, int maxRequests, int requestTimeoutMs);

  // Serves request n on socket (owned) in the calling thread, tracing its
  // end or its exception.
  static void serveOne(Socket* socket, int n, int requestTimeoutMs);

  // Starts the status server when statusPortNo is not 0; returns whether a
  // thread was started.
  static bool startIfConfigured();

 private:
  // Reads the request of socket and answers with the redirect. Throws
  // Exception* for a request that cannot be read or a failed write.
  static void redirect(Socket* socket, int requestTimeoutMs);

  uint16_t port_;
  int requestTimeoutMs_;
};

#endif  // QVL_WEB_STATUS_SERVER_H_
