// SPDX-License-Identifier: GPL-2.0-or-later
#include "web/websocket_upgrade.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "net/input_stream.h"
#include "web/web_test_support.h"

namespace {

// Tests how a WebSocket handshake is recognised, judged and answered. upgradeHead builds the text
// of a browser's request with chosen header lines changed, requestOf sends that text through a
// socket pair and parses it into an HTTPRequest, and the tests pass the result to the functions
// under test. Each request gets its own socket pair and sender thread, so the cases share no
// state.
std::unique_ptr<HTTPRequest> requestOf(const std::string& head) {
  SocketPair pair;
  // The head is sent from a second thread while this one reads, so neither side has to finish
  // before the other starts.
  std::thread sender = pair.sendInBackground(head);
  std::unique_ptr<HTTPRequest> request;
  {
    InputStream in(pair.fd(), 4096);
    request = std::make_unique<HTTPRequest>(&in);
  }
  // The inner block has ended by now, so the stream is gone before its descriptor is closed.
  pair.closeFd();
  sender.join();
  return request;
}

// A browser's upgrade request with some of its header lines replaced:
// each entry of changes is a whole line, or a name followed by ":" alone
// to leave that header out.
std::string upgradeHead(const std::vector<std::string>& changes = {},
                        const std::string& target = kWebSocketTarget) {
  std::vector<std::string> lines = {"Host: qvl.example:8080",
                                    "Upgrade: websocket",
                                    "Connection: keep-alive, Upgrade",
                                    "Origin: http://qvl.example:8080",
                                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==",
                                    "Sec-WebSocket-Version: 13"};
  for (const std::string& change : changes) {
    // The name keeps its colon and ends at the first one: "Host: qvl.example:443" gives "Host:". A
    // change without a colon would give an empty name, which matches and replaces all the lines. A
    // header that is not in the list is not added.
    std::string name = change.substr(0, change.find(':') + 1);
    for (std::string& line : lines) {
      if (line.compare(0, name.size(), name) == 0) line = change;
    }
  }
  std::string head = "GET " + target + " HTTP/1.1\r\n";
  for (const std::string& line : lines) {
    // A line that is only a name and its colon, such as "Origin:", is left out of the request.
    if (line.back() != ':') head += line + "\r\n";
  }
  return head + "\r\n";
}

TEST(WebSocketUpgrade, VerdictsOnTheHandshake) {
  struct Case {
    const char* what;
    std::vector<std::string> changes;
    int verdict;
  };
  std::vector<Case> cases = {
      {"a browser of this site", {}, 0},
      {"default ports on both sides", {"Host: qvl.example", "Origin: http://qvl.example:80"}, 0},
      {"https origin with its default port",
       {"Host: qvl.example:443", "Origin: https://qvl.example"},
       0},
      {"names in another case", {"Origin: HTTP://QVL.Example:8080"}, 0},
      {"upgrade and connection words in any case",
       {"Upgrade: WebSocket", "Connection: upgrade"},
       0},
      {"another site", {"Origin: http://evil.example:8080"}, 403},
      {"same host, other port", {"Origin: http://qvl.example:8081"}, 403},
      {"same host, other scheme's port", {"Origin: https://qvl.example:8080:443"}, 403},
      {"a site that starts like this one", {"Origin: http://qvl.example:8080.evil.example"}, 403},
      {"an opaque origin", {"Origin: null"}, 403},
      {"no origin", {"Origin:"}, 403},
      {"no host", {"Host:"}, 403},
      {"an origin with a path", {"Origin: http://qvl.example:8080/page"}, 403},
      {"another protocol", {"Upgrade: h2c"}, 400},
      {"connection without upgrade", {"Connection: keep-alive"}, 400},
      {"no key", {"Sec-WebSocket-Key:"}, 400},
      {"a short key", {"Sec-WebSocket-Key: dGhlIHNhbXBsZQ=="}, 400},
      {"no version", {"Sec-WebSocket-Version:"}, 400},
      {"another version", {"Sec-WebSocket-Version: 8"}, 426},
  };
  for (const Case& c : cases) {
    std::unique_ptr<HTTPRequest> request = requestOf(upgradeHead(c.changes));
    // Refused handshakes count as upgrades too, even one for another protocol: the refusal is the
    // task of checkWebSocketUpgrade, where 0 means accepted and other values are HTTP status
    // codes.
    EXPECT_TRUE(isWebSocketUpgrade(*request)) << c.what;
    EXPECT_EQ(checkWebSocketUpgrade(*request), c.verdict) << c.what;
  }
}

// Only a GET of the connection's target with an Upgrade header is one.
TEST(WebSocketUpgrade, WhichRequestsAreUpgrades) {
  EXPECT_FALSE(isWebSocketUpgrade(*requestOf(upgradeHead({}, "/Quorvelin/"))));
  EXPECT_FALSE(isWebSocketUpgrade(*requestOf(upgradeHead({"Upgrade:"}))));
  std::string head = upgradeHead();
  // substr(3) cuts off "GET" and keeps the blank after it, so only the method differs from a good
  // request.
  EXPECT_FALSE(isWebSocketUpgrade(*requestOf("HEAD" + head.substr(3))));
}

// The definition's example key gets its accept value, in an HTTP/1.1 101.
TEST(WebSocketUpgrade, AnswerHead) {
  std::string answer = webSocketAnswer(*requestOf(upgradeHead()));
  EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 101 Switching Protocols");
  // The line ends in the searched text make whole header lines match, not parts of longer ones.
  EXPECT_NE(answer.find("\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"), std::string::npos);
  EXPECT_NE(answer.find("\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"),
            std::string::npos);
  // The answer must stop at the blank line, since the bytes after it already belong to the
  // WebSocket stream.
  EXPECT_EQ(answer.substr(answer.size() - 4), "\r\n\r\n");
}

TEST(WebSocketUpgrade, Authorities) {
  // The expected values are a form that can be compared as text: lower case, a default port
  // dropped, and empty where no authority can be read.
  EXPECT_EQ(hostAuthority("QVL.example : 8080"), "qvl.example:8080");
  EXPECT_EQ(hostAuthority("qvl.example : 80"), "qvl.example");
  EXPECT_EQ(hostAuthority("[ : : 1] : 8080"), "[::1]:8080");
  EXPECT_EQ(hostAuthority("a/b"), "");
  EXPECT_EQ(originAuthority("http : //[ : : 1] : 8080"), "[::1]:8080");
  EXPECT_EQ(originAuthority("https : //a.example : 443"), "a.example");
  EXPECT_EQ(originAuthority("file : ///x"), "");
  EXPECT_EQ(originAuthority("null"), "");
}

}  // namespace
