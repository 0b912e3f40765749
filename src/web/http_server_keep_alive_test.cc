// SPDX-License-Identifier: GPL-2.0-or-later
// Kept connections: several requests on one connection through curl and
// raw sockets, HTTP/1.0 clients answered as before, the idle end through
// the time-out seam, pipelined requests answered in order, and the hand-
// overs to other protocols on a kept connection.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "net/test_loopback.h"
#include "net/websocket_frame.h"
#include "net/websocket_test_client.h"
#include "web/web_server_test_support.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The heads in what a server sent, in order (a head ends at its empty
// line; the bodies between them are skipped by their Content-Length).
std::vector<std::string> heads(const std::string& all) {
  std::vector<std::string> found;
  size_t at = 0;
  while (at < all.size()) {
    size_t end = all.find("\r\n\r\n", at);
    if (end == std::string::npos) break;
    std::string head = all.substr(at, end + 4 - at);
    found.push_back(head);
    size_t length = 0;
    size_t line = head.find("Content-Length: ");
    if (line != std::string::npos && !contains(head.substr(0, head.find("\r\n")), "HEAD")) {
      length = std::stoul(head.substr(line + 16));
    }
    at = end + 4;
    // Answers to HEAD carry the length but no body: the next head starts
    // with "HTTP/" right away.
    if (all.compare(at, 5, "HTTP/") != 0) at += length;
  }
  return found;
}

// Reads fd until what came ends with end, the server closes, or it is
// silent for long (a bound against a hanging test).
std::string readUntil(int fd, const std::string& end) {
  std::string all;
  char block[4096];
  while (all.size() < end.size() || all.compare(all.size() - end.size(), end.size(), end) != 0) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 30000) != 1) break;
    ssize_t n = read(fd, block, sizeof block);
    if (n <= 0) break;
    all.append(block, static_cast<size_t>(n));
  }
  return all;
}

class KeepAliveTest : public WebServerTest {
 protected:
  void SetUp() override {
    WebServerTest::SetUp();
    writeFile(dir_, "http/a.txt", "first file\n");
    writeFile(dir_, "http/b.txt", "second\n");
    keepConnections();
  }

  // curl fetching the targets in one run; the connections each transfer
  // opened ("1" new, "0" reused), one per line.
  std::string connectsOf(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"curl", "--silent",    "--show-error",      "--max-time",
                                    "30",   "--write-out", "%{num_connects}\\n"};
    for (const std::string& a : args) {
      // Each address's body goes nowhere; only the figures are printed.
      if (a.compare(0, 7, "http://") == 0) all.insert(all.end(), {"--output", "/dev/null"});
      all.push_back(a);
    }
    std::string out = dir_.file("curl.out");
    EXPECT_EQ(run(all, out), 0);
    return slurp(out);
  }
};

TEST_F(KeepAliveTest, CurlFetchesSeveralFilesOverOneConnection) {
  EXPECT_EQ(connectsOf({url("/a.txt"), url("/b.txt"), url("/index.html"), url("/missing")}),
            "1\n0\n0\n0\n");
  std::string head, body;
  ASSERT_EQ(curl({url("/a.txt")}, &head, &body), 0);
  EXPECT_EQ(head.substr(0, 17), "HTTP/1.1 200 OK\r\n");
  EXPECT_TRUE(contains(head, "Connection: keep-alive\r\n")) << head;
  EXPECT_FALSE(contains(head, "Connection: close")) << head;
  EXPECT_EQ(body, "first file\n");
  std::string log = logText();
  for (const char* line :
       {"\"GET /a.txt HTTP/1.1\" 200 11", "\"GET /b.txt HTTP/1.1\" 200 7",
        "\"GET /index.html HTTP/1.1\" 200 37", "\"GET /missing HTTP/1.1\" 404"}) {
    EXPECT_TRUE(contains(log, line)) << line << "\n" << log;
  }
  // The client's close after its last request is no error.
  stopServer();
  EXPECT_TRUE(server_errors_.empty()) << server_errors_.front();
}

// HTTP/1.0 clients, and HTTP/1.1 clients that ask for it, get the answer
// they always had: "Connection: close", and the connection ends.
TEST_F(KeepAliveTest, ClientsThatDoNotKeepGetTheAnswerAsBefore) {
  EXPECT_EQ(connectsOf({"--http1.0", url("/a.txt"), url("/b.txt")}), "1\n1\n");
  EXPECT_EQ(connectsOf({"-H", "Connection: close", url("/a.txt"), url("/b.txt")}), "1\n1\n");
  struct Case {
    const char* name;
    std::string request;
  } cases[] = {
      {"HTTP/1.0", "GET /a.txt HTTP/1.0\r\n\r\n"},
      {"HTTP/1.0 asking to keep", "GET /a.txt HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"},
      {"close among other words", "GET /a.txt HTTP/1.1\r\nConnection: TE, Close\r\n\r\n"},
      {"a body", "GET /a.txt HTTP/1.1\r\nContent-Length: 4\r\n\r\nGET "},
  };
  for (const Case& c : cases) {
    // The sending side stays open: only the server's close ends this.
    std::string all = exchange(c.request + "GET /b.txt HTTP/1.1\r\n\r\n", true);
    std::vector<std::string> found = heads(all);
    ASSERT_EQ(found.size(), 1u) << c.name << "\n" << all;
    EXPECT_EQ(found[0].substr(0, 17), "HTTP/1.0 200 OK\r\n") << c.name;
    EXPECT_TRUE(contains(found[0], "Connection: close\r\n")) << c.name;
    EXPECT_TRUE(contains(all, "first file\n")) << c.name;
  }
  // The head an HTTP/1.0 client gets is the one the single request server
  // gives: only the kept answer differs, in its Connection line.
  std::string kept = exchange("GET /a.txt HTTP/1.0\r\n\r\n");
  stopServer();
  server_ = std::make_unique<TestWebServer>();
  EXPECT_EQ(exchange("GET /a.txt HTTP/1.0\r\n\r\n"), kept);
}

