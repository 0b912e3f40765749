// SPDX-License-Identifier: GPL-2.0-or-later
#include "records/notification.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "net/http_post_test_server.h"
#include "net/tls_test_peer.h"
#include "records/job_record.h"
#include "records/notifier.h"
#include "records/status_history.h"
#include "writers/engine_test_support.h"

namespace {

// 2024-03-05 10:20:30 UTC (the clock makes local time UTC).
const time_t kNow = utc(2024, 3, 5, 10, 20, 30);

// Longest wait for a delivery: only a broken notifier makes a test wait.
constexpr int kDeliveryWaitMs = 20000;

TEST(JsonStringTest, EscapesEveryText) {
  struct Case {
    const char* text;
    const char* json;
  } cases[] = {
      {"", "\"\""},
      {"bob", "\"bob\""},
      {"a\"b\\c/d", "\"a\\\"b\\\\c/d\""},
      {"line\nnext\r\tend", "\"line\\nnext\\r\\tend\""},
      {"\x01\x1f\x7f", "\"\\u0001\\u001f\\u007f\""},
      {"\",\"success\":true,\"x\":\"", "\"\\\",\\\"success\\\":true,\\\"x\\\":\\\"\""},
      // UTF-8 stays as it is, four-byte characters too.
      {"Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x92\xbf",
       "\"Gr\xc3\xbc\xc3\x9f \xe2\x82\xac "
       "\xf0\x9f\x92\xbf\""},
      // Anything else is read as Latin-1: a client's name without useUTF8,
      // a cut sequence, an overlong form, a surrogate, a code above U+10FFFF.
      {"M\xfcller", "\"M\\u00fcller\""},
      {"end\xc3", "\"end\\u00c3\""},
      {"\xc0\xaf", "\"\\u00c0\\u00af\""},
      {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},
      {"\xf4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""},
      // The line ends of scripts.
      {"a\xe2\x80\xa8z\xe2\x80\xa9", "\"a\\u2028z\\u2029\""},
  };
  for (const Case& c : cases) EXPECT_EQ(jsonString(c.text), c.json) << c.text;
}

JobNotice sampleNotice() {
  JobNotice n;
  n.user = "bob";
  n.peer = "10.0.0.7";
  n.type = "S";
  n.result = "OK";
  n.volume = "MY DISC";
  n.medium = "CD-R";
  n.writer = 2;
  n.writtenBytes = 1638400;
  n.capacityBytes = 736970752;
  n.connectionStart = kNow - 9000;
  n.sessionStart = kNow - 5000;
  n.jobStart = kNow - 5000 + 3725;
  n.writeStart = kNow - 75;
  n.end = kNow;
  return n;
}

const char kSampleJSON[] =
    "{\"event\":\"jobEnd\",\"user\":\"bob\",\"peer\":\"10.0.0.7\",\"type\":\"S\","
    "\"result\":\"OK\",\"success\":true,\"volume\":\"MY DISC\",\"medium\":\"CD-R\","
    "\"writer\":2,\"writtenBytes\":1638400,\"capacityBytes\":736970752,"
    "\"sessionStart\":\"2024-03-05T08:57:10Z\",\"jobStart\":\"2024-03-05T09:59:15Z\","
    "\"writeStart\":\"2024-03-05T10:19:15Z\",\"end\":\"2024-03-05T10:20:30Z\"}";

TEST(JobNoticeJSONTest, OneObjectWithEveryField) {
  EXPECT_EQ(jobNoticeJSON(sampleNotice()), kSampleJSON);
  JobNotice failed = sampleNotice();
  failed.result = "cdrecord timeout";
  failed.sessionStart = 0;  // a disc copy has no upload session
  std::string json = jobNoticeJSON(failed);
  EXPECT_NE(json.find("\"result\":\"cdrecord timeout\",\"success\":false,"), std::string::npos);
  EXPECT_NE(json.find("\"sessionStart\":null,"), std::string::npos);
}

// The notice of a quarantine names its event, the writer and the failures
// in a row; its mail text is one line.
TEST(JobNoticeJSONTest, AQuarantineNamesTheWriter) {
  JobNotice notice = sampleNotice();
  notice.event = "writerQuarantined";
  notice.writerName = "QVL \"VCD-RW\"";
  notice.failuresInRow = 3;
  notice.result = "A write error occured.\nnext";
  std::string json = jobNoticeJSON(notice);
  EXPECT_EQ(json.rfind("{\"event\":\"writerQuarantined\",", 0), 0u) << json;
  EXPECT_NE(json.find(",\"writerName\":\"QVL \\\"VCD-RW\\\"\",\"failuresInRow\":3}"),
            std::string::npos)
      << json;
  EXPECT_EQ(jobNoticeJSON(sampleNotice()).find("writerName"), std::string::npos);
  EXPECT_EQ(quarantineMailText(notice),
            "writer " + std::to_string(notice.writer + 1) +
                " (QVL \"VCD-RW\") is quarantined after 3 failures in a row: A write error "
                "occured. next\n");
}

class NotificationTest : public ::testing::Test {
 protected:
  NotificationTest() : clock(kNow) {
    useScratchConfig(dir);
    Status::get().clear();
    freeAllWriters();
    writeFile(dir.file("accounts"), "bob:hash:bob@example.org\nnomail:hash:\nbad:hash:-oQ/tmp/x\n");
  }
  ~NotificationTest() override {
    // The sender uses the clock: nothing may be on its way at the end.
    EXPECT_TRUE(JobNotifier::get().waitIdle(kDeliveryWaitMs));
    freeAllWriters();
    Status::get().clear();
  }

  // Records one job of user on writer 2, which wrote from 75 s ago on a
  // CD-R; the upload session was opened 3725 s before the job began.
  void record(const char* result, const char* user = "bob") {
    RecordedConnection connection(user, "10.0.0.7");
    connection.setTimes(kNow - 9000, kNow - 5000, kNow - 5000 + 3725);
    connection.getOptions().volumeID.assign("MY DISC");
    WriterState& w = takeWriter(2, kNow - 75, 1000, 200);
    w.disc.mediumType.set("CD-R");
    w.disc.blocksTotal = 359849;
    std::lock_guard<std::mutex> lock(sessionsLogMutex());
    recordJob(connection, "S", result);
  }

  std::string log() { return readFile(dir.file("log")); }

  ScratchDir dir;
  ManualClock clock;
};

TEST_F(NotificationTest, AJobIsPostedAndMailedToItsOwner) {
  TestHttpServer server(200);
  ASSERT_TRUE(server.ok());
  setItems({{"notifyURL", server.url("/hook?token=s3cret").c_str()},
            {"eMailOnSuccess", "on"},
            {"mailPath", writeFakeMail(dir, 0).c_str()}});
  record("OK");
  ASSERT_TRUE(server.waitForRequests(1, kDeliveryWaitMs));
  ASSERT_TRUE(JobNotifier::get().waitIdle(kDeliveryWaitMs));
  TestHttpServer::Request request = server.requests()[0];
  EXPECT_EQ(request.head.rfind("POST /hook?token=s3cret HTTP/1.1\r\n", 0), 0u);
  EXPECT_EQ(request.body, kSampleJSON);
  EXPECT_EQ(readFile(dir.file("mail.out")),
            "arg:-s\narg:CD-Writer-Success\narg:--\narg:bob@example.org\n"
            "20240305 07:50:30 bob S OK\n");
  // The log names host and path, never the token.
  EXPECT_NE(log().find("notify: POST to " + server.url("/hook") + ": 200"), std::string::npos);
  EXPECT_EQ(log().find("s3cret"), std::string::npos);

  // A new address (a reload) applies to the next job; a failed job is
  // posted too, but mailed to nobody but the administrator.
  TestHttpServer next(204);
  ASSERT_TRUE(next.ok());
  setItems({{"notifyURL", next.url("/other").c_str()}});
  std::filesystem::remove(dir.file("mail.out"));
  record("cdrecord timeout");
  ASSERT_TRUE(next.waitForRequests(1, kDeliveryWaitMs));
  EXPECT_NE(next.requests()[0].body.find("\"result\":\"cdrecord timeout\",\"success\":false"),
            std::string::npos);
  EXPECT_EQ(server.requests().size(), 1u);
  ASSERT_TRUE(JobNotifier::get().waitIdle(kDeliveryWaitMs));
  EXPECT_FALSE(std::filesystem::exists(dir.file("mail.out")));
}

TEST_F(NotificationTest, TheSuccessMailNeedsAnAddressThatCanBeMailed) {
  setItems({{"eMailOnSuccess", "on"}, {"mailPath", writeFakeMail(dir, 0).c_str()}});
  struct Case {
    const char* user;
    const char* logged;
  } cases[] = {
      {"", "no eMail address for the job of "},
      {"carol", "no eMail address for the job of carol"},
      {"nomail", "no eMail address for the job of nomail"},
      {"bad", "the eMail address of bad cannot be mailed to"},
  };
  for (const Case& c : cases) {
    record("OK", c.user);
    ASSERT_TRUE(JobNotifier::get().waitIdle(kDeliveryWaitMs));
    EXPECT_FALSE(std::filesystem::exists(dir.file("mail.out"))) << c.user;
    EXPECT_NE(log().find(c.logged), std::string::npos) << c.user;
  }
  // Off by default: nothing is queued at all.
  setItems({{"eMailOnSuccess", "off"}});
  record("OK");
  ASSERT_TRUE(JobNotifier::get().waitIdle(kDeliveryWaitMs));
  EXPECT_FALSE(std::filesystem::exists(dir.file("mail.out")));
}

// How often one line stands in text.
int count(const std::string& text, const std::string& line) {
  int n = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) n++;
  return n;
}

TEST_F(NotificationTest, AFailedPostIsTriedOnceMoreAndLoggedOnce) {
  TestHttpServer failing(500);
  TestHttpServer refusing(403);
  TestHttpServer silent(0);
  ASSERT_TRUE(failing.ok() && refusing.ok() && silent.ok());
  std::string nobody = "http://127.0.0.1:" + std::to_string(freePort()) + "/hook";
  struct Case {
    std::string address;
    TestHttpServer* server;
    size_t requests;
    std::string logged;
  } cases[] = {
      {failing.url("/hook?token=s3cret"), &failing, 2, "failed: HTTP 500"},
      // A refused request would be refused again.
      {refusing.url("/hook?token=s3cret"), &refusing, 1, "failed: HTTP 403"},
      // The post time-out ends both waits for a server that never answers.
      {silent.url("/hook?token=s3cret"), &silent, 2, "failed: timeout"},
      {nobody + "?token=s3cret", nullptr, 0, "failed: Connection refused"},
  };
  JobNotifier notifier(JobNotifier::kQueueLimit, 300, 0);
  for (const Case& c : cases) {
    JobNotice notice = sampleNotice();
    notice.url = c.address;
    notifier.deliver(notice);
    if (c.server != nullptr) {
      EXPECT_TRUE(c.server->waitForRequests(c.requests));
      EXPECT_EQ(c.server->requests().size(), c.requests) << c.address;
    }
    std::string address = c.server != nullptr ? c.server->url("/hook") : nobody;
    EXPECT_EQ(count(log(), "notify: POST to " + address + " " + c.logged), 1) << log();
  }
  JobNotice notice = sampleNotice();
  notice.url = "ftp://ci:s3cret@hooks.example.org/";
  notifier.deliver(notice);
  EXPECT_NE(log().find("notify: notifyURL is not an http:// or https:// address, nothing sent"),
            std::string::npos);
  EXPECT_EQ(log().find("s3cret"), std::string::npos);
}

// An https address is posted to over TLS when its server's certificate is
// trusted; an untrusted server gets nothing (both tries), and the log says
// why. The notifier trusts the CA file given to it, the daemon's the
// system's trust store.
TEST_F(NotificationTest, AnHttpsAddressIsPostedOnlyToATrustedServer) {
  tls_test::TestCertificates certificates;
  ASSERT_TRUE(certificates.ok()) << "openssl cannot make certificates";
  const char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  struct Case {
    const char* trusted;  // the CA the notifier trusts
    int connections;      // that reach the server
    std::string logged;
  } cases[] = {
      {"ca", 1, ": 200"},
      {"other-ca", 2, " failed: TLS: unknown CA: the certificate's issuer is not trusted"},
  };
  for (const Case& c : cases) {
    tls_test::OpensslServer server(certificates.pem("server"), certificates.key("server"), kAnswer,
                                   certificates.path("server.out"), c.connections);
    ASSERT_NE(server.port(), 0) << server.output();
    std::string address = "https://127.0.0.1:" + std::to_string(server.port()) + "/hook";
    JobNotifier notifier(JobNotifier::kQueueLimit, kDeliveryWaitMs, 0, certificates.pem(c.trusted));
    JobNotice notice = sampleNotice();
    notice.url = address + "?token=s3cret";
    // Through the sender thread, as the daemon delivers.
    ASSERT_TRUE(notifier.submit(notice));
    ASSERT_TRUE(notifier.waitIdle(kDeliveryWaitMs));
    EXPECT_EQ(count(log(), "notify: POST to " + address + c.logged), 1) << log();
    std::string got = server.finish();
    if (c.connections == 1) {
      EXPECT_NE(got.find(kSampleJSON), std::string::npos) << got;
      EXPECT_NE(got.find("POST /hook?token=s3cret HTTP/1.1\r\n"), std::string::npos) << got;
    } else {
      EXPECT_EQ(got.find("POST"), std::string::npos) << got;
    }
  }
  EXPECT_EQ(log().find("s3cret"), std::string::npos);
}

TEST_F(NotificationTest, AFullQueueDropsTheNoticeAtOnce) {
  TestHttpServer silent(0);
  ASSERT_TRUE(silent.ok());
  JobNotice notice = sampleNotice();
  notice.url = silent.url("/hook");
  {
    JobNotifier notifier(1, 300, 0);
    EXPECT_TRUE(notifier.submit(notice));
    // The sender is busy with the first notice: one more waits, the next
    // finds the queue full.
    ASSERT_TRUE(silent.waitForRequests(1));
    EXPECT_TRUE(notifier.submit(notice));
    EXPECT_FALSE(notifier.submit(notice));
  }
  EXPECT_EQ(count(log(), "notify: queue full, notice of the job of bob dropped"), 1);
}

}  // namespace
