// SPDX-License-Identifier: GPL-2.0-or-later
// qvl burns over TLS on the daemon's one port: the daemon has a
// certificate made for the test (tlsCertificateFile, tlsKeyFile), qvl
// trusts the test CA, and the disc the virtual writer wrote reads back
// byte for byte. The daemon's handshake is checked on its own first, so
// that a failure there is told apart from one of qvl's.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include "daemon_fixture.h"
#include "net/test_loopback.h"
#include "net/tls_client.h"
#include "net/tls_test_peer.h"
#include "testing/run_program.h"

namespace daemon_test {
namespace {

using qvl::tools::testing::runProgram;
using qvl::tools::testing::RunResult;

// Longest wait for one handshake step of a daemon that speaks TLS.
constexpr int kHandshakeStepMs = 20000;

class QvlTlsBurnTest : public DaemonFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(certificates_.ok()) << "openssl cannot make certificates";
    DaemonFixture::SetUp();
    unsetenv("QVL_USER");
    unsetenv("QVLserverConfig");
    setenv("QVL_PASSWORD", "secret", 1);
  }
  void TearDown() override {
    unsetenv("QVL_PASSWORD");
    DaemonFixture::TearDown();
  }
  std::string extraConfig() override {
    return "ejectOnReservation=off\nejectOnDone=off\ntlsCertificateFile=" +
           certificates_.pem("server") + "\ntlsKeyFile=" + certificates_.key("server") + "\n";
  }

  // Whether a TLS handshake with the daemon, checked against the test CA,
  // completes.
  bool daemonSpeaksTls() {
    int fd = connectTo(port_);
    if (fd < 0) return false;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string failure;
    std::unique_ptr<TlsClient> tls =
        TlsClient::create(fd, {"127.0.0.1", certificates_.pem("ca"), "", 0}, &failure);
    TlsStep step = tls ? tls->handshake() : TlsStep::kFailed;
    while (step == TlsStep::kWantRead || step == TlsStep::kWantWrite) {
      struct pollfd p = {fd, static_cast<short>(step == TlsStep::kWantRead ? POLLIN : POLLOUT), 0};
      if (poll(&p, 1, kHandshakeStepMs) <= 0) break;
      step = tls->handshake();
    }
    if (tls && step == TlsStep::kDone) tls->shutdown();
    tls.reset();
    close(fd);
    return step == TlsStep::kDone;
  }

  tls_test::TestCertificates certificates_;
};

TEST_F(QvlTlsBurnTest, ATreeBurnedOverTlsReadsBackByteForByte) {
  start();
  ASSERT_TRUE(daemonSpeaksTls()) << "no TLS handshake with the daemon on its port";
  std::string big(1024 * 1024 + 5, '\0');
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>(i * 7 + i / 251);
  const std::map<std::string, std::string> files = {{"a.txt", "over TLS\n"}, {"big.bin", big}};
  mkdir(path("src").c_str(), 0755);
  for (const auto& [name, data] : files) writeFile(path("src/" + name), data);
  RunResult insert = runProgram({kBin + "/qvl-vdrive", "insert", "1", "CD-R"});
  ASSERT_EQ(insert.exit_code, 0) << insert.err;

  RunResult r =
      runProgram({kBin + "/qvl", "--server", "qvls://127.0.0.1:" + std::to_string(port_),
                  "--cacert", certificates_.pem("ca"), "--user", "bob", "burn", path("src")});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  RunResult disc = runProgram({kBin + "/qvl-vdrive", "disc", "1"});
  std::string image = disc.out.substr(0, disc.out.find('\n'));
  for (const auto& [name, data] : files) {
    RunResult read = runProgram({"/usr/bin/isoinfo", "-R", "-x", "/" + name, "-i", image});
    EXPECT_TRUE(read.out == data) << name << ": " << read.out.size() << " bytes";
  }
}

}  // namespace
}  // namespace daemon_test
