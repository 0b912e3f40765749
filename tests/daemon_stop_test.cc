// SPDX-License-Identifier: GPL-2.0-or-later
// The tools of a job end with the daemon: a stop (SIGTERM) ends them and
// so does kill -9 of the daemon, so no writing tool goes on alone and
// keeps the writer from the next daemon. And a writer that a tool left
// running by an earlier daemon still holds is reported at the start and
// given to no job until the tool has ended.
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "daemon_fixture.h"

namespace daemon_test {
namespace {

// The state letter of process pid in /proc ('\0' when it is gone).
char processState(int pid) {
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return '\0';
  return stat[close + 2];
}

// The direct children of pid.
std::vector<int> childrenOf(int pid) {
  std::vector<int> found;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string stat = readFile(it->path().string() + "/stat");
    size_t close = stat.rfind(')');
    int ppid = 0;
    char state = 0;
    if (close != std::string::npos &&
        sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == pid) {
      found.push_back(atoi(it->path().filename().c_str()));
    }
  }
  return found;
}

// Whether one of pids is a writing run of cdrecord.
bool writing(const std::vector<int>& pids) {
  for (int pid : pids) {
    std::string args = readFile("/proc/" + std::to_string(pid) + "/cmdline");
    if (args.find(std::string("-data") + '\0') != std::string::npos) return true;
  }
  return false;
}

class DaemonStopTest : public DaemonFixture {
 protected:
  std::string extraConfig() override { return "ejectOnReservation=off\n"; }

  // Starts a burn that hangs in the middle of the disc; returns the
  // client once the writing tool runs.
  std::unique_ptr<Client> hangingBurn() {
    EXPECT_EQ(system((kBin + "/qvl-vdrive insert 1 CD-R >/dev/null").c_str()), 0);
    EXPECT_EQ(system((kBin + "/qvl-vdrive fault 1 hang 50 >/dev/null").c_str()), 0);
    auto c = std::make_unique<Client>(port_);
    EXPECT_EQ(c->greet("setProtocol 4"), "OK connected");
    EXPECT_EQ(c->finalLine(), "OK ");
    c->send("login bob secret\n");
    EXPECT_EQ(c->finalLine(), "OK LOGIN completed");
    c->send("newSession s\n");
    EXPECT_EQ(c->finalLine().rfind("OK", 0), 0u);
    std::string big(1 << 20, 'h');
    c->send("putFile big.bin " + std::to_string(big.size()) + " 644 0\n" + big);
    EXPECT_EQ(c->finalLine(), "OK file stored");
    c->send("burnSession\n");
    for (std::string line = c->readLine(); line != "HINT cdrecord started"; line = c->readLine()) {
      if (line[0] == '<' || line.rfind("ERR", 0) == 0) {
        ADD_FAILURE() << line;
        break;
      }
    }
    return c;
  }

