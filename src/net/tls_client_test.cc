// SPDX-License-Identifier: GPL-2.0-or-later
#include "net/tls_client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "net/test_loopback.h"
#include "net/tls_test_peer.h"

namespace {

using tls_test::OpensslServer;
using tls_test::TestCertificates;

// Longest wait for one step of a peer that works: only a broken client
// makes a test wait this long.
constexpr int kStepBoundMs = 20000;

// Runs step until it is done or fails, polling fd for what it wants.
template <typename Step>
TlsStep drive(int fd, Step step) {
  // Each round runs the whole step again, as the client asks, so a lambda passed here must be fit
  // to run more than once with the same arguments. The bound covers one wait, not the sum of them:
  // a peer that keeps the socket ready in time can take longer in total.
  for (;;) {
    TlsStep result = step();
    // kClosed ends the loop just as kDone and kFailed do, so callers compare with the exact step
    // they expect.
    if (result != TlsStep::kWantRead && result != TlsStep::kWantWrite) return result;
    struct pollfd p = {fd, static_cast<short>(result == TlsStep::kWantRead ? POLLIN : POLLOUT), 0};
    // A timeout or a poll error also comes back as kFailed, though the client itself reported
    // nothing; its failure() may then be empty.
    if (poll(&p, 1, kStepBoundMs) <= 0) return TlsStep::kFailed;
  }
}

// TlsClient leaves the socket's mode to its caller. On a blocking socket a step would wait inside
// the library, where the bound of drive does not reach. The flags are read first so that the
// others stay set.
void makeNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

class TlsClientTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test's body from running, so no test goes on without its
  // certificates.
  void SetUp() override { ASSERT_TRUE(certificates_.ok()) << "openssl cannot make certificates"; }
  std::string scratch(const std::string& name) { return certificates_.path(name); }

  // GoogleTest builds a new fixture for each test, so tests share neither certificates nor scratch
  // files.
  TestCertificates certificates_;
};

