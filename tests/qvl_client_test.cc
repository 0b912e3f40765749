// qvl, the command-line client, against the real daemon on a scratch
// simulation installation: reaching it, logging in, what it tells, and how
// the client ends when it cannot.
#include <sys/stat.h>

#include "daemon_fixture.h"
#include "terminal_run.h"
#include "testing/run_program.h"

namespace daemon_test {
namespace {

using qvl::client::TerminalRun;
using qvl::tools::testing::runProgram;
using qvl::tools::testing::RunResult;

class QvlClientTest : public DaemonFixture {
 protected:
  void SetUp() override {
    DaemonFixture::SetUp();
    unsetenv("QVL_USER");
    unsetenv("QVL_PASSWORD");
    unsetenv("QVLserverConfig");
  }
  std::string server() const { return "127.0.0.1:" + std::to_string(port_); }
  // qvl with the global options for the fixture's daemon and account bob.
  RunResult qvl(std::vector<std::string> args, const char* password = "secret") {
    if (password != nullptr) setenv("QVL_PASSWORD", password, 1);
    std::vector<std::string> argv = {kBin + "/qvl", "--server", server(), "--user", "bob"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = runProgram(argv);
    unsetenv("QVL_PASSWORD");
    return r;
  }
};

TEST_F(QvlClientTest, PingLogsInAndTimesANoop) {
  start();
  RunResult r = qvl({"ping", "-c", "2"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.find("QVLserver Pro 2.6.8 at " + server() + " answered in "), 0u) << r.out;
  EXPECT_TRUE(waitForLog("login bob xxxx"));
  EXPECT_TRUE(waitForLog("command: <noop>"));
  // The password reaches the daemon only inside the login line.
  EXPECT_EQ(readFile(path("log/log")).find("secret"), std::string::npos);

  r = qvl({"--json", "ping"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.find("{\"event\":\"pong\",\"server\":\"QVLserver Pro 2.6.8\""), 0u) << r.out;
}

// The daemon listens on IPv6 as well: qvl reaches it at a bracketed
// address.
TEST_F(QvlClientTest, ReachesTheDaemonOverIPv6) {
  start();
  std::string at = "[::1]:" + std::to_string(port_);
  setenv("QVL_PASSWORD", "secret", 1);
  RunResult r = runProgram({kBin + "/qvl", "--server", at, "--user", "bob", "ping"});
  unsetenv("QVL_PASSWORD");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.find("QVLserver Pro 2.6.8 at " + at + " answered in "), 0u) << r.out;
  EXPECT_TRUE(waitForLog(" peerName <::1> port = "));
}

// A daemon bound to one IPv4 address is not there for IPv6 clients.
class QvlOneAddressTest : public QvlClientTest {
 protected:
  std::string extraConfig() override { return "listenAddress=127.0.0.1\n"; }
};

TEST_F(QvlOneAddressTest, OnlyThatAddressIsServed) {
  start();
  std::string at = "[::1]:" + std::to_string(port_);
  RunResult r = runProgram({kBin + "/qvl", "--server", at, "ping"});
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_EQ(r.err.find("qvl: cannot connect to " + at + ": "), 0u) << r.err;
  r = qvl({"ping"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST_F(QvlClientTest, RefusedLoginsAndAbsentDaemonsGiveStatusThree) {
  start();
  RunResult wrong = qvl({"ping"}, "wrong");
  EXPECT_EQ(wrong.exit_code, 3);
  EXPECT_EQ(wrong.err, "qvl: login as bob at " + server() + " refused: Invalid password.\n");
  EXPECT_EQ(wrong.out, "");

  // No user where the daemon does not allow anonymous use.
  RunResult anonymous = runProgram({kBin + "/qvl", "--server", server(), "ping"});
  EXPECT_EQ(anonymous.exit_code, 3);
  EXPECT_NE(anonymous.err.find("does not allow anonymous use: give --user NAME"), std::string::npos)
      << anonymous.err;

  // No password and no terminal to ask on.
  RunResult none = qvl({"ping"}, nullptr);
  EXPECT_EQ(none.exit_code, 3);
  EXPECT_NE(none.err.find("no password for bob"), std::string::npos) << none.err;

  stop(SIGTERM);
  RunResult gone = qvl({"ping"});
  EXPECT_EQ(gone.exit_code, 3);
  EXPECT_EQ(gone.err, "qvl: cannot connect to " + server() + ": Connection refused\n");
}

TEST_F(QvlClientTest, PasswordFileMustBeTheOwnersAlone) {
  start();
  writeFile(path("pw"), "secret\n");
  chmod(path("pw").c_str(), 0644);
  RunResult open = qvl({"--password-file", path("pw"), "ping"}, nullptr);
  EXPECT_EQ(open.exit_code, 3);
  EXPECT_NE(open.err.find("may be read by others"), std::string::npos) << open.err;
  chmod(path("pw").c_str(), 0600);
  RunResult ok = qvl({"--password-file", path("pw"), "ping"}, nullptr);
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
}

TEST_F(QvlClientTest, ThePromptDoesNotShowThePassword) {
  start();
  TerminalRun run({kBin + "/qvl", "--server", server(), "--user", "bob", "ping"});
  ASSERT_TRUE(run.waitFor("Password for bob at " + server() + ": ")) << run.screen();
  ASSERT_TRUE(run.echoOff());
  ASSERT_TRUE(run.type("secret\n"));
  EXPECT_EQ(run.finish(), 0) << run.screen();
  EXPECT_EQ(run.screen().find("secret"), std::string::npos) << run.screen();
  EXPECT_NE(run.screen().find("answered in"), std::string::npos) << run.screen();
}

// What the daemon offers, its writers from the status page of the same
// port (the shipped document directory), and the sessions kept for bob.
TEST_F(QvlClientTest, StatusTellsWhatTheDaemonOffers) {
  std::system(("cp -r " + kBin + "/../http/. " + path("http")).c_str());
  start();
  writeFile(path("a.txt"), "a");
  RunResult image = qvl({"-q", "image", "--session", "keep", "-o", path("a.iso"), path("a.txt")});
  ASSERT_EQ(image.exit_code, 0) << image.err;

  RunResult r = qvl({"status"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.find("Server      QVLserver Pro 2.6.8 at " + server() + ", protocol 5\n"), 0u)
      << r.out;
  EXPECT_NE(r.out.find("\nSpeed       at most "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nWriters     1  QVL VCD-RW 1.00 (CD-R, CD-RW): free\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\nClients     1 connected (at most "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nSessions    1\n  keep  1 files, 1 tracks\n"), std::string::npos) << r.out;

  RunResult json = qvl({"--json", "status"});
  EXPECT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(json.out.find("{\"event\":\"status\",\"server\":\"QVLserver Pro 2.6.8\""), 0u)
      << json.out;
  EXPECT_NE(json.out.find("\"writers\":[{\"writer\":1,\"description\":\"QVL VCD-RW 1.00\""),
            std::string::npos)
      << json.out;
  RunResult sessions = qvl({"sessions"});
  EXPECT_EQ(sessions.out, "  keep  1 files, 1 tracks\n");
}

// A project keeps one line for each path, made absolute; names with
// blanks and percent signs come back as they were given.
TEST_F(QvlClientTest, ProjectsAreSavedListedAndLoaded) {
  start();
  mkdir(path("my tree").c_str(), 0755);
  writeFile(path("100%.txt"), "x");
  RunResult save = qvl({"projects", "save", "week 1", path("my tree"), path("100%.txt")});
  EXPECT_EQ(save.exit_code, 0) << save.err;
  EXPECT_EQ(save.out, "Saved project week 1 (2 paths)\n");
  RunResult list = qvl({"projects"});
  EXPECT_EQ(list.exit_code, 0) << list.err;
  EXPECT_EQ(list.out.find("week 1  "), 0u) << list.out;
  RunResult load = qvl({"projects", "load", "week 1"});
  EXPECT_EQ(load.exit_code, 0) << load.err;
  EXPECT_EQ(load.out, path("my tree") + "\n" + path("100%.txt") + "\n");
  RunResult missing = qvl({"projects", "load", "none"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("Cannot open "), std::string::npos) << missing.err;
}

// Where the daemon allows it, qvl works without an account.
class QvlAnonymousTest : public QvlClientTest {
 protected:
  void SetUp() override {
    QvlClientTest::SetUp();
    std::string config = readFile(path("conf/config"));
    size_t at = config.find("anonymousUse=off");
    ASSERT_NE(at, std::string::npos);
    writeFile(path("conf/config"), config.replace(at, 16, "anonymousUse=on"));
  }
};

TEST_F(QvlAnonymousTest, NoUserIsAnonymousUse) {
  start();
  RunResult r = runProgram({kBin + "/qvl", "--server", server(), "ping"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("answered in"), std::string::npos) << r.out;
  EXPECT_EQ(readFile(path("log/log")).find("login "), std::string::npos);
}

// Without --server the port is the portNo of $QVLserverConfig.
TEST_F(QvlClientTest, TheDefaultPortIsTheConfiguredOne) {
  start();
  setenv("QVLserverConfig", path("conf/config").c_str(), 1);
  setenv("QVL_PASSWORD", "secret", 1);
  RunResult r = runProgram({kBin + "/qvl", "--user", "bob", "ping"});
  unsetenv("QVL_PASSWORD");
  unsetenv("QVLserverConfig");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("at localhost:" + std::to_string(port_)), std::string::npos) << r.out;
}

}  // namespace
}  // namespace daemon_test
