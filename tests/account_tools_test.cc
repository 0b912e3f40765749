// SPDX-License-Identifier: GPL-2.0-or-later
// The account tools as a person runs them: the real executable under its
// two names, on the real path /etc/QVLserver/accounts inside a private
// mount namespace.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "protocol/password_hash.h"

namespace {

struct ToolRun {
  std::string output;  // what the tool printed
  int rc = -1;         // the tool's exit status
  std::string mode;    // the accounts file's mode, "" when missing
  std::string file;    // the accounts file afterwards
};

std::string hashOf(const char* password) {
  std::unique_ptr<String> h(hashPassword(password));
  return h->cstr();
}

// Runs "tool args" with input on stdin in a private /etc. Sets skipped
// when this machine cannot make one.
ToolRun runTool(const std::string& tool, const std::string& args, const std::string& input,
                const std::string& accounts, bool* skipped, bool noFile = false) {
  std::string inputFile = "/tmp/qvl-tool-input-" + std::to_string(getpid());
  FILE* in = fopen(inputFile.c_str(), "w");
  fwrite(input.data(), 1, input.size(), in);
  fclose(in);
  setenv("ACCOUNTS_CONTENT", accounts.c_str(), 1);
  if (noFile) {
    setenv("NO_ACCOUNTS", "1", 1);
  } else {
    unsetenv("NO_ACCOUNTS");
  }
  std::string command = std::string(QVL_TESTS_DIR) + "/private_etc.sh " + tool + " " + args + " <" +
                        inputFile + " 2>&1";
  FILE* p = popen(command.c_str(), "r");
  std::string all;
  char block[4096];
  size_t n;
  while ((n = fread(block, 1, sizeof block, p)) > 0) all.append(block, n);
  int status = pclose(p);
  unlink(inputFile.c_str());
  ToolRun run;
  *skipped = WIFEXITED(status) && WEXITSTATUS(status) == 77 && all.empty();
  size_t rcAt = all.find("\n--- rc=");
  if (rcAt == std::string::npos) return run;
  run.output = all.substr(0, rcAt);
  run.rc = atoi(all.c_str() + rcAt + 8);
  size_t modeAt = all.find("--- mode=", rcAt);
  if (modeAt != std::string::npos) {
    size_t eol = all.find('\n', modeAt);
    run.mode = all.substr(modeAt + 9, eol - modeAt - 9);
    run.file = all.substr(eol + 1);
  }
  return run;
}

const std::string kBin = QVL_BIN_DIR;

TEST(AccountToolsTest, UserAddAppendsAndPasswdChanges) {
  bool skipped = false;
  ToolRun add =
      runTool(kBin + "/QVLuseradd", "bob", "secret\n", "ann:AAAAAAAAAAA:ann@x\n", &skipped);
  if (skipped) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(add.rc, 0);
  EXPECT_EQ(add.output, "Enter password for bob: ");
  EXPECT_EQ(add.mode, "600");
  EXPECT_EQ(add.file, "ann:AAAAAAAAAAA:ann@x\nbob:" + hashOf("secret") + ":\n");

  ToolRun change = runTool(kBin + "/QVLpasswd", "ann", "newpass\n", add.file, &skipped);
  EXPECT_EQ(change.rc, 0);
  EXPECT_EQ(change.output, "Enter new password for ann: ");
  EXPECT_EQ(change.mode, "600");
  EXPECT_EQ(change.file, "ann:" + hashOf("newpass") + ":ann@x\nbob:" + hashOf("secret") + ":\n");
}

TEST(AccountToolsTest, PasswordLineLengths) {
  bool skipped = false;
  struct Case {
    std::string typed;
    std::string kept;
  } cases[] = {{std::string(18, 'a') + "\n", std::string(18, 'a')},
               {std::string(19, 'b') + "\n", std::string(18, 'b')},
               {std::string(30, 'c') + "\n", std::string(18, 'c')},
               {"\n", ""}};
  for (const Case& c : cases) {
    // Only eight characters count for the hash, so compare what was kept
    // through a login-equivalent lookup: the stored hash of the kept text.
    ToolRun r = runTool(kBin + "/QVLuseradd", "u", c.typed, "", &skipped);
    if (skipped) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.file, "u:" + hashOf(c.kept.c_str()) + ":\n") << c.typed;
  }
}

