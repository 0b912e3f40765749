// SPDX-License-Identifier: GPL-2.0-or-later
// ServerSocket binds the daemon's TCP port and hands out accepted
// connections. By default it listens on every address of both families
// (one IPv6 socket that takes IPv4 as well; IPv4 alone where the system
// has no IPv6); a listen address (net/socket_address.h) binds just that
// one. A port that another program holds is refused at once: retrying
// would only hide the clash. An address that the system does not have
// (yet; at boot the network may still be coming up) is retried once a
// second, 600 times (about ten minutes), before construction gives up.
// One thread uses accept (the status server), or any number of threads
// acceptWithin at once (the daemon's connection threads). The listening
// descriptor is close-on-exec and is closed by the destructor.
#ifndef QVL_NET_SERVER_SOCKET_H_
#define QVL_NET_SERVER_SOCKET_H_

#include <atomic>
#include <climits>

#include "net/socket.h"

class ServerSocket {
 public:
  static constexpr int kBindAttempts = 600;
  static constexpr int kBindRetryMs = 1000;
  // The listen queue asked for; the kernel caps it at the system's
  // maximum (net.core.somaxconn), which is what the daemon wants: bursts of
  // connects wait in the queue instead of for retransmits.
  static constexpr int kSystemMaxBacklog = INT_MAX;
  // Pause between accept attempts while descriptors or memory are short
  // (milliseconds, through Env).
  static constexpr int kShortageRetryMs = 100;

  // Throws Exception* "socket() failed", "listen address X is not a
  // numeric IPv4 or IPv6 address", "cannot bind socket to port N: " with
  // the system's reason (" on X" after N for a listen address), or
  // "listen() failed". The sleep between bind attempts goes through Env.
  explicit ServerSocket(int port, const char* listenAddress = "");
  ~ServerSocket();

  ServerSocket(const ServerSocket&) = delete;
  ServerSocket& operator=(const ServerSocket&) = delete;

  // Blocks until a connection arrives; the caller owns the Socket, whose
  // graceful close drains up to drainTimeoutMs (Socket). A
  // connection that failed before it was accepted is skipped. When the
  // process or the system is out of descriptors or memory, the first failed
  // attempt logs "accept() failed on port N: errno = E <text>, waiting" at
  // level 1, attempts are repeated every kShortageRetryMs, and the first
  // success after them logs "accept() works again on port N after K
  // failures". Any other failure throws Exception* "accept() failed on
  // port N".
  Socket* accept(int drainTimeoutMs = Socket::kDrainTimeoutMs);

  // As accept, for several threads at once: the thread waits in accept
  // itself, so that the kernel wakes one waiting thread per connection.
  // Returns null when no connection came within waitMs (the listening
  // socket's receive time-out, the same for every caller: the first call
  // sets it). Shortages log once for all threads; with leaveAtShortage
  // a shortage, its own or another thread's until that one's next
  // success, returns null at once instead of waiting (a thread of several
  // then ends, so that while descriptors are short one thread accepts
  // and the connections it takes find the descriptors their service
  // needs).
  Socket* acceptWithin(int waitMs, bool leaveAtShortage = false,
                       int drainTimeoutMs = Socket::kDrainTimeoutMs);

  int getPort() const { return port_; }
  int getFd() const { return fd_; }

 private:
  // The loop of both accepts: pollFirst waits in poll before each attempt
  // (accept); without it an attempt that finds nothing within the
  // receive time-out returns null.
  Socket* acceptLoop(bool pollFirst, bool leaveAtShortage, int drainTimeoutMs);

  int port_;
  int fd_;
  std::atomic<int> shortages_{0};     // failed attempts of the current shortage
  std::atomic<bool> waitSet_{false};  // the receive time-out for acceptWithin
};

#endif  // QVL_NET_SERVER_SOCKET_H_
