// SPDX-License-Identifier: GPL-2.0-or-later
#include "net/tls_relay.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "core/test_support.h"
#include "net/test_loopback.h"
#include "net/tls_context.h"
#include "net/tls_test_support.h"

namespace {

// All that the plain end gives until its end of input.
std::string readToEnd(int fd) {
  std::string got;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return got;
    got.append(buffer, static_cast<size_t>(n));
  }
}

bool writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

class TlsRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tls_test::makeCertificate(dir_.path(), "server"));
    context_ = TlsContext::load(cert().c_str(), dir_.path("server.key").c_str());
    listener_ = listenLoopback(&port_);
    ASSERT_GE(listener_, 0);
  }
  void TearDown() override {
    close(listener_);
    TlsRelay::setHandshakeTimeoutMs(TlsRelay::kHandshakeTimeoutMs);
  }
  std::string cert() const { return dir_.path("server.pem"); }
  int acceptOne() { return accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC); }

  TempDir dir_;
  std::atomic<bool> done_{false};
  std::shared_ptr<TlsContext> context_;
  int listener_ = -1;
  int port_ = 0;
};

TEST_F(TlsRelayTest, CarriesBothWaysAndEndsWithCloseNotify) {
  // More than the buffers of either side hold, with every byte value.
  std::string data;
  for (int i = 0; i < (3 << 20); i++) data += static_cast<char>((i * 7 + i / 4099) & 0xff);
  std::string echoed;
  bool closeNotify = false;
  std::string version;
  std::thread client([&] {
    tls_test::Client c(connectTo(port_), cert());
    if (!c.handshake()) return;
    version = c.version();
    if (c.write(data)) echoed = c.read(std::string::npos, &closeNotify);
  });
  OwnedFd socket(acceptOne());
  {
    TlsRelay relay(socket.get(), context_);
    OwnedFd plain(relay.releasePlainFd());
    std::string got;
    char buffer[65536];
    while (got.size() < data.size()) {
      ssize_t n = read(plain.get(), buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_TRUE(got == data) << got.size();
    EXPECT_TRUE(writeAll(plain.get(), got));
    plain.reset();
    relay.finish();
    EXPECT_TRUE(relay.protocol() == "TLSv1.3" || relay.protocol() == "TLSv1.2") << relay.protocol();
  }
  client.join();
  EXPECT_TRUE(echoed == data) << echoed.size();
  EXPECT_TRUE(closeNotify);
  EXPECT_EQ(version, "TLSv1.3");
}

TEST_F(TlsRelayTest, ThePeersCloseIsTheEndOfInputAndItsAnswerStillGoesOut) {
  std::string answer;
  std::thread client([&] {
    tls_test::Client c(connectTo(port_), cert());
    if (!c.handshake() || !c.write("GET / HTTP/1.0\r\n\r\n")) return;
    // The client sends no more, as a TCP client's half close.
    c.closeNotify();
    answer = c.read();
  });
  OwnedFd socket(acceptOne());
  TlsRelay relay(socket.get(), context_);
  OwnedFd plain(relay.releasePlainFd());
  EXPECT_EQ(readToEnd(plain.get()), "GET / HTTP/1.0\r\n\r\n");
  EXPECT_TRUE(writeAll(plain.get(), "HTTP/1.0 200 OK\r\n\r\n"));
  plain.reset();
  relay.finish();
  client.join();
  EXPECT_EQ(answer, "HTTP/1.0 200 OK\r\n\r\n");
}

TEST_F(TlsRelayTest, APeerThatReadsNothingIsGivenUpAfterTheWriteLimit) {
  // The peer shakes hands and then takes nothing; the code writes far more
  // than the sockets hold. Given up, the peer's output is dropped, so the
  // code's writes end and the relay finishes.
  OwnedFd peer(connectTo(port_));
  std::thread client([&] {
    tls_test::Client c(peer.release(), cert());
    if (!c.handshake()) return;
    // Stays connected, reading nothing, until the server side is done.
    while (!done_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  OwnedFd socket(acceptOne());
  {
    TlsRelay relay(socket.get(), context_, 200);
    OwnedFd plain(relay.releasePlainFd());
    std::string block(1 << 20, 'x');
    bool allWritten = true;
    for (int i = 0; i < 64 && allWritten; i++) allWritten = writeAll(plain.get(), block);
    EXPECT_TRUE(allWritten);
    plain.reset();
    relay.finish();
  }
  done_ = true;
  client.join();
}

TEST_F(TlsRelayTest, APeerThatHasGoneEndsTheOutputWithoutASignal) {
  // The peer shakes hands and goes; what the code writes then meets a
  // closed connection: the relay drops it (no SIGPIPE ends the process).
  std::thread client([&] {
    tls_test::Client c(connectTo(port_), cert());
    // Its close_notify says it sends no more; then the connection closes.
    if (c.handshake()) c.closeNotify();
  });
  OwnedFd socket(acceptOne());
  TlsRelay relay(socket.get(), context_);
  client.join();
  OwnedFd plain(relay.releasePlainFd());
  std::string block(1 << 20, 'x');
  bool allWritten = true;
  for (int i = 0; i < 16 && allWritten; i++) allWritten = writeAll(plain.get(), block);
  // The code reads the end of input: the peer's close.
  EXPECT_EQ(readToEnd(plain.get()), "");
  plain.reset();
  relay.finish();
}

TEST_F(TlsRelayTest, TlsTwelveIsTakenAndOlderVersionsAreNot) {
  const struct {
    int maxVersion;
    bool accepted;
    const char* protocol;
  } cases[] = {{TLS1_2_VERSION, true, "TLSv1.2"}, {TLS1_1_VERSION, false, ""}};
  for (const auto& c : cases) {
    std::thread client([&] {
      tls_test::Client tls(connectTo(port_), cert(), c.maxVersion);
      if (tls.handshake()) tls.read();
    });
    OwnedFd socket(acceptOne());
    std::string protocol;
    std::string failure = exceptionMessage([&] {
      TlsRelay relay(socket.get(), context_);
      protocol = relay.protocol();
    });
    client.join();
    EXPECT_EQ(failure.empty(), c.accepted) << c.maxVersion << ": " << failure;
    EXPECT_EQ(protocol, c.protocol);
  }
}

TEST_F(TlsRelayTest, AHandshakeThatDoesNotCompleteIsGivenUp) {
  // The bound is the seam's: the silent peer is given up without the
  // production wait.
  TlsRelay::setHandshakeTimeoutMs(200);
  const struct {
    std::string sent;
    bool closeAfter;
    const char* failure;
  } cases[] = {
      // A hello record announced and never sent.
      {std::string("\x16\x03\x01\x00\x40", 5), false, "TLS handshake timed out"},
      // A record that is no hello.
      {std::string("\x16\x03\x01\x00\x05hello", 10), false, "TLS handshake failed: "},
      // The peer goes away after the first byte.
      {std::string("\x16", 1), true, "TLS handshake failed: "},
  };
  for (const auto& c : cases) {
    OwnedFd peer(connectTo(port_));
    OwnedFd socket(acceptOne());
    ASSERT_TRUE(writeAll(peer.get(), c.sent));
    if (c.closeAfter) peer.reset();
    std::string failure = exceptionMessage([&] { TlsRelay relay(socket.get(), context_); });
    EXPECT_EQ(failure.rfind(c.failure, 0), 0u) << failure;
  }
}

TEST(TlsContextTest, BrokenFilesAreNamedWithWhatIsWrong) {
  TempDir dir;
  ASSERT_TRUE(tls_test::makeCertificate(dir.path(), "a"));
  ASSERT_TRUE(tls_test::makeCertificate(dir.path(), "b"));
  writeFile(dir.path("text.pem"), "no certificate here\n");
  // A key under a pass phrase: the daemon has nobody to ask for it.
  ASSERT_EQ(std::system(("openssl pkey -in '" + dir.path("a.key") +
                         "' -aes256 -passout pass:secret -out '" + dir.path("locked.key") + "'")
                            .c_str()),
            0);
  const struct {
    std::string cert;
    std::string key;
    std::string failure;
  } cases[] = {
      {dir.path("missing.pem"), dir.path("a.key"), "Cannot read the TLS certificate \""},
      {dir.path("text.pem"), dir.path("a.key"), "Cannot read the TLS certificate \""},
      {dir.path("a.pem"), dir.path("missing.key"), "Cannot read the TLS key \""},
      {dir.path("a.pem"), dir.path("a.pem"), "Cannot read the TLS key \""},
      {dir.path("a.pem"), dir.path("locked.key"), "Cannot read the TLS key \""},
      {dir.path("a.pem"), dir.path("b.key"), "The TLS key does not belong to the certificate"},
  };
  for (const auto& c : cases) {
    std::string failure =
        exceptionMessage([&] { TlsContext::load(c.cert.c_str(), c.key.c_str()); });
    EXPECT_EQ(failure.rfind(c.failure, 0), 0u) << c.cert << " " << c.key << ": " << failure;
  }
  EXPECT_EQ(exceptionMessage(
                [&] { TlsContext::load(dir.path("a.pem").c_str(), dir.path("a.key").c_str()); }),
            "");
}

}  // namespace
