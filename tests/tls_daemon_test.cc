// SPDX-License-Identifier: GPL-2.0-or-later
// TLS on the daemon's one port, against the real daemon over loopback:
// curl and openssl s_client as the clients, certificates made by the test
// at run time.
#include <signal.h>
#include <sys/stat.h>

#include <string>

#include "daemon_fixture.h"
#include "headless_browser.h"
#include "net/tls_test_support.h"

namespace daemon_test {
namespace {

class TlsDaemonTest : public DaemonFixture {
 protected:
  void SetUp() override {
    DaemonFixture::SetUp();
    std::filesystem::copy(QVL_HTTP_DIR, path("http"),
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
  }
  std::string extraConfig() override {
    mkdir(path("tls").c_str(), 0700);
    EXPECT_TRUE(tls_test::makeCertificate(path("tls"), "server"));
    return "tlsCertificateFile=" + cert() + "\ntlsKeyFile=" + path("tls/server.key") + "\n" +
           moreConfig();
  }
  virtual std::string moreConfig() { return ""; }

  std::string cert() const { return path("tls/server.pem"); }

  // curl's status code for the address (000: no answer, a failed
  // verification among them), the body into the file "body".
  std::string curlStatus(const std::string& url, const std::string& caFile = "") {
    std::string command = "curl -s -g --max-time 20 -o '" + path("body") + "' -w '%{http_code}' " +
                          (caFile.empty() ? "" : "--cacert '" + caFile + "' ") + "'" + url +
                          "' 2>/dev/null";
    return commandOutput(command);
  }
  std::string https(const std::string& target) {
    return "https://localhost:" + std::to_string(port_) + target;
  }
  std::string plainHttp(const std::string& target) {
    return "http://127.0.0.1:" + std::to_string(port_) + target;
  }

  // What openssl s_client prints of the session that sends input and ends
  // when the daemon closes.
  std::string sClient(const std::string& input, const std::string& caFile) {
    writeFile(path("s_client.in"), input);
    return commandOutput("openssl s_client -connect 127.0.0.1:" + std::to_string(port_) +
                         " -servername localhost -verify_hostname localhost -CAfile '" + caFile +
                         "' -verify_return_error -quiet < '" + path("s_client.in") +
                         "' 2>/dev/null");
  }

  // Makes a new certificate in place of the old one and reloads.
  void reloadWith(const std::string& name) {
    ASSERT_TRUE(tls_test::makeCertificate(path("tls"), name));
    size_t logged = readFile(path("log/log")).size();
    ASSERT_EQ(rename(path("tls/" + name + ".key").c_str(), path("tls/server.key").c_str()), 0);
    ASSERT_EQ(rename(path("tls/" + name + ".pem").c_str(), cert().c_str()), 0);
    kill(pid_, SIGUSR1);
    ASSERT_TRUE(waitForLog("Config::reloadTls(): TLS ", 20000, logged));
  }
};

TEST_F(TlsDaemonTest, PagesAndCommandsOverTlsBesidePlainClientsOnOnePort) {
  start();
  ASSERT_TRUE(waitForLog("TLS on with the certificate " + cert()));
  // A plain command client stays connected throughout.
  Client plain(port_);
  ASSERT_TRUE(plain.logIn());

  EXPECT_EQ(curlStatus(https("/status.html"), cert()), "200");
  std::string page = readFile(path("body"));
  EXPECT_NE(page.find("</html>"), std::string::npos);
  // Nothing on an encrypted page leads back to plain http on this server.
  EXPECT_EQ(page.find("http://localhost"), std::string::npos) << page;
  EXPECT_EQ(curlStatus(plainHttp("/status.html")), "200");
  // Without the certificate the server is not trusted.
  EXPECT_EQ(curlStatus(https("/status.html")), "000");

  // The command protocol over TLS: the hand-over, the greeting, a login.
  std::string session = sClient("QVLP setProtocol 4\nlogin bob secret\nquit\n", cert());
  EXPECT_NE(session.find("INFO QVLserver Pro 2.6.8"), std::string::npos) << session;
  EXPECT_NE(session.find("OK connected"), std::string::npos) << session;
  EXPECT_NE(session.find("OK LOGIN completed"), std::string::npos) << session;

  // A TLS command client and the plain one side by side.
  tls_test::Client tls(connectTo(port_), cert());
  ASSERT_TRUE(tls.handshake());
  ASSERT_TRUE(tls.write("QVLP setProtocol 4\n"));
  EXPECT_NE(tls.readUntil("OK connected\n").find("INFO QVLserver"), std::string::npos);
  EXPECT_EQ(tls.readUntil("\n"), "OK \n");
  plain.send("noop\n");
  EXPECT_EQ(plain.finalLine(), "OK ");
  ASSERT_TRUE(tls.write("login bob secret\n"));
  EXPECT_EQ(tls.readUntil("\n"), "OK LOGIN completed\n");

  // The log names the real peer of the TLS connections, in the access
  // lines too.
  EXPECT_TRUE(waitForLog("TLS connection from 127.0.0.1 (TLSv1.3)"));
  {
    tls_test::Client page(connectTo(port_), cert());
    ASSERT_TRUE(page.handshake());
    ASSERT_TRUE(page.write("GET /peer-check.html HTTP/1.0\r\nHost: localhost\r\n\r\n"));
    EXPECT_EQ(page.readUntil("\r\n").rfind("HTTP/1.0 ", 0), 0u);
    page.read();
  }
  EXPECT_TRUE(waitForLog("/peer-check.html"));
  std::istringstream lines(readFile(path("log/log")));
  bool seen = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("/peer-check.html") != std::string::npos &&
        line.find(" - - [") != std::string::npos) {
      seen = true;
      EXPECT_NE(line.find("127.0.0.1 - - ["), std::string::npos) << line;
    }
  }
  EXPECT_TRUE(seen);
}

TEST_F(TlsDaemonTest, AReloadTakesTheNewCertificate) {
  start();
  ASSERT_EQ(curlStatus(https("/status.html"), cert()), "200");
  writeFile(path("old.pem"), readFile(cert()));
  reloadWith("next");
  EXPECT_EQ(curlStatus(https("/status.html"), cert()), "200");
  EXPECT_EQ(curlStatus(https("/status.html"), path("old.pem")), "000");
}

TEST_F(TlsDaemonTest, ABrokenCertificateIsASetUpProblemAndPlainClientsGoOn) {
  writeFile(cert(), "-----BEGIN CERTIFICATE-----\nbroken\n-----END CERTIFICATE-----\n");
  start();
  ASSERT_TRUE(waitForLog("TLS off: Cannot read the TLS certificate \"" + cert() + "\""));
  // The pages say what is wrong and where the help is; TLS is off.
  EXPECT_EQ(curlStatus(plainHttp("/status.html")), "200");
  std::string page = readFile(path("body"));
  EXPECT_NE(page.find("Cannot read the TLS certificate"), std::string::npos) << page;
  EXPECT_NE(page.find("/config/error/tls.html"), std::string::npos) << page;
  EXPECT_EQ(curlStatus(plainHttp("/config/error/tls.html")), "200");
  EXPECT_EQ(curlStatus(https("/status.html"), cert()), "000");
  {
    Client plain(port_);
    EXPECT_EQ(plain.greet(), "OK connected");
  }
  // The reload waits for the command connection's end.
  ASSERT_TRUE(waitForLog("Server::~Server terminated"));
  // Mended and reloaded: TLS is on and the note is gone.
  reloadWith("mended");
  EXPECT_EQ(curlStatus(https("/status.html"), cert()), "200");
  EXPECT_EQ(readFile(path("body")).find("Cannot read the TLS certificate"), std::string::npos);
}

TEST_F(TlsDaemonTest, AKeyOthersMayReadIsRefusedWithTheFix) {
  chmod(path("tls/server.key").c_str(), 0644);
  start();
  ASSERT_TRUE(waitForLog("TLS off: The TLS key file"));
  std::string log = readFile(path("log/log"));
  EXPECT_NE(log.find("may be read by others than root and the user"), std::string::npos) << log;
  EXPECT_NE(log.find("chmod 0640 " + path("tls/server.key")), std::string::npos) << log;
  EXPECT_EQ(curlStatus(https("/status.html"), cert()), "000");
}

// A browser that trusts the certificate by its key's hash loads the status
// page and the editor over TLS, with nothing loaded in the clear.
TEST_F(TlsDaemonTest, ABrowserLoadsTheStatusPageAndTheEditorOverTls) {
  if (HeadlessBrowser::program().empty()) GTEST_SKIP() << "no Chromium";
  start();
  std::string spki = tls_test::spkiHash(cert());
  ASSERT_FALSE(spki.empty());
  HeadlessBrowser browser(path("browser"), "en-US,en",
                          {"--ignore-certificate-errors-spki-list=" + spki});
  ASSERT_TRUE(browser.ok());
  for (const char* target : {"/status.html", "/config/general.html"}) {
    ASSERT_TRUE(browser.load(https(target))) << target;
    EXPECT_EQ(browser.evaluate("location.protocol"), "https:") << target;
    // Every resource the page loaded came over TLS.
    EXPECT_EQ(browser.evaluate("performance.getEntriesByType('resource')"
                               ".filter(e => !e.name.startsWith('https:')).length"),
              "0")
        << target;
    EXPECT_EQ(browser.evaluate("[...document.querySelectorAll('[href],[src],[action]')]"
                               ".map(e => e.href || e.src || e.action)"
                               ".filter(u => u.startsWith('http:')).join(' ')"),
              "")
        << target;
    std::string problems = browser.takeProblems();
    EXPECT_EQ(problems.find("Mixed Content"), std::string::npos) << problems;
    EXPECT_EQ(problems.find("ERR_CERT"), std::string::npos) << problems;
  }
  EXPECT_NE(browser.evaluate("document.querySelector('input[name=tlsKeyFile]') !== null"), "false");
}

// With requireTLS on, loopback clients and TLS clients log in; the refusal
// of other peers is shown by the connection tests, where the peer can be
// any address.
class RequireTlsDaemonTest : public TlsDaemonTest {
 protected:
  std::string moreConfig() override { return "requireTLS=on\n"; }
};

TEST_F(RequireTlsDaemonTest, LoopbackAndTlsClientsLogIn) {
  start();
  Client plain(port_);
  EXPECT_TRUE(plain.logIn());
  std::string session = sClient("QVLP setProtocol 4\nlogin bob secret\nquit\n", cert());
  EXPECT_NE(session.find("OK LOGIN completed"), std::string::npos) << session;
}

// The status port sends browsers on to the encrypted pages.
class TlsStatusPortTest : public TlsDaemonTest {
 protected:
  std::string moreConfig() override {
    statusPort_ = statusReservation_.port();
    return "statusPortNo=" + std::to_string(statusPort_) + "\n";
  }
  // The status port, kept for the daemon from tests running beside this one.
  ReservedPort statusReservation_;
  int statusPort_ = 0;
};

TEST_F(TlsStatusPortTest, RedirectsToHttps) {
  start();
  std::string url = "http://localhost:" + std::to_string(statusPort_) + "/status.html";
  std::string location;
  // The status thread may still be opening its port.
  for (int i = 0; i < 500 && location.empty(); i++) {
    location = commandOutput("curl -s -o /dev/null -w '%{redirect_url}' '" + url + "' 2>/dev/null");
    if (location.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(location, "https://localhost:" + std::to_string(port_) + "/");
  EXPECT_EQ(curlStatus(url, cert()).size(), 3u);
  // Followed, the redirect ends on the encrypted status page.
  std::string followed =
      commandOutput("curl -s -L --max-time 20 --cacert '" + cert() +
                    "' -o /dev/null -w '%{http_code} %{url_effective}' '" + url + "' 2>/dev/null");
  EXPECT_EQ(followed.substr(0, 4), "200 ") << followed;
  EXPECT_NE(followed.find("https://localhost:"), std::string::npos) << followed;
}

}  // namespace
}  // namespace daemon_test
