#include "net/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

Socket::Socket(int fd, int drainTimeoutMs)
    : fd_(fd),
      drainTimeoutMs_(drainTimeoutMs),
      in_(new InputStream(fd, 4096)),
      peerName_("unknown") {}

Socket::~Socket() {
  delete in_;
  shutdown(fd_, SHUT_WR);
  char discard[4096];
  for (;;) {
    struct pollfd p = {fd_, POLLIN, 0};
    int r = poll(&p, 1, drainTimeoutMs_);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    ssize_t n = read(fd_, discard, sizeof discard);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
  close(fd_);
}

const String& Socket::getPeerName() {
  struct sockaddr_storage address;
  socklen_t length = sizeof address;
  if (getpeername(fd_, reinterpret_cast<struct sockaddr*>(&address), &length) != 0) {
    return peerName_;
  }
  char text[256];
  const void* raw = nullptr;
  if (address.ss_family == AF_INET) {
    raw = &reinterpret_cast<struct sockaddr_in*>(&address)->sin_addr;
  } else if (address.ss_family == AF_INET6) {
    raw = &reinterpret_cast<struct sockaddr_in6*>(&address)->sin6_addr;
  }
  if (raw != nullptr && inet_ntop(address.ss_family, raw, text, sizeof text) != nullptr) {
    peerName_.assign(text);
  }
  return peerName_;
}
