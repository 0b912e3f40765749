// SPDX-License-Identifier: GPL-2.0-or-later
// A stand-in daemon for the client's tests of what the real one rarely
// does on cue (placeholder sectors, a line lost in the middle of a job):
// it listens on loopback, accepts one connection in its own thread and
// runs a script on it that reads command lines and data and writes reply
// lines. The real daemon is used wherever it can be. Test-only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

#include "common/unique_fd.h"

namespace qvl::client {

// The script's end of the connection. Reads wait at most ten seconds.
class PeerLink {
 public:
  explicit PeerLink(int fd) : fd_(fd) {}
  // The next line without LF; "" at the end of input.
  std::string readLine() {
    for (;;) {
      size_t lf = pending_.find('\n');
      if (lf != std::string::npos) {
        std::string line = pending_.substr(0, lf);
        pending_.erase(0, lf + 1);
        return line;
      }
      if (!more()) return "";
    }
  }
  // Exactly n bytes (fewer at the end of input).
  std::string readBytes(size_t n) {
    while (pending_.size() < n && more()) {
    }
    std::string bytes = pending_.substr(0, n);
    pending_.erase(0, bytes.size());
    return bytes;
  }
  void send(const std::string& text) { (void)!::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }
  // The greeting of a daemon that allows anonymous use, and the answer to
  // the command on the "QVLP" line.
  void greet() {
    readLine();
    send(
        "INFO QVLserver Pro 2.6.8\nHINT anonymousUse\nHINT defaultSpeed 8 4 4\n"
        "HINT maxSpeed 8\nOK connected\nOK \n");
  }

 private:
  bool more() {
    struct pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) return false;
    char block[65536];
    ssize_t n = read(fd_, block, sizeof block);
    if (n <= 0) return false;
    pending_.append(block, static_cast<size_t>(n));
    return true;
  }

  int fd_;
  std::string pending_;
};

class ScriptedDaemon {
 public:
  explicit ScriptedDaemon(std::function<void(PeerLink&)> script) {
    listener_.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_.get(), reinterpret_cast<struct sockaddr*>(&a), sizeof a);
    listen(listener_.get(), 1);
    socklen_t n = sizeof a;
    getsockname(listener_.get(), reinterpret_cast<struct sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, script] {
      struct pollfd p = {listener_.get(), POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) return;
      tools::UniqueFd peer(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!peer.valid()) return;
      PeerLink link(peer.get());
      script(link);
    });
  }
  ~ScriptedDaemon() { join(); }
  ScriptedDaemon(const ScriptedDaemon&) = delete;
  ScriptedDaemon& operator=(const ScriptedDaemon&) = delete;

  int port() const { return port_; }
  // Waits until the script has ended; what it recorded may be read then.
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  tools::UniqueFd listener_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace qvl::client
