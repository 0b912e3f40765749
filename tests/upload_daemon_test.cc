// SPDX-License-Identifier: GPL-2.0-or-later
// Uploads through the real daemon: what a client stores stays in the spool
// across a restart, with the session's counters.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "daemon_fixture.h"

namespace daemon_test {
namespace {

class UploadDaemonTest : public DaemonFixture {
 protected:
  // Every line of the replies to lines after bob's login, up to and
  // including the final lines of count commands.
  std::vector<std::string> asBob(Client& c, const std::string& lines, int count) {
    EXPECT_EQ(c.greet("setProtocol 4"), "OK connected");
    EXPECT_EQ(c.finalLine(), "OK ");
    c.send("login bob secret\n");
    EXPECT_EQ(c.finalLine(), "OK LOGIN completed");
    c.send(lines);
    std::vector<std::string> replies;
    while (count > 0) {
      std::string line = c.readLine();
      replies.push_back(line);
      if (line.rfind("OK ", 0) == 0 || line.rfind("ERR ", 0) == 0 || line[0] == '<') count--;
    }
    return replies;
  }
};

TEST_F(UploadDaemonTest, AnUploadOutlivesARestartOfTheDaemon) {
  start();
  {
    Client c(port_);
    EXPECT_EQ(asBob(c, "newSession s1\nputFile d/a%20b 5 644 0\nhelloquit\n", 3),
              (std::vector<std::string>{"OK ", "OK file stored", "OK "}));
  }
  EXPECT_TRUE(waitForLog("Server::~Server terminated"));
  int status = stop(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(readFile(path("spool/bob-s1/track001/d/a b")), "hello");

  // The new daemon's log tells when it listens.
  std::rename(path("log/log").c_str(), path("log/log.first").c_str());
  start();
  Client c(port_);
  EXPECT_EQ(asBob(c, "openSession s1\nlist /\n", 2),
            (std::vector<std::string>{"HINT files 1", "HINT tracks 1", "OK ", "OK list done"}));
}

// A daemon killed in the middle of an upload: the restarted daemon counts
// what the spool holds, the cut file is gone, and the session's counters
// are those of the files that were stored.
TEST_F(UploadDaemonTest, AKilledDaemonLeavesRightFiguresAndNoCutFile) {
  start();
  Client c(port_);
  std::string done(300000, 'd');
  EXPECT_EQ(asBob(c, "newSession s1\nputFile done.bin 300000 644 0\n" + done, 2),
            (std::vector<std::string>{"OK ", "OK file stored"}));
  c.send("putFile half.bin 100000000 644 0\n" + std::string(3 << 19, 'h'));
  // The daemon writes what it has received in whole pieces of 1 MiB.
  std::string half = path("spool/bob-s1/track001/half.bin");
  for (int waited = 0; waited < 20000; waited += 20) {
    std::error_code ec;
    uintmax_t size = std::filesystem::file_size(half, ec);
    if (!ec && size >= 1u << 20) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GE(std::filesystem::file_size(half), 1u << 20);
  int status = stop(SIGKILL);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

  std::rename(path("log/log").c_str(), path("log/log.first").c_str());
  start();
  std::string log = readFile(path("log/log"));
  // 300000 bytes in whole KB.
  EXPECT_NE(log.find("sessionsTotal=1, sizeInKBytes = 293,"), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(half));
  Client again(port_);
  EXPECT_EQ(asBob(again, "openSession s1\n", 1),
            (std::vector<std::string>{"HINT files 1", "HINT tracks 1", "OK "}));
  EXPECT_EQ(readFile(path("spool/bob-s1/track001/done.bin")), done);
}

}  // namespace
}  // namespace daemon_test
