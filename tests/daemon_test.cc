// SPDX-License-Identifier: GPL-2.0-or-later
// The daemon as administrators run it: the real program on a scratch
// installation, talked to over loopback.
#include "daemon/daemon.h"

#include <gtest/gtest.h>

#include "core/env.h"
#include "daemon_fixture.h"
#include "protocol/password_hash.h"

namespace daemon_test {
namespace {

class DaemonTest : public DaemonFixture {};

// The command line as a shell runs it: what it printed on standard
// output and on standard error, and its exit status.
struct CommandLine {
  std::string out;
  std::string err;
  int status;
};

TEST_F(DaemonTest, HelpVersionAndUnknownOptions) {
  auto run = [&](const std::string& options) {
    int rc =
        system((kBin + "/QVLserver " + options + " >" + path("out") + " 2>" + path("err")).c_str());
    return CommandLine{readFile(path("out")), readFile(path("err")), WEXITSTATUS(rc)};
  };
  const std::string usage = "QVLserver Pro 2.6.8\nUsage: " + kBin +
                            "/QVLserver [options]\n"
                            "\t--config=FILE\tthe configuration file to use\n"
                            "\t--fg\t\tdo not go to the background (the log also goes to stderr)\n"
                            "\t--stdout\twrite the log to stdout\n"
                            "\t--help\t\tprint this text and exit\n"
                            "\t--version\tprint the version and exit\n\n";
  CommandLine help = run("--fg --help --bogus");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, usage);
  EXPECT_EQ(help.err, "");
  CommandLine version = run("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "QVLserver Pro 2.6.8\n");
  EXPECT_EQ(version.err, "");
  CommandLine unknown = run("--fg --bogus --help");
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "QVLserver: unknown option \"--bogus\"\n" + usage);
  // None of them started a daemon.
  EXPECT_FALSE(std::filesystem::exists(path("log/log")));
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
  EXPECT_TRUE(waitForLog(" L1 login failed from 127.0.0.1 for user \"bob\": Invalid password.\n"));