// Each case runs a whole connection against its own server. A refused one ends after the
// handshake; an accepted one goes on to carry data in both directions, which shows that the
// session works and not just that the check passed.
TEST_F(TlsClientTest, AcceptsOnlyTheServersItShould) {
  const std::string selfPin = parseFingerprint(certificates_.fingerprint("self"));
  // An unreadable fingerprint parses to "", which the settings take as "no pin". Without this
  // check the pinned cases would quietly test the CA rules instead.
  ASSERT_EQ(selfPin.size(), 64u);
  struct Case {
    const char* what;
    // Names both the certificate and its key, so the two match in every case.
    std::string served;  // the server's certificate
    TlsClientSettings settings;
    TlsRefusal refusal;  // kNone: accepted
  } cases[] = {
      {"trusted CA, name",
       "server",
       {"localhost", certificates_.pem("ca"), "", 0},
       TlsRefusal::kNone},
      {"trusted CA, address",
       "server",
       {"127.0.0.1", certificates_.pem("ca"), "", 0},
       TlsRefusal::kNone},
      {"another CA",
       "server",
       {"localhost", certificates_.pem("other-ca"), "", 0},
       TlsRefusal::kUnknownCA},
      {"another name",
       "elsewhere",
       {"localhost", certificates_.pem("ca"), "", 0},
       TlsRefusal::kNameMismatch},
      {"another address",
       "elsewhere",
       {"127.0.0.1", certificates_.pem("ca"), "", 0},
       TlsRefusal::kNameMismatch},
      {"self-signed",
       "self",
       {"localhost", certificates_.pem("ca"), "", 0},
       TlsRefusal::kSelfSigned},
      {"expired",
       "server",
       {"localhost", certificates_.pem("ca"), "", certificates_.afterExpiry()},
       TlsRefusal::kExpired},
      {"not yet valid",
       "server",
       {"localhost", certificates_.pem("ca"), "", certificates_.beforeValidity()},
       TlsRefusal::kNotYetValid},
      // The pin alone decides: no CA, and any name.
      {"pinned", "self", {"elsewhere.test", "", selfPin, 0}, TlsRefusal::kNone},
      {"another pin",
       "server",
       {"localhost", certificates_.pem("ca"), selfPin, 0},
       TlsRefusal::kPinMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpensslServer server(certificates_.pem(c.served), certificates_.key(c.served),
                         "hello over TLS\n", scratch("server.out"));
    ASSERT_NE(server.port(), 0) << server.output();
    int fd = connectTo(server.port());
    ASSERT_GE(fd, 0);
    makeNonBlocking(fd);
    std::string failure;
    std::unique_ptr<TlsClient> client = TlsClient::create(fd, c.settings, &failure);
    ASSERT_NE(client, nullptr) << failure;
    // The same client is stepped until it settles; a new one on this socket would begin a second
    // handshake in the middle of the first.
    TlsStep step = drive(fd, [&] { return client->handshake(); });
    EXPECT_EQ(client->refusal(), c.refusal) << client->failure();
    // The certificate's fingerprint is known either way, as openssl gives it.
    EXPECT_EQ(client->fingerprint(), certificates_.fingerprint(c.served));
    if (c.refusal != TlsRefusal::kNone) {
      EXPECT_EQ(step, TlsStep::kFailed);
      EXPECT_FALSE(client->failure().empty());
      // The client goes before its descriptor, since the socket must outlive the object.
      client.reset();
      close(fd);
      continue;
    }
    ASSERT_EQ(step, TlsStep::kDone) << client->failure();
    std::string received;
    // One read may return only part of the line, for example 5 of its 15 bytes and the other 10 on
    // the next call, so pieces are gathered up to the newline. An early close ends the test
    // through the assertion, not in an endless loop.
    while (received.find('\n') == std::string::npos) {
      char buffer[256];
      size_t n = 0;
      ASSERT_EQ(drive(fd, [&] { return client->read(buffer, sizeof buffer, &n); }), TlsStep::kDone);
      received.append(buffer, n);
    }
    EXPECT_EQ(received, "hello over TLS\n");
    size_t n = 0;
    const std::string line = "ping from the client\n";
    ASSERT_EQ(drive(fd, [&] { return client->write(line.data(), line.size(), &n); }),
              TlsStep::kDone);
    // write() may take fewer bytes than offered; these 21 are expected to go in one call.
    EXPECT_EQ(n, line.size());
    // The server is another process and prints the line some time after write() returned, hence a
    // wait and not a single look.
    EXPECT_TRUE(server.waitForOutput("ping from the client")) << server.output();
    // The close notice needs both the client and the open socket, so it comes first, then the
    // client, then the descriptor.
    client->shutdown();
    client.reset();
    close(fd);
  }
}

TEST_F(TlsClientTest, TheRefusalsSayWhy) {
  struct Case {
    std::string served;
    TlsClientSettings settings;
    // Only the beginning of the expected text; more may follow it.
    std::string failure;
  } cases[] = {
      {"server", {"localhost", certificates_.pem("other-ca"), "", 0}, "unknown CA"},
      {"elsewhere",
       {"localhost", certificates_.pem("ca"), "", 0},
       "name mismatch: the certificate is not made out for localhost"},
      {"self", {"localhost", "", "", 0}, "the certificate is self-signed"},
      {"server",
       {"localhost", certificates_.pem("ca"), "", certificates_.afterExpiry()},
       "the certificate has expired"},
      {"server", {"localhost", "", std::string(64, '0'), 0}, "pin mismatch"},
  };
  for (const Case& c : cases) {
    OpensslServer server(certificates_.pem(c.served), certificates_.key(c.served), "",
                         scratch("server.out"));
    ASSERT_NE(server.port(), 0) << server.output();
    int fd = connectTo(server.port());
    makeNonBlocking(fd);
    std::string failure;
    std::unique_ptr<TlsClient> client = TlsClient::create(fd, c.settings, &failure);
    ASSERT_NE(client, nullptr) << failure;
    EXPECT_EQ(drive(fd, [&] { return client->handshake(); }), TlsStep::kFailed);
    // With a start position of 0, rfind can match only at the very beginning: 0 means "starts
    // with", npos means it does not.
    EXPECT_EQ(client->failure().rfind(c.failure, 0), 0u) << client->failure();
    client.reset();
    close(fd);
  }
}

// A peer that answers in the clear fails the handshake, and says so.
TEST_F(TlsClientTest, APlainPeerFailsTheHandshake) {
  int port = 0;
  int listener = listenLoopback(&port);
  ASSERT_GE(listener, 0);
  // The kernel completes the connection from the listener's queue before accept4 is called, so one
  // thread can play both ends.
  int fd = connectTo(port);
  ASSERT_GE(fd, 0);
  makeNonBlocking(fd);
  std::string failure;
  std::unique_ptr<TlsClient> client =
      TlsClient::create(fd, {"localhost", certificates_.pem("ca"), "", 0}, &failure);
  ASSERT_NE(client, nullptr) << failure;
  // The first step sends the client's greeting and then needs an answer that nobody has given yet.
  EXPECT_EQ(client->handshake(), TlsStep::kWantRead);
  int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(peer, 0);
  const std::string answer = "HTTP/1.0 400 Bad Request\r\n\r\n";
  ASSERT_EQ(send(peer, answer.data(), answer.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(answer.size()));
  // The client's greeting is still unread here, so the close may reach the client as a reset.
  // Whether it sees the clear text or the reset first, the handshake fails, and the checks below
  // hold for both.
  close(peer);
  EXPECT_EQ(drive(fd, [&] { return client->handshake(); }), TlsStep::kFailed);
  // No certificate ever arrived, so there is nothing to refuse and no fingerprint to offer for a
  // pin.
  EXPECT_EQ(client->refusal(), TlsRefusal::kNone);
  EXPECT_FALSE(client->failure().empty());
  EXPECT_TRUE(client->fingerprint().empty());
  client.reset();
  close(fd);
  close(listener);
}

TEST_F(TlsClientTest, ACAFileThatCannotBeReadIsNamed) {
  std::string failure;
  std::string missing = scratch("missing.pem");
  // The settings are refused before any handshake step, so no server or connection is needed.
  EXPECT_EQ(TlsClient::create(0, {"localhost", missing, "", 0}, &failure), nullptr);
  EXPECT_EQ(failure.rfind("cannot read the CA file " + missing, 0), 0u) << failure;
}

TEST(TlsFingerprintTest, ReadsTheUsualForms) {
  const std::string digits = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  // 64 digits make 32 pairs and 31 colons, 95 characters in all.
  const std::string shown = fingerprintText(digits);
  EXPECT_EQ(shown,
            "01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:"
            "89:AB:CD:EF");
  std::string upper = digits;
  // The cast matters because toupper is undefined for negative values other than EOF, and char may
  // be signed.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string lowerShown = shown;
  for (char& c : lowerShown) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const std::string& text : {digits, upper, shown, lowerShown}) {
    EXPECT_EQ(parseFingerprint(text), digits) << text;
  }
  // Besides wrong lengths (63 or 65 digits, 31 pairs, a trailing colon) and a letter that is not
  // hex, two texts have the right 95 characters but misplaced colons. The last even keeps all 64
  // digits: "01:23" becomes "0:123", so counting digits and colons is not enough to reject it.
  for (const std::string& text :
       {std::string(), digits.substr(1), digits + "0", "g" + digits.substr(1), shown + ":",
        shown.substr(0, shown.size() - 3), ":" + shown.substr(0, shown.size() - 1),
        "0:123" + shown.substr(5)}) {
    EXPECT_EQ(parseFingerprint(text), "") << text;
  }
}

}  // namespace
