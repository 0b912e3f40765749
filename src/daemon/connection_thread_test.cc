// SPDX-License-Identifier: GPL-2.0-or-later
#include "daemon/connection_thread.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "net/tls_context.h"
#include "net/tls_test_support.h"
#include "protocol/protocol_test_support.h"

namespace {

// The connection thread's choice on one port, in the clear and over TLS:
// a peer that speaks gets HTTP, a silent one the command greeting. The
// browser wait is the seam's, so the silent peers wait a moment only.
class ConnectionThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    useScratchConfig(dir_);
    ASSERT_TRUE(tls_test::makeCertificate(dir_.path(), "server"));
    TlsContext::setActive(TlsContext::load(cert().c_str(), dir_.path("server.key").c_str()));
    setBrowserWaitMs(100);
    listener_ = listenLoopback(&port_);
    ASSERT_GE(listener_, 0);
  }
  void TearDown() override {
    TlsContext::setActive(nullptr);
    setBrowserWaitMs(0);
    close(listener_);
  }
  std::string cert() const { return dir_.path("server.pem"); }

  // Serves one connection in a thread of its own, as the daemon does.
  std::thread serveOne() {
    int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return std::thread([fd] { serveConnection(new Socket(fd, 1000)); });
  }

  ScratchDir dir_;
  int listener_ = -1;
  int port_ = 0;
};

TEST_F(ConnectionThreadTest, SpeakersGetHttpAndSilentPeersTheGreetingInTheClearAndOverTls) {
  for (bool tls : {false, true}) {
    for (bool speaks : {false, true}) {
      int fd = connectTo(port_);
      std::thread server = serveOne();
      std::string got;
      if (tls) {
        tls_test::Client client(fd, cert());
        ASSERT_TRUE(client.handshake());
        if (speaks) client.write("GET /none.html HTTP/1.0\r\n\r\n");
        got = client.readUntil(speaks ? "\r\n" : "OK connected\n");
        client.closeNotify();
      } else {
        if (speaks) {
          ASSERT_EQ(send(fd, "GET /none.html HTTP/1.0\r\n\r\n", 27, MSG_NOSIGNAL), 27);
        }
        std::string pending;
        for (std::string line = readLineFrom(fd, &pending, 30000); line[0] != '<';
             line = readLineFrom(fd, &pending, 30000)) {
          got += line + "\n";
          if (speaks || line == "OK connected") break;
        }
        close(fd);
      }
      server.join();
      if (speaks) {
        EXPECT_EQ(got.rfind("HTTP/1.0 404", 0), 0u) << tls << ": " << got;
      } else {
        EXPECT_EQ(got.rfind("INFO QVLserver Pro", 0), 0u) << tls << ": " << got;
        EXPECT_NE(got.find("OK connected\n"), std::string::npos) << tls << ": " << got;
      }
    }
  }
}

// With TLS off a first byte 0x16 is no handshake: the peer is a browser
// whose request cannot be read, as before.
TEST_F(ConnectionThreadTest, WithTlsOffAHandshakeByteIsAPlainRequest) {
  TlsContext::setActive(nullptr);
  int fd = connectTo(port_);
  std::thread server = serveOne();
  ASSERT_EQ(send(fd, "\x16\x03\x01\x00\x05hello\r\n\r\n", 14, MSG_NOSIGNAL), 14);
  shutdown(fd, SHUT_WR);
  std::string pending;
  std::string line = readLineFrom(fd, &pending, 30000);
  server.join();
  close(fd);
  EXPECT_NE(line.rfind("INFO QVLserver", 0), 0u) << line;
}

}  // namespace
