// SPDX-License-Identifier: GPL-2.0-or-later
// The browser client's command connection through the real daemon: an
// upgraded HTTP connection on the main port carries the same greeting,
// login, upload and replies as a TCP command client, and the daemon keeps
// to the framing's rules.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "daemon_fixture.h"
#include "net/websocket_frame.h"
#include "net/websocket_test_client.h"

namespace daemon_test {
namespace {

const char kKey[] = "dGhlIHNhbXBsZSBub25jZQ==";

class WebSocketDaemonTest : public DaemonFixture {
 protected:
  std::string site() const { return "127.0.0.1:" + std::to_string(port_); }

  // An upgrade request for the command connection from a page of origin
  // (empty: none), with extra header lines; the answer's head.
  std::unique_ptr<WebSocketTestClient> open(std::string* head, const std::string& origin,
                                            const std::string& extra = "") {
    auto client = std::make_unique<WebSocketTestClient>(connectTo(port_));
    std::string request = "GET /Quorvelin/connect HTTP/1.1\r\nHost: " + site() +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
                          "Sec-WebSocket-Key: " + kKey + "\r\n";
    if (!origin.empty()) request += "Origin: " + origin + "\r\n";
    if (extra.find("Sec-WebSocket-Version") == std::string::npos) {
      request += "Sec-WebSocket-Version: 13\r\n";
    }
    EXPECT_TRUE(client->sendRaw(request + extra + "\r\n"));
    *head = client->readHead();
    return client;
  }
  // An upgraded connection of this site's page.
  std::unique_ptr<WebSocketTestClient> upgraded() {
    std::string head;
    auto client = open(&head, "http://" + site());
    EXPECT_EQ(head.substr(0, head.find("\r\n")), "HTTP/1.1 101 Switching Protocols") << head;
    return client;
  }
  // Lines up to and including the next OK or ERR line.
  static std::vector<std::string> replies(WebSocketTestClient& c) {
    std::vector<std::string> lines;
    for (;;) {
      lines.push_back(c.readLine());
      const std::string& line = lines.back();
      if (line.rfind("OK ", 0) == 0 || line.rfind("ERR ", 0) == 0 || line[0] == '<') {
        return lines;
      }
    }
  }
  static std::string finalOf(WebSocketTestClient& c) { return replies(c).back(); }
};

// Greeting, login, an upload with its data in a binary frame and the
// replies, as a TCP client has them; the close that follows quit.
TEST_F(WebSocketDaemonTest, ACommandConnectionAsOverTcp) {
  start();
  Client tcp(port_);
  tcp.send("QVLP noop\n");
  std::vector<std::string> tcpGreeting;
  do {
    tcpGreeting.push_back(tcp.readLine());
  } while (tcpGreeting.back().rfind("OK ", 0) != 0 && tcpGreeting.back()[0] != '<');
  tcp.send("quit\n");

  std::string head;
  auto c = open(&head, "http://" + site());
  EXPECT_EQ(head.substr(0, head.find("\r\n")), "HTTP/1.1 101 Switching Protocols");
  EXPECT_NE(head.find("\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"),
            std::string::npos)
      << head;
  EXPECT_EQ(replies(*c), tcpGreeting);
  ASSERT_TRUE(c->sendFrame(websocket::kText, "setProtocol 4\n"));
  EXPECT_EQ(finalOf(*c), "OK ");
  ASSERT_TRUE(c->sendFrame(websocket::kText, "login bob secret\n"));
  EXPECT_EQ(finalOf(*c), "OK LOGIN completed");
  std::string data(300000, '\0');
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 31 + i / 7);
  ASSERT_TRUE(c->sendFrame(websocket::kText, "newSession s1\nputFile d/a%20b 300000 644 0\n"));
  // The data in two binary messages, the second in two fragments.
  ASSERT_TRUE(c->sendFrame(websocket::kBinary, data.substr(0, 100000)));
  ASSERT_TRUE(c->sendFrame(websocket::kBinary, data.substr(100000, 100000), false));
  ASSERT_TRUE(c->sendFrame(websocket::kContinuation, data.substr(200000)));
  EXPECT_EQ(finalOf(*c), "OK ");
  EXPECT_EQ(finalOf(*c), "OK file stored");
  ASSERT_TRUE(c->sendFrame(websocket::kText, "quit\n"));
  EXPECT_EQ(finalOf(*c), "OK ");
  c->readToClose();
  EXPECT_EQ(c->closeCode, websocket::kCloseNormal);
  EXPECT_EQ(c->frameKinds, "T");
  EXPECT_TRUE(c->connectionEnded());
  EXPECT_EQ(readFile(path("spool/bob-s1/track001/d/a b")), data);
  EXPECT_TRUE(waitForLog("\"GET /Quorvelin/connect HTTP/1.1\" 101 0"));
  // The connects line names the user, and counts the data.
  EXPECT_TRUE(waitForLog("Server::~Server terminated"));
  std::string connects = readFile(path("log/connects"));
  EXPECT_NE(connects.find("bob"), std::string::npos) << connects;
  EXPECT_NE(connects.find("    300000\n"), std::string::npos) << connects;
}

// An image download: the numbered lines in text frames, the sectors in
// binary ones, the same bytes as a TCP client reads; the image holds the
// file uploaded over the same connection.
TEST_F(WebSocketDaemonTest, AnImageDownloadsThroughTheFrames) {
  ASSERT_EQ(system((kBin + "/qvl-vdrive insert 1 CD-R >/dev/null").c_str()), 0);
  start();
  auto c = upgraded();
  EXPECT_EQ(finalOf(*c), "OK connected");
  ASSERT_TRUE(c->sendFrame(websocket::kText, "setProtocol 4\nlogin bob secret\n"));
  EXPECT_EQ(finalOf(*c), "OK ");
  EXPECT_EQ(finalOf(*c), "OK LOGIN completed");
  std::string data(50000, 'w');
  for (size_t i = 0; i < data.size(); i += 97) data[i] = static_cast<char>(i & 0xFF);
  ASSERT_TRUE(c->sendFrame(websocket::kText, "newSession img\nputFile f.bin 50000 644 0\n"));
  ASSERT_TRUE(c->sendFrame(websocket::kBinary, data));
  EXPECT_EQ(finalOf(*c), "OK ");
  EXPECT_EQ(finalOf(*c), "OK file stored");
  ASSERT_TRUE(c->sendFrame(websocket::kText, "createImage\n"));
  std::string image;
  std::string last;
  for (last = c->readLine();
       last.rfind("OK ", 0) != 0 && last.rfind("ERR ", 0) != 0 && last[0] != '<';
       last = c->readLine()) {
    if (last.rfind("701 sector ", 0) != 0) continue;
    size_t sector = std::stoul(last.substr(11)) - 1;
    std::string bytes;
    ASSERT_TRUE(c->readBytes(2048, &bytes));
    if (image.size() < (sector + 1) * 2048) image.resize((sector + 1) * 2048, '\0');
    image.replace(sector * 2048, 2048, bytes);
  }
  EXPECT_EQ(last, "OK cdrecord success") << readFile(path("log/log"));
  EXPECT_NE(c->frameKinds.find("TB"), std::string::npos) << c->frameKinds;
  std::string file = path("downloaded.iso");
  writeFile(file, image);
  EXPECT_EQ(commandOutput("/usr/bin/isoinfo -i '" + file + "' -x '/F.BIN;1'"), data);
}

// Pages of other sites, and handshakes that are none, are refused with an
// HTTP/1.0 answer and never reach the command protocol.
TEST_F(WebSocketDaemonTest, RefusedUpgrades) {
  start();
  struct Case {
    const char* what;
    std::string origin;
    std::string extra;
    std::string status;
  };
  std::vector<Case> cases = {
      {"another site", "http://evil.example:" + std::to_string(port_), "",
       "HTTP/1.0 403 Forbidden"},
      {"another port", "http://127.0.0.1:" + std::to_string(port_ + 1), "",
       "HTTP/1.0 403 Forbidden"},
      {"no origin", "", "", "HTTP/1.0 403 Forbidden"},
      {"another version", "http://" + site(), "Sec-WebSocket-Version: 8\r\n",
       "HTTP/1.0 426 Upgrade Required"},
  };
  for (const Case& c : cases) {
    std::string head;
    auto client = open(&head, c.origin, c.extra);
    EXPECT_EQ(head.substr(0, head.find("\r\n")), c.status) << c.what;
    if (c.status.find("426") != std::string::npos) {
      EXPECT_NE(head.find("\r\nSec-WebSocket-Version: 13\r\n"), std::string::npos) << head;
    }
    EXPECT_TRUE(client->connectionEnded()) << c.what;
  }
  EXPECT_EQ(readFile(path("log/log")).find("Server::Server started"), std::string::npos);
}

// The framing's rules: a ping is answered; an unmasked frame and a frame
// header beyond the bound close the connection with their codes; the
// client's close is answered with its code and ends the command
// connection.
TEST_F(WebSocketDaemonTest, FramingRules) {
  start();
  {
    auto c = upgraded();
    EXPECT_EQ(finalOf(*c), "OK connected");
    ASSERT_TRUE(c->sendFrame(websocket::kPing, "still there?"));
    ASSERT_TRUE(c->sendFrame(websocket::kText, "setProtocol 4\n"));
    EXPECT_EQ(finalOf(*c), "OK ");
    ASSERT_EQ(c->pongs.size(), 1u);
    EXPECT_EQ(c->pongs[0], "still there?");
    ASSERT_TRUE(c->sendFrame(websocket::kClose, websocket::closePayload(1001, "page left")));
    c->readToClose();
    EXPECT_EQ(c->closeCode, 1001);
    EXPECT_TRUE(c->connectionEnded());
  }
  for (const BrokenFraming& k : brokenFramings(1ull << 32)) {
    auto c = upgraded();
    EXPECT_EQ(finalOf(*c), "OK connected") << k.what;
    ASSERT_TRUE(c->sendRaw(k.bytes));
    c->readToClose();
    EXPECT_EQ(c->closeCode, k.code) << k.what;
    EXPECT_TRUE(c->connectionEnded()) << k.what;
  }
}

class WebSocketLimitTest : public WebSocketDaemonTest {
 protected:
  std::string extraConfig() override { return "maxOpenConnections=1\n"; }
};

// A browser's connection counts against the limit of users connected at
// once, as a TCP client does: with one user in, the other is turned away,
// whichever transport comes first.
TEST_F(WebSocketLimitTest, CountsAgainstOpenConnections) {
  start();
  {
    Client tcp(port_);
    EXPECT_TRUE(tcp.logIn());
    auto c = upgraded();
    EXPECT_EQ(finalOf(*c), "ERR 1 users (the maximum) are already connected");
    c->readToClose();
    EXPECT_EQ(c->closeCode, websocket::kCloseNormal);
  }
  // Both connections have ended and left their places (bounded wait).
  auto ended = [this] {
    std::string log = readFile(path("log/log"));
    size_t at = log.find("Server::~Server terminated");
    return at != std::string::npos &&
           log.find("Server::~Server terminated", at + 1) != std::string::npos;
  };
  for (int i = 0; i < 1000 && !ended(); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(ended());
  auto c = upgraded();
  EXPECT_EQ(finalOf(*c), "OK connected");
  ASSERT_TRUE(c->sendFrame(websocket::kText, "setProtocol 4\nlogin bob secret\n"));
  EXPECT_EQ(finalOf(*c), "OK ");
  EXPECT_EQ(finalOf(*c), "OK LOGIN completed");
  Client tcp(port_);
  EXPECT_EQ(tcp.greet(), "ERR 1 users (the maximum) are already connected");
}

}  // namespace
}  // namespace daemon_test
