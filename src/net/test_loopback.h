// SPDX-License-Identifier: GPL-2.0-or-later
// Loopback helpers for tests and benchmarks: a port that is free now, a
// port kept free for a server of the test, a listening socket, a client connection to a port on
// 127.0.0.1, and a line reader for clients. Header only, for test and benchmark programs.
#ifndef QVL_NET_TEST_LOOPBACK_H_
#define QVL_NET_TEST_LOOPBACK_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>

// A port the kernel gives to a socket bound to port 0 (free at that moment),
// for a port that nobody should answer on. A server of a test never binds
// it: once the socket is closed the kernel may give the port to a
// ReservedPort of a test beside this one, which a server that sets
// SO_REUSEADDR would then take from it. A server binds a ReservedPort.
inline int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<struct sockaddr*>(&a), &n);
  close(fd);
  return ntohs(a.sin_port);
}

// A port kept from everyone but a server of the test while the object
// lives: a socket bound to it that never listens (close-on-exec). It is
// taken below the kernel's range of ephemeral ports (kFirstPort to
// kLastPort, from a place that differs from process to process), so no
// program's bind to port 0 or outgoing connection can ever get it, and it
// is bound first without SO_REUSEADDR, so that a ReservedPort of another
// test, which binds the same way, finds it taken and moves on. Only then
// is SO_REUSEADDR set on it: a server that sets SO_REUSEADDR (ServerSocket
// does) still binds and listens on the port, also after an earlier server
// on it has gone. Where no port of that range is free, one the kernel
// chooses is kept with SO_REUSEADDR (which a program beside the test that
// binds a port it found free may take). port() is 0 when no port could be
// had.
class ReservedPort {
 public:
  static constexpr int kFirstPort = 20000;
  static constexpr int kLastPort = 32767;

  ReservedPort() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) return;
    int span = kLastPort - kFirstPort + 1;
    // Processes that start together begin at different places.
    static std::atomic<int> next{static_cast<int>((getpid() * 7919L) % span)};
    for (int tries = 0; tries < span && port_ == 0; tries++) {
      int port = kFirstPort + next.fetch_add(1) % span;
      if (bindTo(port)) port_ = port;
    }
    int on = 1;
    if (port_ == 0 || setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
      port_ = 0;
      close(fd_);
      fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd_ >= 0 && setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 && bindTo(0)) {
        struct sockaddr_in a = {};
        socklen_t n = sizeof a;
        if (getsockname(fd_, reinterpret_cast<struct sockaddr*>(&a), &n) == 0) {
          port_ = ntohs(a.sin_port);
        }
      }
    }
  }
  ~ReservedPort() {
    if (fd_ >= 0) close(fd_);
  }
  ReservedPort(const ReservedPort&) = delete;
  ReservedPort& operator=(const ReservedPort&) = delete;

  int port() const { return port_; }

 private:
  bool bindTo(int port) {
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return bind(fd_, reinterpret_cast<struct sockaddr*>(&a), sizeof a) == 0;
  }

  int fd_;
  int port_ = 0;
};

// A socket listening on 127.0.0.1 at a port the kernel chose (stored in
// *port), close-on-exec; -1 when it cannot be made.
inline int listenLoopback(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&a), n) != 0 || listen(fd, 5) != 0 ||
      getsockname(fd, reinterpret_cast<struct sockaddr*>(&a), &n) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

// A connected descriptor (close-on-exec), or -1.
inline int connectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The next line from fd without its LF, keeping what was read beyond it in
// *pending; "<eof>" at the end of input, "<timeout>" after timeoutMs of
// silence.
inline std::string readLineFrom(int fd, std::string* pending, int timeoutMs) {
  for (;;) {
    size_t lf = pending->find('\n');
    if (lf != std::string::npos) {
      std::string line = pending->substr(0, lf);
      pending->erase(0, lf + 1);
      return line;
    }
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return "<timeout>";
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return "<eof>";
    pending->append(buffer, static_cast<size_t>(n));
  }
}

#endif  // QVL_NET_TEST_LOOPBACK_H_