  // SIGTERM with a client still connected ends the daemon with status 0
  // and takes its pid file away.
  ASSERT_TRUE(std::filesystem::exists(path("pid")));
  int status = stop(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(waitForLog(" L1 sigTermHandler: preparing for termination"));
  EXPECT_FALSE(std::filesystem::exists(path("pid")));
}

// An accounts file written before keeps working: its fixed-salt entries
// log in as they did (only eight characters counting), and a password
// change gives the account the salted form in which every character
// counts.
TEST_F(DaemonTest, OldAccountEntriesLogInUntilTheirPasswordChanges) {
  std::unique_ptr<String> old(legacyPasswordHash("abcdefgh-long-secret"));
  std::string bobLine = readFile(path("conf/accounts"));
  writeFile(path("conf/accounts"), std::string("ann:") + old->cstr() + ":ann@x\n" + bobLine);
  start();
  {
    Client c(port_);
    EXPECT_EQ(c.greet("setProtocol 4"), "OK connected");
    EXPECT_EQ(c.finalLine(), "OK ");
    c.send("login ann abcdefgh-long-secret\nlogin ann abcdefghXYZ\n");
    EXPECT_EQ(c.finalLine(), "OK LOGIN completed");
    EXPECT_EQ(c.finalLine(), "OK LOGIN completed");
    // A login leaves the file as it was.
    EXPECT_EQ(readFile(path("conf/accounts")),
              std::string("ann:") + old->cstr() + ":ann@x\n" + bobLine);
    c.send("changePassword abcdefgh-long-secret\n");
    EXPECT_EQ(c.finalLine(), "OK ");
  }
  std::string file = readFile(path("conf/accounts"));
  ASSERT_EQ(file.rfind("ann:$y$", 0), 0u) << file;
  std::string hash = file.substr(4, file.find(':', 4) - 4);
  EXPECT_TRUE(passwordMatches("abcdefgh-long-secret", hash.c_str()));
  EXPECT_EQ(file, "ann:" + hash + ":ann@x\n" + bobLine);
  ASSERT_EQ(bobLine.rfind("bob:$y$", 0), 0u) << bobLine;

  Client c(port_);
  EXPECT_EQ(c.greet("setProtocol 4"), "OK connected");
  EXPECT_EQ(c.finalLine(), "OK ");
  c.send("login ann abcdefghXYZ\nlogin ann abcdefgh-long-secret\nlogin bob secret\n");
  EXPECT_EQ(c.finalLine(), "ERR Invalid password.");
  EXPECT_EQ(c.finalLine(), "OK LOGIN completed");
  EXPECT_EQ(c.finalLine(), "OK LOGIN completed");
}

// In the foreground the log goes to standard error as well, each line with
// its syslog priority for the journal; a failed login is one line with the
// peer and the user; the pages that monitors poll stay out of level 1.
TEST_F(DaemonTest, TheJournalGetsTheLogWithPriorities) {
  start();
  Client c(port_);
  EXPECT_EQ(c.greet("setProtocol 4"), "OK connected");
  EXPECT_EQ(c.finalLine(), "OK ");
  c.send("login al\"x wrong\n");
  EXPECT_EQ(c.finalLine(), "ERR Unknown user.");
  std::string base = "http://127.0.0.1:" + std::to_string(port_);
  for (const char* page : {"/health", "/metrics", "/healthy"}) {
    system(("curl -s -o /dev/null " + base + page + " 2>/dev/null").c_str());
  }
  ASSERT_TRUE(waitForLog("\"GET /healthy HTTP/1.1\" 404 "));
  std::string log = readFile(path("log/log"));
  // The quote of a user name cannot end the field early.
  EXPECT_NE(log.find(" L1 login failed from 127.0.0.1 for user \"al\\x22x\": Unknown user.\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" L5 127.0.0.1 - - ["), std::string::npos);
  EXPECT_NE(log.find("\"GET /health HTTP/1.1\" 200 "), std::string::npos);
  for (const char* page : {"/health", "/metrics"}) {
    size_t at = log.find(std::string("\"GET ") + page + " HTTP/1.1\"");
    ASSERT_NE(at, std::string::npos) << page;
    size_t lineStart = log.rfind('\n', at) + 1;
    EXPECT_EQ(log.substr(lineStart + 14, 2), "L5") << log.substr(lineStart, at - lineStart);
  }
  stop(SIGTERM);
  std::string journal = readFile(path("stdout"));
  for (const char* line : {"L1 *** QVLserver Pro 2.6.8, ", "L1 Config::reload() started\n",
                           "L1 sigTermHandler: preparing for termination\n"}) {
    EXPECT_NE(journal.find(std::string(" ") + line), std::string::npos) << line;
    size_t at = journal.find(line);
    if (at == std::string::npos) continue;
    size_t lineStart = journal.rfind('\n', at) + 1;
    EXPECT_EQ(journal.substr(lineStart, 4), "<5>T") << line;
  }
  size_t failed = journal.find("L1 login failed from 127.0.0.1 for user ");
  ASSERT_NE(failed, std::string::npos) << journal;
  EXPECT_EQ(journal.substr(journal.rfind('\n', failed) + 1, 4), "<4>T");
  EXPECT_NE(journal.find("L5 127.0.0.1 - - ["), std::string::npos);
  // The time is the journal's own.
  EXPECT_EQ(journal.find("<5>" + readFile(path("log/log")).substr(0, 6)), std::string::npos);
}

// The status port listens on both families too, and sends an IPv6
// browser on to the main port at the address it used.
class StatusPortDaemonTest : public DaemonFixture {
 protected:
  std::string extraConfig() override {
    statusPort_ = statusReservation_.port();
    return "statusPortNo=" + std::to_string(statusPort_) + "\n";
  }
  // The status port, kept for the daemon from tests running beside this one.
  ReservedPort statusReservation_;
  int statusPort_ = 0;
};

TEST_F(StatusPortDaemonTest, RedirectsIPv6AndIPv4Browsers) {
  start();
  struct Case {
    std::string host;
    std::string location;
  } cases[] = {
      {"[::1]", "http://[::1]:" + std::to_string(port_) + "/"},
      {"127.0.0.1", "http://127.0.0.1:" + std::to_string(port_) + "/"},
  };
  for (const Case& c : cases) {
    std::string url = "http://" + c.host + ":" + std::to_string(statusPort_) + "/status.html";
    std::string location;
    // The status thread may still be opening its port. (curl shows the
    // address with a slash.)
    for (int i = 0; i < 500 && location.empty(); i++) {
      system(("curl -g -s -o /dev/null -w '%{redirect_url}' -H 'Host:' '" + url + "' > " +
              path("where") + " 2>/dev/null")
                 .c_str());
      location = readFile(path("where"));
      if (location.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(location, c.location) << c.host;
  }
}

// How often text occurs in the daemon's log.
int occurrences(const std::string& log, const std::string& text) {
  int n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) n++;
  return n;
}

// SIGUSR1 reloads the configuration: a repaired tool path clears /health
// without a page being loaded.
TEST_F(DaemonTest, Usr1ReloadsAndHealthFollows) {
  std::string config = readFile(path("conf/config"));
  std::string missing = path("nothing/sox");
  writeFile(path("conf/config"), config + "soxPath=" + missing + "\n");
  start();
  std::string base = "http://127.0.0.1:" + std::to_string(port_);
  auto health = [&] {
    system(("curl -s -o " + path("health") + " -w '%{http_code}' " + base + "/health > " +
            path("code") + " 2>/dev/null")
               .c_str());
    return readFile(path("code")) + " " + readFile(path("health"));
  };
  EXPECT_EQ(health(), "503 The tool sox (" + missing + ") does not exist\n");
  writeFile(path("conf/config"), config);
  kill(pid_, SIGUSR1);
  ASSERT_TRUE(waitForLog(" L1 sigUsr1Handler: reloading the configuration\n"));
  for (int i = 0; i < 1000 && occurrences(readFile(path("log/log")), "L3 sessionsTotal=") < 2;
       i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(occurrences(readFile(path("log/log")), " L1 Config::reload() started"), 2);
  EXPECT_EQ(health(), "200 ok\n");
}

// While a command client is connected the reload waits for it, as the
// editor's does.
TEST_F(DaemonTest, Usr1ReloadWaitsForTheCommandConnections) {
  start();
  auto client = std::make_unique<Client>(port_);
  EXPECT_EQ(client->greet("setProtocol 4"), "OK connected");
  EXPECT_EQ(client->finalLine(), "OK ");
  kill(pid_, SIGUSR1);
  ASSERT_TRUE(
      waitForLog(" L1 sigUsr1Handler: the reload waits until the command connections are "
                 "closed\n"));
  EXPECT_EQ(occurrences(readFile(path("log/log")), " L1 Config::reload() started"), 1);
  client.reset();
  for (int i = 0;
       i < 1000 && occurrences(readFile(path("log/log")), " L1 Config::reload() started") < 2;
       i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(occurrences(readFile(path("log/log")), " L1 Config::reload() started"), 2);
}

// A command client over IPv6 and one over IPv4 on the one port; the log
// names each by its own address.
TEST_F(DaemonTest, ServesIPv6AndIPv4ByDefault) {
  start();
  int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in6 address = {};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  address.sin6_port = htons(static_cast<uint16_t>(port_));
  ASSERT_EQ(connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
  std::string pending;
  (void)!::send(fd, "QVLP noop\n", 10, MSG_NOSIGNAL);
  std::string line;
  do {
    line = readLineFrom(fd, &pending, 10000);
  } while (line.rfind("OK ", 0) != 0 && line[0] != '<');
  EXPECT_EQ(line, "OK connected");
  close(fd);
  EXPECT_TRUE(waitForLog(" peerName <::1> port = "));
  Client c(port_);
  EXPECT_EQ(c.greet(), "OK connected");
  EXPECT_TRUE(waitForLog(" peerName <127.0.0.1> port = "));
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

// A sleep ends the process with status 3: a busy port must not be waited
// for.
class NoSleepEnv : public Env {
 public:
  void sleepMillis(int) override { _exit(3); }
};

TEST_F(DaemonTest, BusyPortIsRefusedAtOnce) {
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
  EXPECT_NE(err.find("QVLserver: cannot bind socket to port " + std::to_string(port_) +
                     ": Address already in use"),
            std::string::npos)
      << err;
  // The second daemon leaves no pid file behind; the first keeps its own.
  EXPECT_FALSE(std::filesystem::exists(path("pid2")));
  EXPECT_EQ(daemonPid(), pid_);
}

}  // namespace
}  // namespace daemon_test
