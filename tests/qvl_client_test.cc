// SPDX-License-Identifier: GPL-2.0-or-later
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
  EXPECT_EQ(open.exit_code, 2);
  EXPECT_EQ(open.err, "qvl: the password file " + path("pw") +
                          " has mode 0644: others may read it; allow only its owner (chmod 600 " +
                          path("pw") + ")\n");
  chmod(path("pw").c_str(), 0600);
  RunResult ok = qvl({"--password-file", path("pw"), "ping"}, nullptr);
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
}

// The password from standard input, as a script hands it over; it wins
// over $QVL_PASSWORD, and so does --password-file.
TEST_F(QvlClientTest, ThePasswordComesFromStandardInputOrAFileBeforeTheEnvironment) {
  start();
  std::vector<std::string> piped = {"/bin/sh",
                                    "-c",
                                    "printf 'secret\\n' | exec \"$@\"",
                                    "sh",
                                    kBin + "/qvl",
                                    "--server",
                                    server(),
                                    "--user",
                                    "bob",
                                    "--password-stdin",
                                    "ping"};
  setenv("QVL_PASSWORD", "wrong", 1);
  RunResult r = runProgram(piped);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  writeFile(path("pw"), "secret\n");
  chmod(path("pw").c_str(), 0600);
  r = qvl({"--password-file", path("pw"), "ping"}, "wrong");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  unsetenv("QVL_PASSWORD");
  RunResult empty = runProgram({"/bin/sh", "-c", "exec \"$@\" </dev/null", "sh", kBin + "/qvl",
                                "--server", server(), "--user", "bob", "--password-stdin", "ping"});
  EXPECT_EQ(empty.exit_code, 2);
  EXPECT_EQ(empty.err, "qvl: --password-stdin: standard input gave no password\n");
}

