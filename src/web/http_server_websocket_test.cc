// SPDX-License-Identifier: GPL-2.0-or-later
// The web server's browser connection on loopback: the idle rules of the
// command protocol hold for it as for a TCP client.
#include <gtest/gtest.h>
#include <poll.h>

#include <memory>
#include <string>

#include "net/test_loopback.h"
#include "net/websocket_frame.h"
#include "net/websocket_test_client.h"
#include "protocol/protocol_test_support.h"
#include "web/web_server_test_support.h"

namespace {

class WebSocketServerTest : public WebServerTest {
 protected:
  std::unique_ptr<WebSocketTestClient> upgraded() {
    std::string site = "127.0.0.1:" + std::to_string(server_->port());
    auto client = std::make_unique<WebSocketTestClient>(connectTo(server_->port()));
    EXPECT_TRUE(client->sendRaw("GET /Quorvelin/connect HTTP/1.1\r\nHost: " + site +
                                "\r\nOrigin: http://" + site +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                "Sec-WebSocket-Version: 13\r\n\r\n"));
    std::string head = client->readHead();
    EXPECT_EQ(head.substr(0, head.find("\r\n")), "HTTP/1.1 101 Switching Protocols") << head;
    return client;
  }
};

// A browser that goes silent after the greeting is let go after
// idleTimeout minutes, as a TCP client is, and sees a normal close.
TEST_F(WebSocketServerTest, ASilentBrowserConnectionIsLetGo) {
  JumpAheadClock clock;
  auto c = upgraded();
  for (std::string line = c->readLine(); line != "OK connected"; line = c->readLine()) {
    ASSERT_NE(line[0], '<') << line;
  }
  clock.jumpMinutes(29);
  ASSERT_TRUE(c->sendFrame(websocket::kText, "noop\n"));
  std::string reply = c->readLine();
  EXPECT_EQ(reply, "OK ");
  // The connection may still be on its way back to the wait: the clock
  // jumps until it is let go (bounded).
  struct pollfd p = {c->fd(), POLLIN, 0};
  for (int i = 0; i < 100 && poll(&p, 1, 100) == 0; i++) clock.jumpMinutes(31);
  c->readToClose();
  EXPECT_EQ(c->closeCode, websocket::kCloseNormal);
  EXPECT_EQ(c->stream, "");
  // A browser closes its side after the close handshake.
  c.reset();
  EXPECT_NE(logText().find(" no command for 30 minutes: connection closed\n"), std::string::npos)
      << logText();
}

}  // namespace
