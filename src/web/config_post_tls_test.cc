// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <string>

#include "net/socket_address.h"
#include "net/tls_context.h"
#include "web/web_server_test_support.h"

namespace {

// With requireTLS on, the administration password comes only over TLS or
// from this machine; other peers are told to use TLS.
TEST_F(WebServerTest, RequireTlsKeepsConfigurationPostsOffPlainConnections) {
  writeFile(dir_, "http/config/general.html", "general settings\n");
  Config* c = Config::get();
  c->setFileValue("requireTLS", "on");
  c->activateFileValues();
  const struct {
    const char* peer;
    bool encrypted;
    bool refused;
  } cases[] = {
      {"192.0.2.7", false, true},  {"2001:db8::7", false, true}, {"192.0.2.7", true, false},
      {"127.0.0.2", false, false}, {"", false, false},  // the test's own loopback peer
  };
  for (const auto& k : cases) {
    server_->setRelayedPeer(k.peer, k.encrypted);
    std::string answer = exchange(
        "POST /config/general.html HTTP/1.0\r\nHost: qvl.example.org:12411\r\n"
        "Content-Length: 21\r\n\r\npassword=secret&x=1\r\n");
    if (k.refused) {
      EXPECT_EQ(answer.substr(0, 24), "HTTP/1.0 403 Forbidden\r\n") << k.peer << answer;
      EXPECT_NE(answer.find(kUseTlsMessage), std::string::npos) << answer;
      EXPECT_NE(answer.find("https://qvl.example.org:12411/config/general.html"), std::string::npos)
          << answer;
    } else {
      EXPECT_EQ(answer.substr(0, 17), "HTTP/1.0 200 OK\r\n") << k.peer << answer;
    }
  }
  // Off, every peer may post as before.
  c->setFileValue("requireTLS", "off");
  c->activateFileValues();
  server_->setRelayedPeer("192.0.2.7", false);
  EXPECT_EQ(
      exchange("POST /config/general.html HTTP/1.0\r\nContent-Length: 0\r\n\r\n").substr(0, 17),
      "HTTP/1.0 200 OK\r\n");
}

// Pages served over TLS link back to this server over TLS only, and the
// command line they suggest connects over TLS.
TEST_F(WebServerTest, PagesOverTlsLinkBackOverTls) {
  writeFile(dir_, "http/links.html",
            "<html><head></head><body><!-- logo --><a href=\"http://@SERVER@:@PORT@/x\">x</a>"
            "<code>qvl --server @SERVER@:@PORT@ burn</code></body></html>\n");
  for (bool encrypted : {false, true}) {
    server_->setRelayedPeer("192.0.2.7", encrypted);
    std::string answer = exchange("GET /links.html HTTP/1.0\r\nHost: qvl.example.org\r\n\r\n");
    const char* scheme = encrypted ? "https://" : "http://";
    EXPECT_NE(answer.find(std::string("src=\"") + scheme + "qvl.example.org:12411/penguin.png\""),
              std::string::npos)
        << answer;
    EXPECT_NE(answer.find(std::string("href=\"") + scheme + "qvl.example.org:12411/x\""),
              std::string::npos)
        << answer;
    std::string command =
        std::string("qvl --server ") + (encrypted ? "qvls://" : "") + "qvl.example.org:12411 burn";
    EXPECT_NE(answer.find(command), std::string::npos) << answer;
    if (encrypted) {
      EXPECT_EQ(answer.find("http://"), std::string::npos) << answer;
    }
  }
}

}  // namespace
