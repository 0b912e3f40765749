// SPDX-License-Identifier: GPL-2.0-or-later
#include "net/server_socket.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "core/env.h"
#include "core/errno_text.h"
#include "core/exception.h"
#include "core/log_sink.h"

ServerSocket::ServerSocket(int port) : port_(port), fd_(-1) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
    writeLog(1, EMPTY.append("SO_REUSEADDR activated"));
  }
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(port));
  for (int attempt = 1;; attempt++) {
    if (bind(fd_, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0) break;
    if (attempt >= kBindAttempts) {
      close(fd_);
      fd_ = -1;
      throw new Exception(EMPTY.append("cannot bind socket to port ")->append(port));
    }
    Env::get()->sleepMillis(kBindRetryMs);
  }
  if (listen(fd_, kSystemMaxBacklog) != 0) {
    close(fd_);
    fd_ = -1;
    throw new Exception("listen() failed");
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
        writeLog(1, EMPTY.append("accept() works again on port ")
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