// The server, the user and the password file kept with qvl config, as the
// settings of a version control tool are: below the command line and the
// environment.
TEST_F(QvlClientTest, TheSettingsFileGivesServerUserAndPasswordFile) {
  start();
  writeFile(path("pw"), "secret\n");
  chmod(path("pw").c_str(), 0600);
  std::string qvlBin = kBin + "/qvl";
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"server", server()}, {"user", "bob"}, {"password-file", path("pw")}}) {
    RunResult set = runProgram({qvlBin, "config", "set", name, value});
    EXPECT_EQ(set.exit_code, 0) << set.err;
  }
  struct stat st;
  ASSERT_EQ(stat(path("xdg/qvl/config").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(readFile(path("xdg/qvl/config")),
            "server = " + server() + "\nuser = bob\npassword-file = " + path("pw") + "\n");
  RunResult get = runProgram({qvlBin, "config", "get", "user"});
  EXPECT_EQ(get.exit_code, 0);
  EXPECT_EQ(get.out, "bob\n");
  RunResult unset = runProgram({qvlBin, "config", "get", "nothing"});
  EXPECT_EQ(unset.exit_code, 1);
  EXPECT_EQ(unset.out, "");
  RunResult unknown = runProgram({qvlBin, "config", "set", "colour", "red"});
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_NE(unknown.err.find("'colour' is not a qvl setting"), std::string::npos) << unknown.err;

  RunResult ping = runProgram({qvlBin, "ping"});
  EXPECT_EQ(ping.exit_code, 0) << ping.err;
  EXPECT_NE(ping.out.find(" at " + server() + " answered in "), std::string::npos) << ping.out;

  // $QVL_SERVER counts above the file, --server above both.
  setenv("QVL_SERVER", "127.0.0.1:1", 1);
  RunResult env = runProgram({qvlBin, "ping"});
  EXPECT_EQ(env.exit_code, 3);
  EXPECT_EQ(env.err, "qvl: cannot connect to 127.0.0.1:1: Connection refused\n");
  RunResult option = runProgram({qvlBin, "--server", server(), "ping"});
  EXPECT_EQ(option.exit_code, 0) << option.err;
  unsetenv("QVL_SERVER");

  // A line that is no setting is named with its place.
  writeFile(path("xdg/qvl/config"), "server " + server() + "\n");
  RunResult broken = runProgram({qvlBin, "ping"});
  EXPECT_EQ(broken.exit_code, 2);
  EXPECT_EQ(broken.err, "qvl: " + path("xdg/qvl/config") +
                            ":1: not a setting (name = value): server " + server() + "\n");
}

// Each way a run ends has its exit status, and with --json its error is
// the last event on standard output, with the message and the status.
TEST_F(QvlClientTest, EachEndHasItsExitStatusAndItsJsonErrorEvent) {
  start();
  writeFile(path("open-pw"), "secret\n");
  chmod(path("open-pw").c_str(), 0644);
  struct Case {
    std::vector<std::string> args;
    const char* password;
    int status;
    std::string message;
  } cases[] = {
      {{"ping"}, "secret", 0, ""},
      {{"projects", "load", "none"}, "secret", 1, "Cannot open "},
      {{"frobnicate"}, "secret", 2, "'frobnicate' is not a qvl command. See 'qvl --help'."},
      {{"burn"}, "secret", 2, "nothing to write: give the paths to write"},
      {{"ping", "--speed", "3"}, "secret", 2, "unknown option"},
      {{"--password-file", path("open-pw"), "ping"}, nullptr, 2, "has mode 0644"},
      {{"ping"}, "wrong", 3, "login as bob at " + server() + " refused: Invalid password."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    RunResult plain = qvl(c.args, c.password);
    EXPECT_EQ(plain.exit_code, c.status) << plain.err;
    if (c.status == 0) {
      EXPECT_EQ(plain.err, "");
    } else {
      EXPECT_NE(plain.err.find(c.message), std::string::npos) << plain.err;
    }
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "--json");
    RunResult json = qvl(args, c.password);
    EXPECT_EQ(json.exit_code, c.status) << json.err;
    std::string last = json.out.substr(json.out.rfind('\n', json.out.size() - 2) + 1);
    if (c.status == 0) {
      EXPECT_EQ(json.out.find("\"event\":\"error\""), std::string::npos) << json.out;
      continue;
    }
    EXPECT_EQ(last.find("{\"event\":\"error\",\"message\":\""), 0u) << json.out;
    EXPECT_NE(last.find(c.message), std::string::npos) << last;
    EXPECT_NE(last.find(",\"status\":" + std::to_string(c.status) + "}\n"), std::string::npos)
        << last;
  }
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
  // --password-stdin on a terminal asks the same way, with echo off.
  TerminalRun piped(
      {kBin + "/qvl", "--server", server(), "--user", "bob", "--password-stdin", "ping"});
  ASSERT_TRUE(piped.waitFor("Password for bob at " + server() + ": ")) << piped.screen();
  ASSERT_TRUE(piped.echoOff());
  ASSERT_TRUE(piped.type("secret\n"));
  EXPECT_EQ(piped.finish(), 0) << piped.screen();
  EXPECT_EQ(piped.screen().find("secret"), std::string::npos) << piped.screen();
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

// A special file left out of an upload is a warning event for scripts;
// the run's end is the last event.
TEST_F(QvlClientTest, ALeftOutFileIsAJsonWarning) {
  mkdir(path("tree").c_str(), 0755);
  writeFile(path("tree/a.txt"), "a");
  ASSERT_EQ(mkfifo(path("tree/pipe").c_str(), 0600), 0);
  RunResult r =
      runProgram({kBin + "/qvl", "--json", "--server", "127.0.0.1:1", "burn", path("tree")});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out.find("{\"event\":\"warning\",\"message\":\"left out "), 0u) << r.out;
  EXPECT_NE(r.out.find("pipe"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n{\"event\":\"error\",\"message\":\"cannot connect to 127.0.0.1:1: "
                       "Connection refused\",\"status\":3}\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("qvl: left out "), std::string::npos) << r.err;
}

// The Writes line names the DVD and BD media of the daemon's writers.
TEST_F(QvlClientTest, StatusNamesTheDvdAndBdMediaTheWritersWrite) {
  std::system(("cp -r " + kBin + "/../http/. " + path("http")).c_str());
  for (const char* kind : {"--dvd", "--bd"}) {
    RunResult r = runProgram({kBin + "/qvl-vdrive", "create", kind});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  start();
  RunResult r = qvl({"status"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  size_t at = r.out.find("\nWrites      ");
  ASSERT_NE(at, std::string::npos) << r.out;
  std::string writes = r.out.substr(at + 1, r.out.find('\n', at + 1) - at - 1);
  EXPECT_NE(writes.find(", DVDs (DVD-R DVD-RW DVD+R DVD+RW), Blu-ray discs (BD-R BD-RE)"),
            std::string::npos)
      << writes;
  RunResult json = qvl({"--json", "status"});
  EXPECT_NE(json.out.find("\"discMedia\":[\"DVD-R\",\"DVD-RW\",\"DVD+R\",\"DVD+RW\",\"BD-R\","
                          "\"BD-RE\"]"),
            std::string::npos)
      << json.out;
}

// A project keeps one line for each path, made absolute; names with
// blanks and percent signs come back as they were given.
TEST_F(QvlClientTest, ProjectsAreSavedListedAndLoaded) {
  start();
  // Before the first project, and without any upload session kept.
  RunResult none = qvl({"projects"});
  EXPECT_EQ(none.exit_code, 0) << none.err;
  EXPECT_EQ(none.out, "No projects are kept for you.\n");
  RunResult noneJson = qvl({"--json", "projects", "list"});
  EXPECT_EQ(noneJson.exit_code, 0) << noneJson.err;
  EXPECT_EQ(noneJson.out, "{\"event\":\"projects\",\"projects\":[]}\n");
  RunResult noSessions = qvl({"sessions"});
  EXPECT_EQ(noSessions.exit_code, 0) << noSessions.err;
  EXPECT_EQ(noSessions.out, "No upload sessions are kept for you.\n");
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

// A writer that holds its disc: no ejection before or after the job.
class QvlEndTest : public QvlClientTest {
 protected:
  std::string extraConfig() override { return "ejectOnReservation=off\nejectOnDone=off\n"; }
  std::vector<std::string> lines(const TerminalRun& run) {
    std::vector<std::string> l = run.lines();
    all_.clear();
    for (const std::string& line : l) all_ += line + "\n";
    return l;
  }
  std::string all_;
};

// A small file burned from a terminal: the screen is left with one line
// for each stage, each ended, and the summary of the job; a write error
// ends with where the job was and the daemon's reason.
TEST_F(QvlEndTest, TheScreenEndsWithTheSummaryOrTheReason) {
  start();
  ASSERT_EQ(runProgram({kBin + "/qvl-vdrive", "insert", "1", "CD-R"}).exit_code, 0);
  mkdir(path("notes").c_str(), 0755);
  writeFile(path("notes/a.txt"), "hello\n");
  setenv("QVL_PASSWORD", "secret", 1);
  std::vector<std::string> argv = {kBin + "/qvl", "--server", server(),   "--user",
                                   "bob",         "burn",     "--verify", path("notes")};
  {
    TerminalRun run(argv);
    EXPECT_EQ(run.finish(), 0) << run.screen();
    std::vector<std::string> shown = lines(run);
    const char* wanted[] = {"Uploading  [####################] 100%  6 bytes  in ",
                            ">>> Writer No. 1 (QVL VCD-RW 1.00) is reserved for 10 minutes.",
                            "Disc detected in writer 1 after ",
                            "Writing    [####################] 100%  ",
                            "Fixating   [####################] 100%  in ",
                            "The disc was closed",
                            "Verifying  ",
                            "Wrote notes (6 bytes) on a CD in writer 1 (QVL VCD-RW 1.00) in "};
    size_t at = 0;
    for (const char* want : wanted) {
      while (at < shown.size() && shown[at].rfind(want, 0) != 0) at++;
      EXPECT_LT(at, shown.size()) << "missing or out of order: " << want << "\n" << all_;
    }
    EXPECT_NE(shown.back().find(", verified"), std::string::npos) << all_;
    for (const char* no : {"0.0/0.0", "Waiting for a disc", "Imaging", "Done: "}) {
      EXPECT_EQ(all_.find(no), std::string::npos) << no << "\n" << all_;
    }
  }
  // The same summary as the last event for scripts.
  ASSERT_EQ(runProgram({kBin + "/qvl-vdrive", "insert", "1", "CD-R"}).exit_code, 0);
  std::vector<std::string> json = argv;
  json.insert(json.begin() + 1, "--json");
  RunResult r = runProgram(json);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string last = r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
  EXPECT_EQ(last.find("{\"event\":\"summary\",\"message\":\"Wrote notes (6 bytes) on a CD in "
                      "writer 1 (QVL VCD-RW 1.00) in "),
            0u)
      << r.out;
  EXPECT_NE(last.find("\"medium\":\"CD\",\"writer\":1,\"description\":\"QVL VCD-RW 1.00\""),
            std::string::npos)
      << last;
  EXPECT_NE(last.find("\"verified\":true,\"manifest\":false}"), std::string::npos) << last;

  ASSERT_EQ(runProgram({kBin + "/qvl-vdrive", "insert", "1", "CD-R"}).exit_code, 0);
  ASSERT_EQ(runProgram({kBin + "/qvl-vdrive", "fault", "1", "write-error", "50"}).exit_code, 0);
  writeFile(path("notes/big.bin"), std::string(3 << 20, 'x'));
  TerminalRun failed(argv);
  EXPECT_EQ(failed.finish(), 1) << failed.screen();
  std::vector<std::string> shown = lines(failed);
  EXPECT_EQ(shown.back().rfind("qvl: writing notes failed while ", 0), 0u) << all_;
  EXPECT_NE(shown.back().find(", in writer 1 (QVL VCD-RW 1.00), after "), std::string::npos)
      << all_;
  EXPECT_EQ(shown.back().substr(shown.back().size() - 13), ": write error") << all_;
  unsetenv("QVL_PASSWORD");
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