TEST(AccountToolsTest, Failures) {
  bool skipped = false;
  ToolRun usage = runTool(kBin + "/QVLpasswd", "", "", "", &skipped);
  if (skipped) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(usage.rc, 1);
  EXPECT_EQ(usage.output, "Usage: " + kBin + "/QVLpasswd <userid>\n");

  ToolRun twice = runTool(kBin + "/QVLuseradd", "bob", "x\n", "bob:AAAAAAAAAAA:\n", &skipped);
  EXPECT_EQ(twice.rc, 1);
  EXPECT_EQ(twice.output, "Enter password for bob: ID already in use.\n");
  EXPECT_EQ(twice.file, "bob:AAAAAAAAAAA:\n");

  ToolRun noInput = runTool(kBin + "/QVLpasswd", "bob", "", "bob:AAAAAAAAAAA:\n", &skipped);
  EXPECT_EQ(noInput.rc, 1);
  EXPECT_NE(noInput.output.find("No password given"), std::string::npos);
  EXPECT_EQ(noInput.file, "bob:AAAAAAAAAAA:\n");

  ToolRun noFile = runTool(kBin + "/QVLuseradd", "bob", "x\n", "", &skipped, true);
  EXPECT_EQ(noFile.rc, 1);
  EXPECT_EQ(noFile.output, "Enter password for bob: Cannot open /etc/QVLserver/accounts.\n");
  EXPECT_EQ(noFile.mode, "");
}

TEST(AccountToolsTest, IDsThatCannotStayOneLineAndUnknownIDs) {
  bool skipped = false;
  const std::string before = "bob:AAAAAAAAAAA:\n";
  const std::string refused =
      "Invalid user ID: it must be 1 to 255 characters without control characters.\n";
  // The ID goes through the shell that runs the tool: printf gives the bytes.
  const char* ids[] = {"''", "\"$(printf 'nl\\ninjected:AAAAAAAAAAA')\"", "\"$(printf 'cr\\r')\"",
                       "\"$(printf 'tab\\tx')\""};
  for (const std::string tool : {"/QVLuseradd", "/QVLpasswd"}) {
    for (const char* id : ids) {
      ToolRun r = runTool(kBin + tool, id, "pw\n", before, &skipped);
      if (skipped) GTEST_SKIP() << "no private mount namespace here";
      EXPECT_EQ(r.rc, 1) << tool << " " << id;
      EXPECT_EQ(r.output, refused) << tool << " " << id;
      EXPECT_EQ(r.file, before) << tool << " " << id;
    }
    ToolRun longID = runTool(kBin + tool, std::string(5000, 'l'), "pw\n", before, &skipped);
    EXPECT_EQ(longID.rc, 1) << tool;
    EXPECT_EQ(longID.output, refused) << tool;
    EXPECT_EQ(longID.file, before) << tool;
  }
  ToolRun unknown = runTool(kBin + "/QVLpasswd", "eve", "pw\n", before, &skipped);
  EXPECT_EQ(unknown.rc, 1);
  EXPECT_EQ(unknown.output, "Enter new password for eve: Unknown user.\n");
  EXPECT_EQ(unknown.file, before);
}

TEST(AccountToolsTest, FullPathNamesCount) {
  bool skipped = false;
  // A link named like an installed tool in another directory.
  std::string dir = "/tmp/qvl-sbin-" + std::to_string(getpid());
  ASSERT_EQ(
      std::system(
          ("mkdir -p " + dir + " && ln -sf " + kBin + "/QVLserver " + dir + "/QVLuseradd").c_str()),
      0);
  ToolRun r = runTool(dir + "/QVLuseradd", "bob", "pw\n", "", &skipped);
  std::system(("rm -rf " + dir).c_str());
  if (skipped) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.file, "bob:" + hashOf("pw") + ":\n");
}

}  // namespace

namespace {

// Typed on a terminal, the password must not appear on it.
TEST(AccountToolsTest, PasswordIsNotEchoedOnATerminal) {
  if (geteuid() != 0) GTEST_SKIP() << "needs a private mount namespace";
  int master = -1;
  pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string script = std::string(QVL_TESTS_DIR) + "/private_etc.sh";
    std::string tool = kBin + "/QVLuseradd";
    execl(script.c_str(), script.c_str(), tool.c_str(), "bob", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string screen;
  bool typed = false;
  char block[1024];
  for (;;) {
    struct pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    ssize_t n = read(master, block, sizeof block);
    if (n <= 0) break;
    screen.append(block, static_cast<size_t>(n));
    if (!typed && screen.find("Enter password for bob: ") != std::string::npos) {
      // Type once the tool has switched echo off (the terminal's settings
      // read through the master side), as a person would see the prompt.
      for (int i = 0; i < 500; i++) {
        struct termios t;
        if (tcgetattr(master, &t) == 0 && (t.c_lflag & ECHO) == 0) break;
        usleep(10000);
      }
      ASSERT_EQ(write(master, "hunter22\n", 9), 9);
      typed = true;
    }
  }
  close(master);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no namespace here";
  EXPECT_TRUE(typed) << screen;
  EXPECT_EQ(screen.find("hunter22"), std::string::npos) << screen;
  EXPECT_NE(screen.find("--- rc=0"), std::string::npos) << screen;
  EXPECT_NE(screen.find("bob:" + hashOf("hunter22") + ":"), std::string::npos) << screen;
}

}  // namespace
