// SPDX-License-Identifier: GPL-2.0-or-later
// The daemon as administrators run it: the real program on a scratch
// installation, talked to over loopback.
#include "daemon/daemon.h"

#include <gtest/gtest.h>

#include "core/env.h"
#include "daemon_fixture.h"

namespace daemon_test {
namespace {

class DaemonTest : public DaemonFixture {};

TEST_F(DaemonTest, UnknownOptionPrintsVersionAndUsage) {
  std::string out = path("usage");
  int rc = system((kBin + "/QVLserver --fg --bogus >" + out + " 2>&1").c_str());
  EXPECT_EQ(WEXITSTATUS(rc), 0);
  EXPECT_EQ(readFile(out), "QVLserver Pro 2.6.8\nUsage: " + kBin +
                               "/QVLserver [options]\n\t--config=FILE\tthe configuration file to "
                               "use\n\t--fg\t\tdo not go to the background\n\t--stdout\twrite the "
                               "log to stdout\n\n");
}

TEST_F(DaemonTest, StartsLogsInAndStopsOnTerm) {
  start();
  EXPECT_EQ(daemonPid(), pid_);
  std::string log = readFile(path("log/log"));
  EXPECT_NE(log.find(" L1 *** QVLserver Pro 2.6.8, "), std::string::npos);
  EXPECT_NE(log.find(" L1 uid = " + std::to_string(getuid()) + ", euid = "), std::string::npos);
  EXPECT_NE(log.find(" L1 Config::reload() started"), std::string::npos);
  EXPECT_EQ(log.find(" L1 reload(): "), std::string::npos) << log;  // no set-up problem
  // The spool store was built after the reload.
  size_t store = log.find(" L3 sessionsTotal=0, sizeInKBytes = 0, reservedBlocks = ");
  EXPECT_NE(store, std::string::npos);
  EXPECT_GT(store, log.find(" L1 Config::reload() started"));

  Client c(port_);
  EXPECT_EQ(c.greet("setProtocol 4"), "OK connected");
  EXPECT_EQ(c.finalLine(), "OK ");
  c.send("login bob wrong\nlogin bob secret\nnoop\n");
  EXPECT_EQ(c.finalLine(), "ERR Invalid password.");
  EXPECT_EQ(c.finalLine(), "OK LOGIN completed");
  EXPECT_EQ(c.finalLine(), "OK ");

  // SIGTERM with a client still connected ends the daemon with status 0.
  int status = stop(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(waitForLog(" L1 sigTermHandler: preparing for termination"));
}

// A daemon started again in the same installation is waited for itself,
// not taken as ready by what the one before it logged.
TEST_F(DaemonTest, AStartAfterAStopWaitsForTheNewDaemon) {
  start();
  ASSERT_TRUE(WIFEXITED(stop(SIGTERM)));
  for (int sig : {SIGKILL, SIGTERM}) {
    start();
    Client c(port_);
    ASSERT_TRUE(c.connected());
    EXPECT_EQ(c.greet(), "OK connected");
    stop(sig);
  }
}

// A browser speaks first: the same port answers it over HTTP.
TEST_F(DaemonTest, BrowsersAreServedOnTheSamePort) {
  // No "<body>": the scratch document directory has no page fragments.
  writeFile(path("http/hello.html"), "<html>hello</html>\n");
  start();
  std::string base = "http://127.0.0.1:" + std::to_string(port_);
  std::string out = path("curl.out");
  int rc = system(("curl -s -o " + out + " -w '%{http_code}' " + base + "/hello.html > " +
                   path("code") + " 2>/dev/null")
                      .c_str());
  EXPECT_EQ(WEXITSTATUS(rc), 0);
  EXPECT_EQ(readFile(path("code")), "200");
  EXPECT_EQ(readFile(out), "<html>hello</html>\n");
  // The access line of the request.
  EXPECT_TRUE(waitForLog("\"GET /hello.html HTTP/1.1\" 200 19"));
  // A file that does not exist gets 404, logged as an access, no error.
  rc = system(("curl -s -o /dev/null -w '%{http_code}' " + base + "/missing.html > " +
               path("code") + " 2>/dev/null")
                  .c_str());
  EXPECT_EQ(WEXITSTATUS(rc), 0);
  EXPECT_EQ(readFile(path("code")), "404");
  EXPECT_TRUE(waitForLog("\"GET /missing.html HTTP/1.1\" 404 "));
  EXPECT_EQ(readFile(path("log/log")).find("Cannot open"), std::string::npos);
  // A target with ".." gets 404.
  system(("curl -s --path-as-is -o /dev/null -w '%{http_code}' " + base + "/a/../hello.html > " +
          path("code"))
             .c_str());
  EXPECT_EQ(readFile(path("code")), "404");
}

TEST_F(DaemonTest, HupReopensTheLog) {
  start();
  rename(path("log/log").c_str(), path("log/log.1").c_str());
  kill(pid_, SIGHUP);
  for (int i = 0; i < 500 && access(path("log/log").c_str(), F_OK) != 0; i++) usleep(10000);
  EXPECT_NE(readFile(path("log/log.1")).find(" L1 sigHupHandler: reopening the log file"),
            std::string::npos);
  Client c(port_);
  EXPECT_EQ(c.greet(), "OK connected");
  EXPECT_TRUE(waitForLog("Server::Server started"));
}

TEST_F(DaemonTest, GoesToTheBackgroundWithItsPidFile) {
  int rc = system(("BINDIR=" + kBin + " TOOLSDIR=" + path("tools") + " pidFile=" + path("pid") +
                   " QVLserverConfig=" + path("conf/config") + " " + kBin + "/QVLserver >" +
                   path("stdout") + " 2>&1")
                      .c_str());
  EXPECT_EQ(WEXITSTATUS(rc), 0);  // the parent leaves at once
  ASSERT_TRUE(waitForLog("waiting for request..."));
  int pid = daemonPid();
  ASSERT_GT(pid, 0);
  // The main thread's id in the log is the background process's id.
  EXPECT_TRUE(waitForLog(" T" +
                         std::string(5 - std::min<size_t>(5, std::to_string(pid).size()), '0') +
                         std::to_string(pid % 100000) + " L1 *** QVLserver"));
  Client c(port_);
  EXPECT_EQ(c.greet(), "OK connected");
  kill(pid, SIGTERM);
  for (int i = 0; i < 500 && kill(pid, 0) == 0; i++) usleep(10000);
  EXPECT_NE(kill(pid, 0), 0);
  if (kill(pid, 0) == 0) kill(pid, SIGKILL);  // never leave a daemon behind
}

TEST_F(DaemonTest, ThousandConnectionsLeaveNothingBehind) {
  start();
  auto cycle = [&](int n) {
    for (int i = 0; i < n; i++) {
      // Greeted, then gone: the server sees the end of input and ends.
      Client c(port_);
      EXPECT_EQ(c.greet("setProtocol 4"), "OK connected");
    }
  };
  cycle(50);  // the daemon's lasting allocations are made
  // Settled: only the main thread and the signal watcher are left.
  for (int i = 0; i < 1000 && threadsOf(pid_) > 2; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  int threads = threadsOf(pid_);
  int descriptors = descriptorsOf(pid_);
  long resident = residentKbOf(pid_);
  cycle(1000);
  // The last connection threads end a moment after their clients.
  for (int i = 0; i < 1000 && (threadsOf(pid_) > threads || descriptorsOf(pid_) > descriptors);
       i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(threadsOf(pid_), threads);
  EXPECT_EQ(descriptorsOf(pid_), descriptors);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // A leak of even a few hundred bytes per connection would show here (the
  // sanitizers' own bookkeeping grows instead, so their builds skip it).
  EXPECT_LT(residentKbOf(pid_) - resident, 1024) << resident;
#else
  (void)resident;
#endif
}

// Sleeps return at once, so the bind retries take no time.
class NoSleepEnv : public Env {
 public:
  void sleepMillis(int) override {}
};

TEST_F(DaemonTest, BusyPortGivesUpAfterTheRetries) {
  start();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    dup2(fds[1], 2);
    static NoSleepEnv env;
    Env::set(&env);
    setenv("BINDIR", kBin.c_str(), 1);
    setenv("TOOLSDIR", path("tools").c_str(), 1);
    setenv("pidFile", path("pid2").c_str(), 1);
    setenv("QVLserverConfig", path("conf/config").c_str(), 1);
    char program[] = "QVLserver";
    char fg[] = "--fg";
    char* argv[] = {program, fg, nullptr};
    _exit(runDaemon(2, argv));
  }
  close(fds[1]);
  std::string err;
  char b[512];
  ssize_t n;
  while ((n = read(fds[0], b, sizeof b)) > 0) err.append(b, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(err.find("cannot bind socket to port " + std::to_string(port_)), std::string::npos)
      << err;
}

}  // namespace
}  // namespace daemon_test
