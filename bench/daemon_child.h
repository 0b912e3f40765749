// SPDX-License-Identifier: GPL-2.0-or-later
// What the benchmarks that run the real daemon share: the daemon of a
// scratch installation as a child in the foreground, and the client side
// of a command connection (sending all bytes, waiting for a command's
// final line). Benchmark-only; one thread uses a Daemon.
#ifndef QVL_BENCH_DAEMON_CHILD_H_
#define QVL_BENCH_DAEMON_CHILD_H_

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "net/test_loopback.h"
#include "scratch_installation.h"

namespace bench {

// The daemon in the foreground, as our child, from construction (when
// its accept loop waits, at most a minute) to destruction (SIGTERM, then
// SIGKILL after five seconds); descriptorLimit (may be null) as in
// ScratchInstallation::execDaemon.
class Daemon {
 public:
  explicit Daemon(const daemon_test::ScratchInstallation& site,
                  const struct rlimit* descriptorLimit = nullptr) {
    pid_ = fork();
    if (pid_ == 0) site.execDaemon({"--fg"}, site.path("daemon.out"), descriptorLimit);
    for (int i = 0; i < 600 && !ready(site.port()); i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ~Daemon() {
    kill(pid_, SIGTERM);
    for (int i = 0; i < 500; i++) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;
  pid_t pid() const { return pid_; }

 private:
  static bool ready(int port) {
    int fd = connectTo(port);
    if (fd < 0) return false;
    close(fd);
    return true;
  }
  pid_t pid_ = -1;
};

inline bool sendText(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Lines up to the next OK or ERR line, each within waitMs; that line, or
// "<eof>"/"<timeout>".
inline std::string replyLine(int fd, std::string* pending, int waitMs) {
  for (int i = 0; i < 100000; i++) {
    std::string line = readLineFrom(fd, pending, waitMs);
    if (line.rfind("OK ", 0) == 0 || line.rfind("ERR ", 0) == 0 || line[0] == '<') return line;
  }
  return "<too many lines>";
}

// The value N of the argument "name=N", or fallback when there is none.
inline int intArgument(int argc, char** argv, const char* name, int fallback) {
  size_t n = strlen(name);
  for (int i = 1; i < argc; i++) {
    if (strncmp(argv[i], name, n) == 0 && argv[i][n] == '=') return atoi(argv[i] + n + 1);
  }
  return fallback;
}

}  // namespace bench

#endif  // QVL_BENCH_DAEMON_CHILD_H_
