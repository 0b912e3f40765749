// SPDX-License-Identifier: GPL-2.0-or-later
// qvl over TLS against "openssl s_server" on loopback, with certificates
// made at test time: which daemons it accepts, how it says why it refuses
// one (exit status 3), and the fingerprint it offers for a self-signed one.
// The server stands in for the daemon with a scripted greeting, so that an
// accepted connection goes on to a real "ping".
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "connection.h"
#include "net/tls_test_peer.h"
#include "testing/run_program.h"

namespace {

using qvl::tools::testing::runProgram;
using qvl::tools::testing::RunResult;
using tls_test::OpensslServer;
using tls_test::TestCertificates;

const std::string kQvl = std::string(QVL_BIN_DIR) + "/qvl";

// The daemon's greeting to an anonymous client, then the answers to the
// client's description, setProtocol and one noop.
const char kGreetingAndAnswers[] =
    "INFO QVLserver Pro 2.6.8\nHINT anonymousUse\nOK connected\nOK \nOK \nOK \n";

class QvlTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(certificates_.ok()) << "openssl cannot make certificates";
    // Nothing of the machine's or the user's settings counts.
    setenv("XDG_CONFIG_HOME", certificates_.dir().c_str(), 1);
    for (const char* name : {"QVL_SERVER", "QVL_USER", "QVL_PASSWORD", "QVLserverConfig"}) {
      unsetenv(name);
    }
  }

  // qvl with args (the server's address in place of "@"), against an
  // s_server with the certificate served; what the server got in *got.
  RunResult qvlAgainst(const std::string& served, std::vector<std::string> args,
                       std::string* got = nullptr) {
    OpensslServer server(certificates_.pem(served), certificates_.key(served), kGreetingAndAnswers,
                         certificates_.path("server.out"));
    EXPECT_NE(server.port(), 0) << server.output();
    for (std::string& a : args) {
      size_t at = a.find('@');
      if (at != std::string::npos) a.replace(at, 1, std::to_string(server.port()));
    }
    args.insert(args.begin(), kQvl);
    RunResult r = runProgram(args);
    // qvl has closed its connection: the server ends with all it read.
    if (got != nullptr) *got = server.finish();
    return r;
  }

  TestCertificates certificates_;
};

