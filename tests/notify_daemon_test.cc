// SPDX-License-Identifier: GPL-2.0-or-later
// Job notifications through the real daemon: a tree burned on the virtual
// CD writer is POSTed to a loopback HTTP server as a JSON text, and its
// owner gets the success mail through a stand-in mail program. The
// address's token never reaches the log.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "daemon_fixture.h"
#include "net/http_post_test_server.h"

namespace daemon_test {
namespace {

class NotifyDaemonTest : public DaemonFixture {
 protected:
  std::string extraConfig() override {
    return "ejectOnReservation=off\neMailOnSuccess=on\nmailPath=" + path("mail") +
           "\nnotifyURL=" + hook_.url("/hook?token=s3cret") + "\n";
  }

  // Waits until the file at path has content; its text.
  std::string waitForFile(const std::string& file) {
    for (int waited = 0; waited < 20000; waited += 20) {
      std::string text = readFile(file);
      if (!text.empty() && text.back() == '\n') return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
  }

  // Writes the stand-in mail program: its arguments and the mail text go
  // to mail.out, after a pause of pause seconds.
  void writeMailProgram(int pause) {
    writeFile(path("mail"), "#!/bin/sh\nsleep " + std::to_string(pause) +
                                "\nfor a in \"$@\"; do echo \"arg:$a\"; done > " +
                                path("mail.tmp") + "\ncat >> " + path("mail.tmp") + "\nmv " +
                                path("mail.tmp") + " " + path("mail.out") + "\n");
    chmod(path("mail").c_str(), 0755);
  }

  // Logs bob in, uploads a file and burns it on the virtual CD writer; the
  // job's last line.
  std::string burnAsBob(Client& c) {
    std::unique_ptr<String> hash(hashPassword("secret"));
    writeFile(path("conf/accounts"), std::string("bob:") + hash->cstr() + ":bob@example.org\n");
    if (system((kBin + "/qvl-vdrive insert 1 CD-R >/dev/null").c_str()) != 0) return "no disc";
    if (c.greet("setProtocol 4") != "OK connected" || c.finalLine() != "OK ") return "no greeting";
    c.send("login bob secret\n");
    EXPECT_EQ(c.finalLine(), "OK LOGIN completed");
    c.send("newSession tree\n");
    EXPECT_EQ(c.finalLine().rfind("OK", 0), 0u);
    c.send("setVolumeID NOTIFY1\n");
    EXPECT_EQ(c.finalLine(), "OK ");
    c.send("putFile a.txt 6 644 0\nalpha\n");
    EXPECT_EQ(c.finalLine(), "OK file stored");
    c.send("burnSession\n");
    for (std::string line = c.readLine(60000);; line = c.readLine(60000)) {
      if (line.rfind("OK ", 0) == 0 || line.rfind("ERR ", 0) == 0 || line[0] == '<') return line;
    }
  }

  TestHttpServer hook_{200};
};

TEST_F(NotifyDaemonTest, ABurnedJobIsPostedAndMailedToItsOwner) {
  ASSERT_TRUE(hook_.ok());
  writeMailProgram(0);
  start();
  Client c(port_);
  ASSERT_EQ(burnAsBob(c), "OK cdrecord success") << readFile(path("log/log"));

  ASSERT_TRUE(hook_.waitForRequests(1)) << readFile(path("log/log"));
  TestHttpServer::Request request = hook_.requests()[0];
  EXPECT_EQ(request.head.rfind("POST /hook?token=s3cret HTTP/1.1\r\n", 0), 0u) << request.head;
  EXPECT_NE(request.head.find("\r\nContent-Type: application/json\r\n"), std::string::npos);
  // The written size is the one of the sessions log (its sixth field).
  char size[32] = "";
  sscanf(readFile(path("log/sessions")).c_str(), "%*s %*s %*s %*s %*s %31s", size);
  const std::string head =
      "{\"event\":\"jobEnd\",\"user\":\"bob\",\"peer\":\"127.0.0.1\",\"type\":\"S\","
      "\"result\":\"OK\",\"success\":true,\"volume\":\"NOTIFY1\",\"medium\":\"CD-R\","
      "\"writer\":0,\"writtenBytes\":" +
      std::string(size) + ",\"capacityBytes\":";
  EXPECT_EQ(request.body.substr(0, head.size()), head) << request.body;
  EXPECT_GT(atoll(size), 0);
  for (const char* time :
       {"\"sessionStart\":\"20", "\"jobStart\":\"20", "\"writeStart\":\"20", "\"end\":\"20"}) {
    EXPECT_NE(request.body.find(time), std::string::npos) << time << " in " << request.body;
  }
  EXPECT_EQ(request.body.back(), '}');

  std::string mail = waitForFile(path("mail.out"));
  EXPECT_EQ(mail.rfind("arg:-s\narg:CD-Writer-Success\narg:--\narg:bob@example.org\n", 0), 0u)
      << mail;
  EXPECT_NE(mail.find(" bob S OK\n"), std::string::npos) << mail;

  EXPECT_TRUE(waitForLog("notify: POST to " + hook_.url("/hook") + ": 200"));
  // The reload's list of the items shows the address without its token.
  std::string log = readFile(path("log/log"));
  EXPECT_NE(log.find("\"notifyURL\" \"" + hook_.url("/hook") + "\""), std::string::npos);
  EXPECT_EQ(log.find("s3cret"), std::string::npos);
  c.send("quit\n");
  EXPECT_EQ(c.finalLine(), "OK ");
}

// A stop right after a job still delivers the job's notices (here held up
// by a slow mail program) before the daemon ends.
TEST_F(NotifyDaemonTest, AStopRightAfterAJobDeliversItsNoticesFirst) {
  ASSERT_TRUE(hook_.ok());
  writeMailProgram(1);
  start();
  Client c(port_);
  ASSERT_EQ(burnAsBob(c), "OK cdrecord success") << readFile(path("log/log"));
  EXPECT_EQ(stop(SIGTERM), 0);
  EXPECT_EQ(hook_.requests().size(), 1u) << readFile(path("log/log"));
  EXPECT_NE(readFile(path("mail.out")).find(" bob S OK\n"), std::string::npos);
  std::string log = readFile(path("log/log"));
  EXPECT_NE(log.find("sigTermHandler: delivering job notices"), std::string::npos) << log;
  EXPECT_EQ(log.find("job notices not delivered"), std::string::npos) << log;
}

}  // namespace
}  // namespace daemon_test
