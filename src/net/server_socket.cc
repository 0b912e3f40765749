// SPDX-License-Identifier: GPL-2.0-or-later
#include "net/server_socket.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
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

Socket* ServerSocket::accept(int drainTimeoutMs) {
  int shortages = 0;  // failed attempts of the current shortage
  for (;;) {
    // Waiting in poll first keeps the thread in a call that signal handlers
    // may interrupt under every runtime (the sanitizers defer signals that
    // arrive during some calls, accept among them).
    struct pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, -1) < 0 && errno == EINTR) continue;
    int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      if (shortages > 0) {
        writeLog(1, LogPriority::kNotice,
                 EMPTY.append("accept() works again on port ")
                     ->append(port_)
                     ->append(" after ")
                     ->append(shortages)
                     ->append(" failures"));
      }
      return new Socket(fd, drainTimeoutMs);
    }
    int err = errno;
    if (err == EINTR || isPeerFailure(err)) continue;
    if (!isShortage(err)) {
      throw new Exception(EMPTY.append("accept() failed on port ")->append(port_));
    }
    // One line per shortage, not one per attempt.
    if (shortages++ == 0) {
      writeLog(1, EMPTY.append("accept() failed on port ")
                      ->append(port_)
                      ->append(": errno = ")
                      ->append(err)
                      ->append(" <")
                      ->append(errnoText(err))
                      ->append(">, waiting"));
    }
    Env::get()->sleepMillis(kShortageRetryMs);
  }
}
