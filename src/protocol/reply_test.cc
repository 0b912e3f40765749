// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "protocol/protocol_test_support.h"

namespace {

using Lines = std::vector<std::string>;

class ReplyTest : public DirectConnectionTest {
 protected:
  bool nothingSent() {
    struct pollfd p = {client->fd(), POLLIN, 0};
    return poll(&p, 1, 0) == 0;
  }
};

TEST_F(ReplyTest, FinalRepliesNeedAnOwedReply) {
  server->sendOK();
  server->sendERR("nothing owed");
  EXPECT_TRUE(nothingSent());
  EXPECT_NE(readFile(dir.file("log")).find(" L3 error: openCommands = 0"), std::string::npos);
}

TEST_F(ReplyTest, TagLinesAreCutAtTheirFirstLFAndAtTheBuffer) {
  server->sendLine("HINT", "first\nsecond");
  server->sendLine("INFO", "%s", std::string(10000, 'i').c_str());
  server->sendLine("MKISOFS", "%d%%", 42);
  EXPECT_EQ(client->readLine(), "HINT first");
  EXPECT_EQ(client->readLine(), "INFO " + std::string(Server::kReplyTextSize - 1, 'i'));
  EXPECT_EQ(client->readLine(), "MKISOFS 42%");
}

TEST_F(ReplyTest, NumberedLinesNameTheWriterFromProtocol5) {
  struct Case {
    int protocol;
    int writer;
    const char* line;
  } cases[] = {
      {4, 1, "199 0 free"},
      {5, -1, "199 0 free"},
      {5, 1, "199 W1 0 free"},
      {6, 0, "199 W0 0 free"},
  };
  for (const Case& c : cases) {
    server->getOptions().protocolVersion = c.protocol;
    server->setWriterIndex(c.writer);
    server->sendNumbered(199, 4, "%d %s", 0, "free");
    EXPECT_EQ(client->readLine(), c.line);
  }
  server->sendNumbered(710, 5, "%s  %s", "d41d8cd98f00b204e9800998ecf8427e", "a%20b");
  server->sendNumbered(711, 10, "1024 KB");
  EXPECT_EQ(client->readLine(), "710 W0 d41d8cd98f00b204e9800998ecf8427e  a%20b");
  EXPECT_EQ(client->readLine(), "711 W0 1024 KB");
  std::string log = readFile(dir.file("log"));
  EXPECT_NE(log.find(" L4 199 0 free"), std::string::npos);
  EXPECT_NE(log.find(" L5 710 d41d8cd98f00b204e9800998ecf8427e  a%20b"), std::string::npos);
  EXPECT_EQ(log.find("1024 KB"), std::string::npos);
}

TEST_F(ReplyTest, ReadyNumberedTextsAreCutLikeFormattedOnes) {
  const std::string texts[] = {"1 QVL VCD-RW 1.00 free", "first\nsecond", "\nafter",
                               std::string(10000, 't'), "a%20b %d"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 20));
    server->sendNumbered(199, 10, "%s", text.c_str());
    server->sendNumberedText(199, 10, text.c_str());
    std::string formatted = client->readLine();
    EXPECT_EQ(client->readLine(), formatted);
  }
}

TEST_F(ReplyTest, OnlyTheOwnerThreadWritesProgressLines) {
  std::thread other([&] {
    server->sendLine("HINT", "from a worker");
    server->sendNumbered(199, 10, "from a worker");
  });
  other.join();
  EXPECT_TRUE(nothingSent());
}

TEST_F(ReplyTest, OfflineWritesNothing) {
  client->send("setBurnOffline\n");
  EXPECT_FALSE(server->filterCancel(1000));
  ASSERT_TRUE(server->isOffline());
  server->sendLine("HINT", "progress");
  server->sendNumbered(199, 10, "status");
  EXPECT_TRUE(nothingSent());
}

// The server side's send buffer made small, so that a greeting of a few
// hundred kilobytes cannot be taken by the socket alone.
void shrinkSendBuffer(Server& server) {
  int size = 4096;
  setsockopt(server.getFd(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  server.setReplyTimeoutMs(0);  // the seam: the time-out without the wait
}

TEST_F(ReplyTest, AClientThatNeverReadsLosesItsConnectionAfterTheTimeOut) {
  std::string greeting;
  for (int i = 0; i < 2000; i++) greeting += std::string(200, 'g') + "\n";
  writeFile(dir.file("greeting"), greeting);
  TestConnection connection([](ServerPro& s) { shrinkSendBuffer(s); });
  connection.join();                           // returns although the client has read nothing
  EXPECT_EQ(Server::getOpenConnections(), 1);  // the fixture's own object
  EXPECT_NE(readFile(dir.file("log")).find("Server::writeLine: timeout, connection given up"),
            std::string::npos);
  EXPECT_NE(readFile(dir.file("connects")).find("unknown"), std::string::npos);
}

TEST_F(ReplyTest, AClientThatClosesDuringAReplyEndsTheConnection) {
  std::string greeting;
  for (int i = 0; i < 2000; i++) greeting += std::string(200, 'g') + "\n";
  writeFile(dir.file("greeting"), greeting);
  TestConnection connection;
  EXPECT_EQ(connection.client().readLine(), "INFO QVLserver Pro 2.6.8");
  connection.client().closeNow();
  connection.join();
  EXPECT_EQ(Server::getOpenConnections(), 1);
  EXPECT_NE(readFile(dir.file("log")).find("fgets(..., inStream) == NULL"), std::string::npos);
}

}  // namespace
