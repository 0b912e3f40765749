// SPDX-License-Identifier: GPL-2.0-or-later
#include "net/websocket_relay.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>

#include "core/env.h"
#include "net/test_loopback.h"
#include "net/websocket_frame.h"
#include "net/websocket_test_client.h"

namespace {

// A loopback connection: the client's side as a test client, the server's
// side carried by a relay; the test plays the command side on commandFd.
class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override { connect(""); }

  void connect(const std::string& preread) {
    int port = 0;
    int listener = listenLoopback(&port);
    ASSERT_GE(listener, 0);
    client_ = std::make_unique<WebSocketTestClient>(connectTo(port));
    server_ = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    ASSERT_GE(server_, 0);
    relay_ = std::make_unique<WebSocketRelay>(server_, preread.data(), preread.size());
  }
  void TearDown() override {
    relay_.reset();
    if (server_ >= 0) close(server_);
  }

  // What the command side reads: n bytes, or fewer when its input ends.
  std::string commandReads(size_t n) {
    std::string got;
    while (got.size() < n) {
      struct pollfd p = {relay_->commandFd(), POLLIN, 0};
      if (poll(&p, 1, WebSocketTestClient::kWaitMs) <= 0) break;
      char buffer[65536];
      ssize_t r = read(relay_->commandFd(), buffer, std::min(sizeof buffer, n - got.size()));
      if (r <= 0) break;
      got.append(buffer, static_cast<size_t>(r));
    }
    return got;
  }
  // Whether the command side's input has ended (after what was read).
  bool commandInputEnded() {
    struct pollfd p = {relay_->commandFd(), POLLIN, 0};
    if (poll(&p, 1, WebSocketTestClient::kWaitMs) <= 0) return false;
    char c;
    return read(relay_->commandFd(), &c, 1) == 0;
  }
  void commandWrites(const std::string& bytes) {
    ASSERT_EQ(write(relay_->commandFd(), bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }

  std::unique_ptr<WebSocketTestClient> client_;
  int server_ = -1;
  std::unique_ptr<WebSocketRelay> relay_;
};

// Text and binary payload, fragmented or not, become one byte stream; the
// command side's output comes back as text frames for lines and binary
// frames for bytes that are not text.
TEST_F(RelayTest, FramesAndBytesBothWays) {
  std::string data(200000, '\0');
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(client_->sendFrame(websocket::kText, "putFile a 200000\n"));
  ASSERT_TRUE(client_->sendFrame(websocket::kBinary, data.substr(0, 1000), false));
  ASSERT_TRUE(client_->sendFrame(websocket::kPing, "are you there"));
  ASSERT_TRUE(client_->sendFrame(websocket::kContinuation, data.substr(1000)));
  ASSERT_TRUE(client_->sendFrame(websocket::kText, "noop\n"));
  EXPECT_EQ(commandReads(17 + data.size() + 5), "putFile a 200000\n" + data + "noop\n");

  commandWrites("OK file stored\n");
  EXPECT_EQ(client_->readLine(), "OK file stored");
  commandWrites(std::string("701 sector 1\n\xff\xfe", 15));
  std::string bytes;
  ASSERT_TRUE(client_->readBytes(15, &bytes));
  EXPECT_EQ(bytes, std::string("701 sector 1\n\xff\xfe", 15));
  EXPECT_EQ(client_->frameKinds, "TB");
  ASSERT_EQ(client_->pongs.size(), 1u);
  EXPECT_EQ(client_->pongs[0], "are you there");

  // The command side ends: its last output, then a normal close.
  commandWrites("OK bye\n");
  relay_->finish();
  EXPECT_EQ(client_->readLine(), "OK bye");
  client_->readToClose();
  EXPECT_EQ(client_->closeCode, websocket::kCloseNormal);
  EXPECT_EQ(relay_->closeCode(), websocket::kCloseNormal);
}

// The client's close: answered with its code; the command side reads what
// came before it, then the end of its input.
TEST_F(RelayTest, ClientCloseEndsTheCommandInput) {
  ASSERT_TRUE(client_->sendFrame(websocket::kText, "quit\n"));
  ASSERT_TRUE(client_->sendFrame(websocket::kClose, websocket::closePayload(1001, "leaving")));
  EXPECT_EQ(commandReads(5), "quit\n");
  EXPECT_TRUE(commandInputEnded());
  client_->readToClose();
  EXPECT_EQ(client_->closeCode, 1001);
  relay_->finish();
  EXPECT_EQ(relay_->closeCode(), 1001);
}

// A client that breaks the framing gets its close code at once; the
// command side's input ends without the bytes of the bad frame.
TEST_F(RelayTest, BrokenFramingClosesWithItsCode) {
  for (const BrokenFraming& c : brokenFramings(WebSocketRelay::kMaxFrameBytes + 1)) {
    TearDown();
    connect("");
    ASSERT_TRUE(client_->sendRaw(c.bytes)) << c.what;
    client_->readToClose();
    EXPECT_EQ(client_->closeCode, c.code) << c.what;
    EXPECT_TRUE(commandInputEnded()) << c.what;
    relay_->finish();
    EXPECT_EQ(relay_->closeCode(), c.code) << c.what;
  }
}

// Bytes that arrived with the handshake are the start of the input; a
// client whose connection ends without a close frame ends the input too.
TEST_F(RelayTest, PrereadBytesAndAConnectionThatEnds) {
  TearDown();
  std::string first;
  static const unsigned char kMask[4] = {9, 8, 7, 6};
  websocket::appendFrame(&first, websocket::kText, "login a b\n", true, kMask);
  connect(first);
  ASSERT_TRUE(client_->sendFrame(websocket::kText, "noop\n"));
  EXPECT_EQ(commandReads(15), "login a b\nnoop\n");
  shutdown(client_->fd(), SHUT_WR);
  EXPECT_TRUE(commandInputEnded());
}

// Env's monotonic clock jumps ahead when the test says so.
class JumpingClock : public Env {
 public:
  JumpingClock() : previous_(Env::set(this)) {}
  ~JumpingClock() override { Env::set(previous_); }
  int64_t monotonicMillis() override { return Env::monotonicMillis() + ahead_.load(); }
  void jumpMs(int64_t ms) { ahead_ += ms; }

 private:
  Env* previous_;
  std::atomic<int64_t> ahead_{0};
};

// A client that reads nothing while output waits is given up after the
// write limit: the relay ends without a close frame and the command side's
// input ends; output that finds room goes on meanwhile.
TEST_F(RelayTest, AClientThatReadsNothingIsGivenUp) {
  JumpingClock clock;
  // Output until the socket buffers on the way are full.
  std::string chunk(65536, 'x');
  int fd = relay_->commandFd();
  struct pollfd p = {fd, POLLOUT, 0};
  while (poll(&p, 1, 200) > 0) {
    if (send(fd, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL) <= 0) break;
  }
  // The relay looks at the clock at least once a second: the clock jumps
  // until the client is given up (bounded). A slow relay may still have
  // found room for all of it at the client's end, where nothing waits
  // then: output goes on while there is room, so that some always waits.
  p = {fd, POLLIN, 0};
  for (int i = 0; i < 100 && poll(&p, 1, 100) == 0; i++) {
    (void)!send(fd, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    clock.jumpMs(WebSocketRelay::kWriteTimeoutMs / 4);
  }
  EXPECT_TRUE(commandInputEnded());
  relay_->finish();
  EXPECT_EQ(relay_->closeCode(), 0);
}

}  // namespace