// Requests sent together are answered in the order they came; the limit
// ends the connection with a closing answer, and so does a request that
// asks for the close.
TEST_F(KeepAliveTest, PipelinedRequestsAreAnsweredInOrder) {
  std::string three =
      "GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n"
      "HEAD /b.txt HTTP/1.1\r\n\r\n"
      "GET /b.txt HTTP/1.1\r\nConnection: close\r\n\r\n";
  std::string all = exchange(three, true);
  std::vector<std::string> found = heads(all);
  ASSERT_EQ(found.size(), 3u) << all;
  EXPECT_TRUE(contains(found[0], "Content-Length: 11\r\n")) << found[0];
  EXPECT_TRUE(contains(found[0], "Connection: keep-alive\r\n"));
  EXPECT_EQ(found[0].substr(0, 17), "HTTP/1.1 200 OK\r\n");
  EXPECT_TRUE(contains(found[1], "Content-Length: 7\r\n")) << found[1];
  EXPECT_TRUE(contains(found[1], "Connection: keep-alive\r\n"));
  EXPECT_TRUE(contains(found[2], "Connection: close\r\n"));
  EXPECT_EQ(found[2].substr(0, 17), "HTTP/1.0 200 OK\r\n");
  EXPECT_EQ(all.find("first file\n"), found[0].size());
  EXPECT_EQ(all.substr(all.size() - 7), "second\n");

  // With room for two requests, the second answer closes.
  keepConnections(2);
  found = heads(exchange(three, true));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_TRUE(contains(found[0], "Connection: keep-alive\r\n"));
  EXPECT_TRUE(contains(found[1], "Connection: close\r\n"));
  stopServer();
  EXPECT_TRUE(server_errors_.empty()) << server_errors_.front();
}

// A kept connection that stays silent is closed after the idle time-out;
// one that sends something that is no request ends as a bad first request
// does.
TEST_F(KeepAliveTest, SilenceAndBadInputEndAKeptConnection) {
  HTTPServer::setKeepAliveIdleMs(50);
  std::string all = exchange("GET /a.txt HTTP/1.1\r\n\r\n", true);
  std::vector<std::string> found = heads(all);
  ASSERT_EQ(found.size(), 1u) << all;
  EXPECT_TRUE(contains(found[0], "Connection: keep-alive\r\n"));
  EXPECT_EQ(all.substr(found[0].size()), "first file\n");
  EXPECT_TRUE(contains(logText(), "L5 HTTPServer::run: kept connection ended after 1 requests"));

  HTTPServer::setKeepAliveIdleMs(0);
  all = exchange("GET /a.txt HTTP/1.1\r\n\r\n\x01\x02\r\n");
  EXPECT_EQ(heads(all).size(), 1u) << all;
  stopServer();
  ASSERT_EQ(server_errors_.size(), 1u);
  EXPECT_EQ(server_errors_[0], "method expected");
}

// A connection that turns into the command protocol or a WebSocket still
// does so on a kept connection, also after a file it fetched first.
TEST_F(KeepAliveTest, KeptConnectionsHandOverToTheCommandProtocol) {
  HTTPServer::setCommandHandOver([](Socket* socket, const char* preread, int length) {
    std::string text(preread, static_cast<size_t>(length));
    std::string reply = "command protocol after <" + text + ">\n";
    ssize_t n = write(socket->getFd(), reply.data(), reply.size());
    (void)n;
  });
  EXPECT_EQ(exchange("QVLP noop\n"), "command protocol after < noop\n>\n");
  std::string all = exchange("GET /b.txt HTTP/1.1\r\n\r\nQVLP user\n");
  std::vector<std::string> found = heads(all);
  ASSERT_EQ(found.size(), 1u) << all;
  EXPECT_EQ(all.substr(found[0].size()), "second\ncommand protocol after < user\n>\n");

  std::string site = "127.0.0.1:" + std::to_string(server_->port());
  std::string upgrade = "GET /Quorvelin/connect HTTP/1.1\r\nHost: " + site + "\r\nOrigin: http://" +
                        site +
                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                        "Sec-WebSocket-Version: 13\r\n\r\n";
  for (bool afterFile : {false, true}) {
    WebSocketTestClient client(connectTo(server_->port()));
    if (afterFile) {
      ASSERT_TRUE(client.sendRaw("GET /a.txt HTTP/1.1\r\n\r\n"));
      std::string answer = readUntil(client.fd(), "first file\n");
      EXPECT_TRUE(contains(answer, "Connection: keep-alive\r\n")) << answer;
    }
    ASSERT_TRUE(client.sendRaw(upgrade));
    std::string head = client.readHead();
    EXPECT_EQ(head.substr(0, head.find("\r\n")), "HTTP/1.1 101 Switching Protocols") << head;
    std::string line = client.readLine();
    for (int i = 0; i < 100 && line != "OK connected"; i++) line = client.readLine();
    EXPECT_EQ(line, "OK connected");
  }
}

}  // namespace
