// SPDX-License-Identifier: GPL-2.0-or-later
#include "net/server_socket.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/env.h"
#include "core/errno_text.h"
#include "core/exception.h"
#include "core/log_sink.h"
#include "net/socket_address.h"

namespace {

// The socket for the address, or -1; an IPv6 socket for every address
// takes IPv4 too. Where the system has no IPv6, every address falls back
// to every IPv4 address.
int openSocket(struct sockaddr_storage* address, socklen_t* length, bool dualStack, int port) {
  int fd = socket(address->ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 && dualStack && (errno == EAFNOSUPPORT || errno == EPROTONOSUPPORT)) {
    parseListenAddress("0.0.0.0", port, address, length, &dualStack);
    return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  }
  if (fd >= 0 && address->ss_family == AF_INET6) {
    int v6only = dualStack ? 0 : 1;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
  }
  return fd;
}

String* bindFailure(int port, const char* listenAddress, int err) {
  String* text = EMPTY.append("cannot bind socket to port ")->append(port);
  if (listenAddress[0] != '\0') text->append(" on ")->append(listenAddress);
  return text->append(": ")->append(errnoText(err));
}

}  // namespace

ServerSocket::ServerSocket(int port, const char* listenAddress) : port_(port), fd_(-1) {
  struct sockaddr_storage address;
  socklen_t length = 0;
  bool dualStack = false;
  if (!parseListenAddress(listenAddress, port, &address, &length, &dualStack)) {
    throw new Exception(EMPTY.append("listen address ")
                            ->append(listenAddress)
                            ->append(" is not a numeric IPv4 or IPv6 address"));
  }
  fd_ = openSocket(&address, &length, dualStack, port);
  if (fd_ < 0) throw new Exception("socket() failed");
  int on = 1;
  if (setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    int err = errno;
    writeLog(1, EMPTY.append("set SO_REUSEADDR: errno = ")
                    ->append(err)
                    ->append(" <")
                    ->append(errnoText(err))
                    ->append(">"));
  } else {
    writeLog(1, LogPriority::kNotice, EMPTY.append("SO_REUSEADDR activated"));
  }
  for (int attempt = 1;; attempt++) {
    if (bind(fd_, reinterpret_cast<struct sockaddr*>(&address), length) == 0) break;
    int err = errno;
    // Only an address the system does not have yet is worth waiting for.
    if (err != EADDRNOTAVAIL || attempt >= kBindAttempts) {
      close(fd_);
      fd_ = -1;
      throw new Exception(bindFailure(port, listenAddress, err));
    }
    Env::get()->sleepMillis(kBindRetryMs);
  }
  if (listen(fd_, kSystemMaxBacklog) != 0) {
    close(fd_);
    fd_ = -1;
    throw new Exception("listen() failed");
  }
  std::string text;
  int bound = 0;
  if (localAddressText(fd_, &text, &bound)) {
    if (dualStack) text = "every address";
    port_ = port == 0 ? bound : port;
    writeLog(2,
             EMPTY.append("listening on ")->append(text.c_str())->append(" port ")->append(port_));
  }
}

ServerSocket::~ServerSocket() {
  if (fd_ >= 0) close(fd_);
}

namespace {

// The system has run out of descriptors or memory for a new connection:
// the connection waits in the queue until some are free again.
bool isShortage(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

// The connection failed or was refused before it was accepted; the next
// one is not affected. (Linux reports pending network errors of the new
// connection through accept.)
bool isPeerFailure(int err) {
  switch (err) {
    case EAGAIN:
    case ECONNABORTED:
    case EPERM:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

}  // namespace

Socket* ServerSocket::accept(int drainTimeoutMs) { return acceptLoop(true, false, drainTimeoutMs); }

Socket* ServerSocket::acceptWithin(int waitMs, bool leaveAtShortage, int drainTimeoutMs) {
  if (!waitSet_.load(std::memory_order_acquire)) {
    struct timeval wait = {waitMs / 1000, static_cast<suseconds_t>(waitMs % 1000) * 1000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    waitSet_.store(true, std::memory_order_release);
  }
  return acceptLoop(false, leaveAtShortage, drainTimeoutMs);
}

Socket* ServerSocket::acceptLoop(bool pollFirst, bool leaveAtShortage, int drainTimeoutMs) {
  for (;;) {
    // Waiting in poll first keeps the thread in a call that signal handlers
    // may interrupt under every runtime (the sanitizers defer signals that
    // arrive during some calls, accept among them).
    if (pollFirst) {
      struct pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, -1) < 0 && errno == EINTR) continue;
    }
    // In a shortage the one thread that waits it out accepts alone.
    if (leaveAtShortage && shortages_.load(std::memory_order_relaxed) > 0) return nullptr;
    int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      if (shortages_.load(std::memory_order_relaxed) > 0) {
        int failures = shortages_.exchange(0);
        if (failures > 0) {
          writeLog(1, LogPriority::kNotice,
                   EMPTY.append("accept() works again on port ")
                       ->append(port_)
                       ->append(" after ")
                       ->append(failures)
                       ->append(" failures"));
        }
      }
      if (!pollFirst) {
        // The new socket inherits the listening socket's receive time-out:
        // its reads wait as long as their callers say, not the accept's.
        struct timeval none = {0, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
      }
      return new Socket(fd, drainTimeoutMs);
    }
    int err = errno;
    // Without poll, EAGAIN is the receive time-out: nothing came.
    if (!pollFirst && (err == EAGAIN || err == EWOULDBLOCK)) return nullptr;
    if (err == EINTR || isPeerFailure(err)) continue;
    if (!isShortage(err)) {
      throw new Exception(EMPTY.append("accept() failed on port ")->append(port_));
    }
    // One line per shortage, not one per attempt nor per thread.
    if (shortages_.fetch_add(1) == 0) {
      writeLog(1, EMPTY.append("accept() failed on port ")
                      ->append(port_)
                      ->append(": errno = ")
                      ->append(err)
                      ->append(" <")
                      ->append(errnoText(err))
                      ->append(">, waiting"));
    }
    if (leaveAtShortage) return nullptr;
    Env::get()->sleepMillis(kShortageRetryMs);
  }
}
