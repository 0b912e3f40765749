// SPDX-License-Identifier: GPL-2.0-or-later
// The whole road of a writing job through the real daemon: a client logs
// in, uploads a tree into a new session and burns it on the virtual CD
// writer; the disc that comes out holds the files, and the job is in the
// sessions log and the disc information log.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "daemon_fixture.h"

namespace daemon_test {
namespace {

class BurnDaemonTest : public DaemonFixture {
 protected:
  // The disc a test inserts stays in the tray at the reservation.
  std::string extraConfig() override { return "ejectOnReservation=off\n"; }

  // The data file of the first disc written in drive 1.
  std::string firstDisc() { return path("vdrives/1/discs/0001.iso"); }
};

TEST_F(BurnDaemonTest, AnUploadedTreeIsBurnedAndReadsBack) {
  ASSERT_EQ(system((kBin + "/qvl-vdrive insert 1 CD-R >/dev/null").c_str()), 0);
  start();
  // The writer queues were built at the start, one per writer.
  std::string log = readFile(path("log/log"));
  EXPECT_NE(log.find(" L2 numOfQueues = 1"), std::string::npos);
  EXPECT_NE(log.find(" L2 CD-writer used: \"QVL VCD-RW 1.00\""), std::string::npos);
  Client c(port_);
  ASSERT_EQ(c.greet("setProtocol 4"), "OK connected");
  EXPECT_EQ(c.finalLine(), "OK ");
  c.send("login bob secret\n");
  EXPECT_EQ(c.finalLine(), "OK LOGIN completed");
  std::string big(200000, 'b');
  c.send("newSession tree\n");
  std::string opened = c.finalLine();
  EXPECT_EQ(opened.rfind("OK", 0), 0u) << opened;
  // From protocol 2 on a session starts without the name extensions.
  c.send("setRockRidge\nsetJoliet\n");
  EXPECT_EQ(c.finalLine(), "OK ");
  EXPECT_EQ(c.finalLine(), "OK ");
  c.send("putFile a.txt 6 644 0\nalpha\n");
  EXPECT_EQ(c.finalLine(), "OK file stored");
  c.send("putFile dir/big.bin " + std::to_string(big.size()) + " 644 0\n" + big);
  EXPECT_EQ(c.finalLine(), "OK file stored");
  std::vector<std::string> lines = c.job("burnSession");
  ASSERT_EQ(lines.back(), "OK cdrecord success") << readFile(path("log/log"));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "HINT cdrecord started"), lines.end());
  std::string disc = firstDisc();
  EXPECT_EQ(commandOutput("/usr/bin/isoinfo -R -i '" + disc + "' -x /a.txt"), "alpha\n");
  EXPECT_TRUE(commandOutput("/usr/bin/isoinfo -R -i '" + disc + "' -x /dir/big.bin") == big);
  std::string sessions = readFile(path("log/sessions"));
  EXPECT_NE(sessions.find(" bob "), std::string::npos) << sessions;
  EXPECT_NE(sessions.find(" S OK"), std::string::npos) << sessions;
  EXPECT_NE(readFile(path("log/CDinfos")).find(" OK"), std::string::npos);
  c.send("quit\n");
  EXPECT_EQ(c.finalLine(), "OK ");
}

// A job for a CD-RW finds the CD-RW in the virtual drive acceptable: it is
// written, then blanked. A refusal ends the test's job at once (the drive
// would refuse the disc every few seconds until the reservation ran out).
TEST_F(BurnDaemonTest, ACdRwJobWritesAndBlanksTheCdRwInTheDrive) {
  ASSERT_EQ(system((kBin + "/qvl-vdrive insert 1 CD-RW >/dev/null").c_str()), 0);
  start();
  Client c(port_);
  ASSERT_TRUE(c.logIn());
  c.send("newSession tree\nsetRockRidge\nsetMedium CD-RW\nputFile a.txt 6 644 0\nalpha\n");
  EXPECT_EQ(c.finalLine().rfind("OK", 0), 0u);
  EXPECT_EQ(c.finalLine(), "OK ");
  EXPECT_EQ(c.finalLine(), "OK ");
  EXPECT_EQ(c.finalLine(), "OK file stored");
  for (const char* command : {"burnSession", "blank fast"}) {
    SCOPED_TRACE(command);
    c.send(std::string(command) + "\n");
    std::string refused;
    std::string line;
    for (line = c.readLine(60000);
         line.rfind("OK ", 0) != 0 && line.rfind("ERR ", 0) != 0 && line[0] != '<';
         line = c.readLine(60000)) {
      if (line.rfind("901 ", 0) == 0 && refused.empty()) {
        refused = line;
        c.send("cancel\n");
      }
    }
    EXPECT_EQ(refused, "");
    EXPECT_EQ(line, "OK cdrecord success");
    // Written, then blanked.
    EXPECT_EQ(commandOutput("/usr/bin/isoinfo -R -i '" + firstDisc() + "' -x /a.txt 2>/dev/null"),
              std::string(command) == "burnSession" ? "alpha\n" : "");
    // The written disc goes back in for the blanking.
    ASSERT_EQ(system((kBin + "/qvl-vdrive load 1 >/dev/null").c_str()), 0);
  }
}

}  // namespace
}  // namespace daemon_test
