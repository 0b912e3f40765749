// SPDX-License-Identifier: GPL-2.0-or-later
#include "net/http_post.h"

#include <gtest/gtest.h>

#include <string>

#include "net/http_post_test_server.h"
#include "net/tls_test_peer.h"

namespace {

TEST(HttpURLTest, ParsesHttpAddresses) {
  struct Case {
    const char* text;
    const char* host;
    int port;
    const char* target;
    const char* userInfo;
    const char* loggable;
  } cases[] = {
      {"http://example.org", "example.org", 80, "/", "", "http://example.org/"},
      {"HTTP://Example.org:8080/hook", "Example.org", 8080, "/hook", "",
       "http://Example.org:8080/hook"},
      {"http://hooks.example.org/a/b?token=s3cret#top", "hooks.example.org", 80,
       "/a/b?token=s3cret", "", "http://hooks.example.org/a/b"},
      {"http://ci:pa%40ss@10.0.0.1:81?k=v", "10.0.0.1", 81, "/?k=v", "ci:pa%40ss",
       "http://10.0.0.1:81/"},
      {"http://[::1]:9000/x", "::1", 9000, "/x", "", "http://[::1]:9000/x"},
      {"http://host:/x", "host", 80, "/x", "", "http://host/x"},
      {"https://example.org", "example.org", 443, "/", "", "https://example.org/"},
      {"HTTPS://ci:t@hooks.example.org:8443/h?k=v", "hooks.example.org", 8443, "/h?k=v", "ci:t",
       "https://hooks.example.org:8443/h"},
      {"https://[::1]:443/x", "::1", 443, "/x", "", "https://[::1]/x"},
      {"https://host:80/x", "host", 80, "/x", "", "https://host:80/x"},
  };
  for (const Case& c : cases) {
    HttpURL url;
    ASSERT_TRUE(parseHttpURL(c.text, &url)) << c.text;
    EXPECT_EQ(url.host, c.host) << c.text;
    EXPECT_EQ(url.port, c.port) << c.text;
    EXPECT_EQ(url.target, c.target) << c.text;
    EXPECT_EQ(url.userInfo, c.userInfo) << c.text;
    EXPECT_EQ(url.loggable(), c.loggable) << c.text;
    EXPECT_EQ(loggableURL(c.text), c.loggable) << c.text;
    EXPECT_EQ(url.tls, std::string(c.loggable).rfind("https:", 0) == 0) << c.text;
  }
}

TEST(HttpURLTest, RefusesWhatItCannotSpeakOrWouldBreakTheRequest) {
  for (const char* text :
       {"", "ftp://example.org/", "httpx://example.org/", "https:/example.org/", "https://",
        "example.org/hook", "http://", "http:///path", "http://:80/", "http://host:0/",
        "http://host:65536/", "http://host:8x/", "http://host/a b", "http://host/a\r\nX-Evil: 1",
        "http://ho\"st/", "http://[::1/", "http://host\x7f/"}) {
    HttpURL url;
    EXPECT_FALSE(parseHttpURL(text, &url)) << text;
  }
  EXPECT_EQ(loggableURL("ftp://user:secret@example.org/"), "(not an http:// or https:// address)");
}

TEST(HttpPostTest, PostsTheBodyAndReadsTheStatus) {
  TestHttpServer server(200);
  ASSERT_TRUE(server.ok());
  HttpURL url;
  ASSERT_TRUE(parseHttpURL(server.url("/hook?token=t1").c_str(), &url));
  url.userInfo = "ci:pa%40ss";
  std::string body = "{\"user\":\"bob\"}";
  HttpPostResult result = httpPost(url, "application/json", body);
  EXPECT_TRUE(result.ok()) << result.failure;
  EXPECT_EQ(result.status, 200);
  ASSERT_TRUE(server.waitForRequests(1));
  TestHttpServer::Request request = server.requests()[0];
  EXPECT_EQ(request.head.rfind("POST /hook?token=t1 HTTP/1.1\r\n", 0), 0u) << request.head;
  for (std::string line :
       {"Host: 127.0.0.1:" + std::to_string(server.port()), std::string("Connection: close"),
        std::string("Content-Type: application/json"), std::string("Content-Length: 14"),
        std::string("Authorization: Basic Y2k6cGFAc3M=")}) {
    EXPECT_NE(request.head.find("\r\n" + line + "\r\n"), std::string::npos) << line;
  }
  EXPECT_EQ(request.body, body);
}

TEST(HttpPostTest, FailuresAreResults) {
  TestHttpServer failing(500);
  TestHttpServer silent(0);
  ASSERT_TRUE(failing.ok() && silent.ok());
  struct Case {
    std::string address;
    int status;
    const char* failure;
  } cases[] = {
      {failing.url("/hook"), 500, "HTTP 500"},
      // The silent server takes the request and never answers: the
      // deadline ends the wait.
      {silent.url("/hook"), 0, "timeout"},
      // Nobody listens on a port that was free a moment ago.
      {"http://127.0.0.1:" + std::to_string(freePort()) + "/", 0, "Connection refused"},
  };
  for (const Case& c : cases) {
    HttpURL url;
    ASSERT_TRUE(parseHttpURL(c.address.c_str(), &url));
    HttpPostResult result = httpPost(url, "application/json", "{}", 300);
    EXPECT_FALSE(result.ok()) << c.address;
    EXPECT_EQ(result.status, c.status) << c.address;
    EXPECT_EQ(result.failure, c.failure) << c.address;
  }
  EXPECT_TRUE(silent.waitForRequests(1));
}

// Over https the request goes only to a server whose certificate passes
// the check, against the CA file given here (the system's trust store
// without one); a refusal is a result that says why.
TEST(HttpPostTest, HttpsPostsOnlyToAVerifiedServer) {
  tls_test::TestCertificates certificates;
  ASSERT_TRUE(certificates.ok()) << "openssl cannot make certificates";
  struct Case {
    std::string served;
    std::string caFile;
    std::string host;
    const char* failure;  // "" for a 2xx answer
  } cases[] = {
      {"server", certificates.pem("ca"), "127.0.0.1", ""},
      {"server", certificates.pem("ca"), "localhost", ""},
      {"server", certificates.pem("other-ca"), "127.0.0.1", "TLS: unknown CA"},
      {"elsewhere", certificates.pem("ca"), "127.0.0.1", "TLS: name mismatch"},
      {"self", "", "127.0.0.1", "TLS: the certificate is self-signed"},
      {"server", certificates.path("missing.pem"), "127.0.0.1", "TLS: cannot read the CA file"},
  };
  for (const Case& c : cases) {
    tls_test::OpensslServer server(certificates.pem(c.served), certificates.key(c.served),
                                   "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n",
                                   certificates.path("server.out"));
    ASSERT_NE(server.port(), 0) << server.output();
    HttpURL url;
    std::string address = "https://" + c.host + ":" + std::to_string(server.port()) + "/hook";
    ASSERT_TRUE(parseHttpURL(address.c_str(), &url));
    HttpPostResult result = httpPost(url, "application/json", "{\"a\":1}", 20000, c.caFile);
    std::string got = server.finish();
    if (c.failure[0] == '\0') {
      EXPECT_TRUE(result.ok()) << c.served << " " << result.failure;
      EXPECT_EQ(result.status, 204);
      EXPECT_NE(got.find("{\"a\":1}"), std::string::npos) << got;
      EXPECT_NE(got.find("Host: " + c.host + ":"), std::string::npos) << got;
    } else {
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.failure.rfind(c.failure, 0), 0u) << result.failure;
      EXPECT_EQ(got.find("POST"), std::string::npos) << got;
    }
  }
}

}  // namespace