  // Whether every one of pids has ended (gone, or a zombie left to be
  // reaped) within a bound; the ones still running are killed then.
  static bool allEnd(const std::vector<int>& pids) {
    for (int i = 0; i < 1000; i++) {
      bool running = false;
      for (int pid : pids) {
        char state = processState(pid);
        if (state != '\0' && state != 'Z') running = true;
      }
      if (!running) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (int pid : pids) kill(pid, SIGKILL);
    return false;
  }
};

TEST_F(DaemonStopTest, TheToolsOfAJobEndWithTheDaemon) {
  for (int sig : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(sig == SIGTERM ? "a stop" : "kill -9");
    start();
    std::unique_ptr<Client> c = hangingBurn();
    // The hint comes before the tool starts.
    std::vector<int> tools;
    for (int i = 0; i < 2000 && !writing(tools); i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      tools = childrenOf(pid_);
    }
    ASSERT_TRUE(writing(tools));
    int status = stop(sig);
    if (sig == SIGTERM) {
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    EXPECT_TRUE(allEnd(tools));
    if (sig == SIGTERM) {
      EXPECT_NE(readFile(path("log/log")).find(" L1 sigTermHandler: tools ended: "),
                std::string::npos);
    }
    ASSERT_EQ(system((kBin + "/qvl-vdrive fault 1 off >/dev/null").c_str()), 0);
  }
}

// Pages fetched by many clients at once are all answered, and a stop
// just after them, while the threads that served them wait in accept for
// the next connection, ends the daemon at once and cleanly.
TEST_F(DaemonStopTest, AStopWhileThreadsWaitInAcceptEndsTheDaemon) {
  constexpr int kClients = 16;
  constexpr int kEach = 8;
  start();
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; c++) {
    clients.emplace_back([&] {
      for (int i = 0; i < kEach; i++) {
        // Answered, with a status line (the page itself is not installed
        // here).
        std::string page = statusPage();
        EXPECT_EQ(page.substr(0, 9), "HTTP/1.0 ") << page;
        if (page.rfind("HTTP/1.0 ", 0) == 0) answered++;
      }
    });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(answered, kClients * kEach);
  int status = stop(SIGTERM);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(readFile(path("log/log")).find("sigTermHandler: preparing for termination"),
            std::string::npos);
}

// Starts argv as an orphan (its parent ends at once, as a daemon that
// left it behind); returns its pid.
int startOrphan(std::vector<std::string> argv) {
  int report[2];
  if (pipe(report) != 0) return -1;
  pid_t middle = fork();
  if (middle == 0) {
    pid_t tool = fork();
    if (tool == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      std::vector<char*> args;
      for (std::string& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    (void)!write(report[1], &tool, sizeof tool);
    _exit(0);
  }
  close(report[1]);
  pid_t tool = -1;
  if (read(report[0], &tool, sizeof tool) != sizeof tool) tool = -1;
  close(report[0]);
  waitpid(middle, nullptr, 0);
  return static_cast<int>(tool);
}

TEST_F(DaemonStopTest, AWriterThatALeftoverToolHoldsWaitsUntilTheToolHasEnded) {
  ASSERT_EQ(system((kBin + "/qvl-vdrive insert 1 CD-R >/dev/null").c_str()), 0);
  ASSERT_EQ(system((kBin + "/qvl-vdrive fault 1 hang 50 >/dev/null").c_str()), 0);
  writeFile(path("left.iso"), std::string(1 << 20, 'l'));
  // The orphan comes to this process, which reaps it once it is killed.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int leftover =
      startOrphan({kBin + "/cdrecord-dummy", "dev=0,0,0", "-v", "-data", path("left.iso")});
  ASSERT_GT(leftover, 0);
  start();
  EXPECT_TRUE(waitForLog(
      " L1 writer 1 (QVL VCD-RW 1.00) is held by pid " + std::to_string(leftover) + " (" + kBin +
      "/cdrecord-dummy dev=0,0,0 -v -data " + path("left.iso") + "), not used until it ends"))
      << readFile(path("log/log"));
  Client c(port_);
  ASSERT_EQ(c.greet("setProtocol 4"), "OK connected");
  EXPECT_EQ(c.finalLine(), "OK ");
  c.send("login bob secret\nnewSession s\nputFile a.txt 6 644 0\nalpha\n");
  EXPECT_EQ(c.finalLine(), "OK LOGIN completed");
  EXPECT_EQ(c.finalLine().rfind("OK", 0), 0u);
  EXPECT_EQ(c.finalLine(), "OK file stored");
  c.send("burnSession\n");
  // The tool is ahead of the job in the writer's queue.
  for (std::string line = c.readLine(); line != "HINT rank 1"; line = c.readLine()) {
    ASSERT_NE(line, "HINT writer reserved");
    ASSERT_FALSE(line[0] == '<' || line.rfind("OK", 0) == 0 || line.rfind("ERR", 0) == 0) << line;
  }
  // The tool ends; the job then gets the writer and a new disc.
  ASSERT_EQ(system((kBin + "/qvl-vdrive fault 1 off >/dev/null").c_str()), 0);
  kill(leftover, SIGKILL);
  EXPECT_EQ(waitpid(leftover, nullptr, 0), leftover);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  ASSERT_EQ(system((kBin + "/qvl-vdrive insert 1 CD-R >/dev/null").c_str()), 0);
  std::string final = c.finalLine();
  EXPECT_EQ(final, "OK cdrecord success") << readFile(path("log/log"));
  EXPECT_NE(readFile(path("log/log"))
                .find(" L1 writer 1 is free again: pid " + std::to_string(leftover) + " has ended"),
            std::string::npos);
}

}  // namespace
}  // namespace daemon_test
