// SPDX-License-Identifier: GPL-2.0-or-later
// The real daemon at its limits: ended in the middle of a burst of
// requests, started a second time on the same pid file, and out of
// descriptors.
#include <sys/resource.h>

#include <atomic>

#include "core/test_support.h"
#include "daemon_fixture.h"
#include "net/server_socket.h"

namespace daemon_test {
namespace {

class DaemonLimitsTest : public DaemonFixture {
 protected:
  // Moves the log aside, so that the next start is told by its own lines.
  void setLogAside(const std::string& name) {
    rename(path("log/log").c_str(), path("log/" + name).c_str());
  }

  // Runs a second daemon on the same installation (and pid file) to its
  // end, at most 20 seconds; returns its wait status and its output.
  int runSecond(std::vector<std::string> options, std::string* output) {
    pid_t pid = fork();
    if (pid == 0) execDaemon(options, path("second.out"));
    int status = -1;
    for (int i = 0; i < 2000; i++) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        *output = readFile(path("second.out"));
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    *output = readFile(path("second.out"));
    return -2;
  }
};

// One client of a burst, until the daemon is gone or 2000 rounds have
// passed. Kind 0 fetches a page, kind 1 is a command client, kind 2 sends
// its request head slowly, so that threads are inside the request parser
// when the daemon ends.
void burstClient(int port, int kind, std::atomic<int>* served) {
  static const std::string kCommands = "QVLP noop\nquit\n";
  for (int round = 0; round < 2000; round++) {
    int fd = connectTo(port);
    if (fd < 0) return;  // the daemon has gone
    std::string head = "GET /hello.html HTTP/1.0\r\nUser-Agent: burst\r\n";
    if (kind == 1) {
      (void)!send(fd, kCommands.data(), kCommands.size(), MSG_NOSIGNAL);
    } else if (kind == 0) {
      head += "\r\n";
      (void)!send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    } else {
      for (size_t i = 0; i < head.size(); i++) {
        if (send(fd, head.data() + i, 1, MSG_NOSIGNAL) != 1) break;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
      (void)!send(fd, "\r\n", 2, MSG_NOSIGNAL);
    }
    std::string pending;
    std::string line = readLineFrom(fd, &pending, 5000);
    if (line.rfind("HTTP/1.0 200", 0) == 0 || line.rfind("INFO ", 0) == 0) (*served)++;
    close(fd);
  }
}

// SIGTERM while connection threads are in the middle of requests: the
// daemon ends with status 0 every time, and no thread trips over objects
// that the end of the process has destroyed (under the sanitizers such a
// use shows up as a report and a crash status).
TEST_F(DaemonLimitsTest, TermDuringABurstOfRequestsEndsCleanlyEveryTime) {
  writeFile(path("http/hello.html"), "<html><body>hello</body></html>\n");
  for (int round = 0; round < 10; round++) {
    start();
    std::atomic<int> served{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 12; c++) clients.emplace_back(burstClient, port_, c % 3, &served);
    for (int i = 0; i < 1000 && served.load() < 30; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    int status = stop(SIGTERM);
    for (std::thread& t : clients) t.join();
    std::string log = readFile(path("log/log"));
    std::string out = readFile(path("stdout"));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "round " << round << ", status " << status << "\n"
        << out;
    EXPECT_EQ(countOf(log, " L1 sigTermHandler: preparing for termination\n"), 1) << round;
    EXPECT_EQ(log.find("sigSegvHandler"), std::string::npos) << round;
    EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
    EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
    setLogAside("log." + std::to_string(round));
    if (HasFailure()) break;
  }
}

// The pid file names the daemon that holds it. A second start finds it
// locked: it says so, leaves the file alone and ends with status 1, in the
// foreground and before going to the background alike.
TEST_F(DaemonLimitsTest, ASecondStartLeavesThePidFileAlone) {
  start();
  std::string pidText = readFile(path("pid"));
  ASSERT_EQ(pidText, std::to_string(pid_) + "\n");
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--fg"}, std::vector<std::string>{}}) {
    std::string output;
    int status = runSecond(options, &output);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << output;
    EXPECT_EQ(output, "QVLserver: the pid file " + path("pid") +
                          " is locked by a running daemon (pid " + std::to_string(pid_) +
                          "); not started\n");
    EXPECT_EQ(readFile(path("pid")), pidText);
  }
  Client c(port_);
  EXPECT_EQ(c.greet(), "OK connected");

  // A daemon that died leaves its pid in the file but no lock: the next
  // start takes the file over.
  stop(SIGKILL);
  setLogAside("log.first");
  start();
  EXPECT_EQ(readFile(path("pid")), std::to_string(pid_) + "\n");
}

// Out of descriptors: the accept loop says so once, waits while the
// connections it cannot take queue up, and serves again once descriptors
// are free. At start the soft limit was raised to the hard one.
TEST_F(DaemonLimitsTest, RunningOutOfDescriptorsIsSurvived) {
  descriptorLimit_ = {48, 96};
  start();
  struct rlimit limit = {};
  ASSERT_EQ(prlimit(pid_, RLIMIT_NOFILE, nullptr, &limit), 0);
  EXPECT_EQ(limit.rlim_cur, 96u);
  EXPECT_EQ(limit.rlim_max, 96u);
  // Silent peers hold a descriptor each through the ten seconds in which
  // they may still turn out to be browsers.
  std::vector<int> silent;
  for (int i = 0; i < 200; i++) {
    int fd = connectTo(port_);
    if (fd >= 0) silent.push_back(fd);
  }
  const std::string failed = "accept() failed on port " + std::to_string(port_) +
                             ": errno = 24 <Too many open files>, waiting";
  EXPECT_TRUE(waitForLog(failed));
  // Several attempts later the line still stands alone.
  std::this_thread::sleep_for(std::chrono::milliseconds(5 * ServerSocket::kShortageRetryMs));
  EXPECT_EQ(countOf(readFile(path("log/log")), failed), 1);
  EXPECT_EQ(kill(pid_, 0), 0);

  for (int fd : silent) close(fd);
  EXPECT_TRUE(waitForLog("accept() works again on port " + std::to_string(port_) + " after "));
  // (Identical lines in a row would have been folded into a "repeated" line.)
  EXPECT_EQ(readFile(path("log/log")).find(failed + "\nrepeated "), std::string::npos);
  Client c(port_);
  EXPECT_EQ(c.greet(), "OK connected");
}

}  // namespace
}  // namespace daemon_test