TEST_F(QvlTlsTest, ConnectsToADaemonItCanVerify) {
  std::string pin = certificates_.fingerprint("self");
  std::string barePin;
  for (char c : pin) {
    if (c != ':') barePin += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  struct Case {
    std::string served;
    std::vector<std::string> args;
    std::string shown;  // the address in the answer
  } cases[] = {
      {"server",
       {"--server", "qvls://127.0.0.1:@", "--cacert", certificates_.pem("ca"), "ping"},
       "127.0.0.1:"},
      {"server",
       {"--server", "localhost:@", "--tls", "--cacert", certificates_.pem("ca"), "ping"},
       "localhost:"},
      // A pin alone: TLS, no CA, and the name does not count.
      {"self", {"--server", "127.0.0.1:@", "--pin", pin, "ping"}, "127.0.0.1:"},
      {"self", {"--server", "qvls://127.0.0.1:@", "--pin", barePin, "ping"}, "127.0.0.1:"},
  };
  for (const Case& c : cases) {
    std::string got;
    RunResult r = qvlAgainst(c.served, c.args, &got);
    EXPECT_EQ(r.exit_code, 0) << c.args[1] << "\n" << r.err;
    EXPECT_EQ(r.out.find("QVLserver Pro 2.6.8 at " + c.shown), 0u) << r.out;
    // What the server read came through TLS: the hand-over and the noop.
    EXPECT_NE(got.find("QVLP client qvl "), std::string::npos) << got;
    EXPECT_NE(got.find("noop"), std::string::npos) << got;
  }
}

TEST_F(QvlTlsTest, RefusesADaemonItCannotVerifyAndSaysWhy) {
  struct Case {
    std::string served;
    std::vector<std::string> args;
    std::string reason;
  } cases[] = {
      {"server",
       {"--server", "qvls://127.0.0.1:@", "--cacert", certificates_.pem("other-ca"), "ping"},
       "unknown CA"},
      {"elsewhere",
       {"--server", "qvls://127.0.0.1:@", "--cacert", certificates_.pem("ca"), "ping"},
       "name mismatch: the certificate is not made out for 127.0.0.1"},
      {"elsewhere",
       {"--server", "qvls://localhost:@", "--cacert", certificates_.pem("ca"), "ping"},
       "name mismatch: the certificate is not made out for localhost"},
      {"server",
       {"--server", "qvls://127.0.0.1:@", "--pin", certificates_.fingerprint("self"), "ping"},
       "pin mismatch"},
  };
  for (const Case& c : cases) {
    std::string got;
    RunResult r = qvlAgainst(c.served, c.args, &got);
    EXPECT_EQ(r.exit_code, 3) << c.reason << "\n" << r.err;
    EXPECT_EQ(r.err.find("qvl: cannot verify the daemon at "), 0u) << r.err;
    EXPECT_NE(r.err.find(": " + c.reason), std::string::npos) << r.err;
    // Nothing reached the refused server.
    EXPECT_EQ(got.find("QVLP"), std::string::npos) << got;
  }
}

// A self-signed daemon is never trusted silently: qvl shows the
// fingerprint and the option that trusts it, and that option works.
TEST_F(QvlTlsTest, ASelfSignedDaemonIsShownWithItsFingerprint) {
  std::string fingerprint = certificates_.fingerprint("self");
  ASSERT_FALSE(fingerprint.empty());
  std::string got;
  RunResult r = qvlAgainst("self", {"--server", "qvls://127.0.0.1:@", "ping"}, &got);
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_NE(r.err.find(": the certificate is self-signed and not trusted\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("SHA-256 fingerprint is\n  " + fingerprint + "\n"), std::string::npos)
      << r.err;
  size_t hint = r.err.find("  --pin " + fingerprint + "\n");
  ASSERT_NE(hint, std::string::npos) << r.err;
  EXPECT_EQ(got.find("QVLP"), std::string::npos) << got;

  std::string pin = r.err.substr(hint + 8, fingerprint.size());
  r = qvlAgainst("self", {"--server", "qvls://127.0.0.1:@", "--pin", pin, "ping"}, &got);
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST_F(QvlTlsTest, OptionsThatCannotWorkEndWithStatus2) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--pin", "AB:CD", "ping"}, "qvl: --pin AB:CD: not a SHA-256 fingerprint"},
      {{"--pin", std::string(64, 'a'), "--cacert", certificates_.pem("ca"), "ping"},
       "qvl: --cacert and --pin exclude each other"},
      {{"--server", "https://127.0.0.1", "ping"}, "qvl: --server https://127.0.0.1: only qvl://"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = c.args;
    argv.insert(argv.begin(), kQvl);
    RunResult r = runProgram(argv);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_EQ(r.err.find(c.error), 0u) << r.err;
  }
  // The CA file is read before anything is sent.
  std::string missing = certificates_.path("missing.pem");
  RunResult r =
      qvlAgainst("server", {"--server", "qvls://127.0.0.1:@", "--cacert", missing, "ping"});
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_EQ(r.err.find("qvl: cannot read the CA file " + missing), 0u) << r.err;
}

// The client's connection carries data over TLS as it does in the clear:
// an answer in many small records read as exact bytes and lines, and an
// upload far larger than one record and the socket's buffers.
TEST_F(QvlTlsTest, AConnectionCarriesLargeDataBothWays) {
  const size_t kAnswerBytes = 15000;
  std::string answer;
  for (size_t i = 0; i < kAnswerBytes; i++) answer += static_cast<char>('a' + i % 26);
  answer += "\nlast line\n";
  ASSERT_LE(answer.size(), OpensslServer::kMaxAnswerBytes);
  OpensslServer server(certificates_.pem("server"), certificates_.key("server"), answer,
                       certificates_.path("server.out"), 1, {"-max_send_frag", "1024"});
  ASSERT_NE(server.port(), 0) << server.output();
  qvl::client::ServerAddress address;
  address.host = "127.0.0.1";
  address.port = server.port();
  address.tls = true;
  address.caFile = certificates_.pem("ca");
  std::string upload;
  for (int i = 0; i < 4 * 1024 * 1024; i++) upload += static_cast<char>('A' + i % 23);
  {
    qvl::client::Connection c = qvl::client::Connection::open(address, 20000);
    ASSERT_TRUE(c.tls());
    std::string bytes(kAnswerBytes, '\0');
    c.readExact(bytes.data(), bytes.size(), 20000);
    EXPECT_TRUE(bytes == answer.substr(0, kAnswerBytes));
    std::string line;
    ASSERT_TRUE(c.readLine(&line, 20000));
    EXPECT_EQ(line, "");
    ASSERT_TRUE(c.readLine(&line, 20000));
    EXPECT_EQ(line, "last line");
    c.writeAll(upload + "\nupload end\n", 20000);
  }
  std::string got = server.finish();
  EXPECT_NE(got.find(upload + "\nupload end\n"), std::string::npos) << got.size() << " bytes";
}

}  // namespace
