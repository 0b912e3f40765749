// SPDX-License-Identifier: GPL-2.0-or-later
// The tests that run the real program: a scratch installation
// (scratch_installation.h) with a virtual CD writer and an accounts file
// with one account, and the daemon started on a free port (foreground,
// its own process) with helpers to talk to it over loopback.
#ifndef QVL_TESTS_DAEMON_FIXTURE_H_
#define QVL_TESTS_DAEMON_FIXTURE_H_

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/test_support.h"
#include "net/test_loopback.h"
#include "protocol/password_hash.h"
#include "scratch_installation.h"

namespace daemon_test {

inline const std::string kBin = QVL_BIN_DIR;

// The access lines of log answered 404 or 500, except those of a favicon
// (which browsers ask for whether or not a server has one).
inline std::vector<std::string> failedRequests(const std::string& log) {
  std::vector<std::string> failed;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    bool answered = line.find(" - - [") != std::string::npos;
    bool failure =
        line.find("\" 404 ") != std::string::npos || line.find("\" 500 ") != std::string::npos;
    if (answered && failure && line.find("/favicon.ico ") == std::string::npos) {
      failed.push_back(line);
    }
  }
  return failed;
}

// A command client that starts with the "QVLP" hand-over, so that it is
// greeted at once instead of after ten seconds of silence.
class Client {
 public:
  explicit Client(int port) : fd_(connectTo(port)) {}
  ~Client() {
    if (fd_ >= 0) close(fd_);
  }
  bool connected() const { return fd_ >= 0; }
  void send(const std::string& text) {
    if (fd_ >= 0) (void)!::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
  }
  // The next line without LF; "<eof>" or "<timeout>".
  std::string readLine(int timeoutMs = 10000) { return readLineFrom(fd_, &pending_, timeoutMs); }

  // Lines up to and including the next OK or ERR line; its text.
  std::string finalLine() {
    for (;;) {
      std::string line = readLine();
      if (line.rfind("OK ", 0) == 0 || line.rfind("ERR ", 0) == 0 || line[0] == '<') return line;
    }
  }
  // The next n bytes as they come (the data of a line, say); fewer at the
  // end or after timeoutMs of silence.
  std::string readBytes(size_t n, int timeoutMs = 10000) {
    while (pending_.size() < n) {
      struct pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, timeoutMs) <= 0) break;
      char buffer[65536];
      ssize_t got = read(fd_, buffer, sizeof buffer);
      if (got <= 0) break;
      pending_.append(buffer, static_cast<size_t>(got));
    }
    std::string bytes = pending_.substr(0, n);
    pending_.erase(0, bytes.size());
    return bytes;
  }
  // Greets with protocol 4 and logs in as bob (password "secret", the
  // fixture's account); whether every reply was the expected one.
  bool logIn() {
    if (greet("setProtocol 4") != "OK connected" || finalLine() != "OK ") return false;
    send("login bob secret\n");
    return finalLine() == "OK LOGIN completed";
  }
  // Sends a job command (burnSession, blank ...) and returns its lines up
  // to and including the final one (or "<eof>" / "<timeout>").
  std::vector<std::string> job(const std::string& command, int lineTimeoutMs = 60000) {
    send(command + "\n");
    std::vector<std::string> lines;
    for (std::string line = readLine(lineTimeoutMs);; line = readLine(lineTimeoutMs)) {
      lines.push_back(line);
      if (line.rfind("OK ", 0) == 0 || line.rfind("ERR ", 0) == 0 || line[0] == '<') break;
    }
    return lines;
  }
  // "QVLP" and the first command line; returns the greeting's final line.
  std::string greet(const std::string& firstCommand = "noop") {
    send("QVLP " + firstCommand + "\n");
    return finalLine();
  }

 private:
  int fd_;
  std::string pending_;
};

class DaemonFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    site_ = std::make_unique<ScratchInstallation>(kBin, "qvl-daemon-");
    ASSERT_TRUE(site_->ok());
    dir_ = site_->dir();
    // qvl reads the settings of the scratch folder, never the tester's own.
    setenv("XDG_CONFIG_HOME", path("xdg").c_str(), 1);
    unsetenv("QVL_SERVER");
    port_ = site_->port();
    site_->configure("logLevel=5\nanonymousUse=off\n" + extraConfig());
    std::unique_ptr<String> hash(hashPassword("secret"));
    writeFile(path("conf/accounts"), std::string("bob:") + hash->cstr() + ":\n");
    chmod(path("conf/accounts").c_str(), 0600);
    ASSERT_TRUE(site_->addVirtualCdWriter());
  }

  void TearDown() override {
    stop(SIGKILL);
    site_.reset();
  }

  virtual std::string extraConfig() { return ""; }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Starts the daemon with the options (after the program name); waits
  // until it accepts connections. A daemon started before in the same
  // installation has logged that it waits already: only the log written
  // after the fork counts.
  void start(std::vector<std::string> options = {"--fg"}) {
    size_t logged = readFile(path("log/log")).size();
    pid_ = fork();
    if (pid_ == 0) execDaemon(options, path("stdout"));
    ASSERT_TRUE(waitForLog("waiting for request...", 20000, logged)) << readFile(path("stdout"));
  }

  // In a forked child: the daemon with the options and the descriptor
  // limits of the test, its standard output and error into the file out.
  [[noreturn]] void execDaemon(std::vector<std::string> options, const std::string& out) {
    site_->execDaemon(options, out, descriptorLimit_.rlim_max > 0 ? &descriptorLimit_ : nullptr);
  }

  // Whether the log shows text within a few seconds, written at or after
  // byte from (of a log that has not been archived and begun anew since).
  bool waitForLog(const std::string& text, int timeoutMs = 20000, size_t from = 0) {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
      std::string log = readFile(path("log/log"));
      if (log.find(text, log.size() < from ? 0 : from) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // The status page as the daemon answers it, head and body, with LF line
  // ends.
  std::string statusPage() {
    int fd = connectTo(port_);
    const char request[] = "GET /status.html HTTP/1.0\r\n\r\n";
    (void)!::send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
    std::string pending, page;
    for (std::string line; (line = readLineFrom(fd, &pending, 10000)) != "<eof>";) {
      if (line == "<timeout>") break;
      page += line + "\n";
    }
    close(fd);
    return page;
  }

  // The daemon's pid from its pid file (a daemon in the background is not
  // our child).
  int daemonPid() { return atoi(readFile(path("pid")).c_str()); }

  // Sends sig to the daemon and returns its wait status (our child only).
  int stop(int sig) {
    if (pid_ <= 0) return -1;
    kill(pid_, sig);
    int status = -1;
    for (int i = 0; i < 1000; i++) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return -2;  // did not end in time
  }

  static int countEntries(const std::string& dir) {
    int n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(dir, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      n++;
    }
    return n;
  }
  int threadsOf(int pid) { return countEntries("/proc/" + std::to_string(pid) + "/task"); }
  int descriptorsOf(int pid) { return countEntries("/proc/" + std::to_string(pid) + "/fd"); }
  long residentKbOf(int pid) {
    std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : atol(status.c_str() + at + 6);
  }

  std::unique_ptr<ScratchInstallation> site_;
  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  // The descriptor limits the daemon starts with (none set: the test's).
  struct rlimit descriptorLimit_ = {0, 0};
};

}  // namespace daemon_test

#endif  // QVL_TESTS_DAEMON_FIXTURE_H_
