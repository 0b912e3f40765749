// SPDX-License-Identifier: GPL-2.0-or-later
// Blu-ray discs through the real daemon: a client asks for a BD-R, burns a
// tree on the virtual BD writer and the disc reads back byte for byte; a
// BD-RE is formatted, written, written over and blanked; a BD-R is never
// blanked, nor written in random recording; a server without a BD writer
// refuses the medium.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "daemon_fixture.h"

namespace daemon_test {
namespace {

class BlurayDaemonTest : public DaemonFixture {
 protected:
  // The disc a test inserts stays in the tray at the reservation.
  std::string extraConfig() override { return "ejectOnReservation=off\n"; }

  // A second virtual drive ("--bd" or "--dvd"), drive 2 beside the CD writer.
  void addDrive(const std::string& kind) {
    ASSERT_EQ(system((kBin + "/qvl-vdrive create " + kind + " >/dev/null").c_str()), 0);
  }
  void vdrive(const std::string& args) {
    ASSERT_EQ(system((kBin + "/qvl-vdrive " + args + " >/dev/null").c_str()), 0);
  }
  // A file of the file system on disc n of drive 2, read with isoinfo.
  std::string fileOnDisc(int n, const std::string& name) {
    char disc[32];
    std::snprintf(disc, sizeof disc, "%04d.iso", n);
    return commandOutput("/usr/bin/isoinfo -R -i '" + path("vdrives/2/discs/") + disc + "' -x " +
                         name);
  }

  // A logged-in client (protocol 4).
  std::unique_ptr<Client> login() {
    auto c = std::make_unique<Client>(port_);
    EXPECT_EQ(c->greet("setProtocol 4"), "OK connected");
    EXPECT_EQ(c->finalLine(), "OK ");
    c->send("login bob secret\n");
    EXPECT_EQ(c->finalLine(), "OK LOGIN completed");
    return c;
  }
  // A new session holding the files (name, contents), then the option
  // lines (each answered by a bare OK).
  void session(Client& c, const std::vector<std::pair<std::string, std::string>>& files,
               const std::vector<std::string>& options) {
    c.send("newSession tree\n");
    EXPECT_EQ(c.finalLine().rfind("OK", 0), 0u);
    for (const auto& [name, data] : files) {
      c.send("putFile " + name + " " + std::to_string(data.size()) + " 644 0\n" + data);
      EXPECT_EQ(c.finalLine(), "OK file stored");
    }
    for (const std::string& option : options) {
      c.send(option + "\n");
      EXPECT_EQ(c.finalLine(), "OK ") << option;
    }
  }
  // burnSession: its lines up to the final one.
  std::vector<std::string> burn(Client& c) { return job(c, "burnSession"); }
  // A job command: its lines up to the final one.
  std::vector<std::string> job(Client& c, const std::string& command) {
    c.send(command + "\n");
    std::vector<std::string> lines;
    for (std::string line = c.readLine(60000);; line = c.readLine(60000)) {
      lines.push_back(line);
      if (line.rfind("OK ", 0) == 0 || line.rfind("ERR ", 0) == 0 || line[0] == '<') break;
    }
    return lines;
  }
  static bool holds(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  static bool startsAnyLine(const std::vector<std::string>& lines, const std::string& start) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.rfind(start, 0) == 0; });
  }
};

TEST_F(BlurayDaemonTest, ABdRIsBurnedOnTheBdWriterAndReadsBack) {
  // A 50 GB disc: two layers.
  addDrive("--bd");
  vdrive("insert 2 BD-R --dual-layer");
  start();
  std::unique_ptr<Client> c = login();
  std::string big(300000, 'b');
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  session(*c, {{"a.txt", "alpha\n"}, {"dir/big.bin", big}},
          {"setRockRidge", "setJoliet", "setMedium BD-R", "setVerify"});
  std::vector<std::string> lines = burn(*c);
  ASSERT_EQ(lines.back(), "OK cdrecord success") << readFile(path("log/log"));
  EXPECT_TRUE(holds(lines, "HINT growisofs started"));
  EXPECT_TRUE(holds(lines, "HINT fixating"));   // the BD-R's session is closed
  EXPECT_TRUE(holds(lines, "HINT verifying"));  // the daemon read it back itself
  // The capacity of the dual-layer disc (kilobytes), from the media information.
  EXPECT_TRUE(startsAnyLine(lines, "HINT capacity 48877568 "));
  EXPECT_EQ(fileOnDisc(1, "/a.txt"), "alpha\n");
  EXPECT_TRUE(fileOnDisc(1, "/dir/big.bin") == big);
  // Written in sequential recording, without a pre-format: the whole
  // 25 GB stay for further sessions.
  EXPECT_NE(readFile(path("log/log")).find("-use-the-force-luke=notray,spare:none"),
            std::string::npos);
  std::string sessions = readFile(path("log/sessions"));
  EXPECT_NE(sessions.find(" SD OK"), std::string::npos) << sessions;  // by the DVD tools

  // A further session on the same disc, where the next one begins.
  long last = -1, next = -1;
  std::string msinfo = commandOutput(kBin + "/cdrecord-dummy dev=0,1,0 -msinfo");
  ASSERT_EQ(std::sscanf(msinfo.c_str(), "%ld,%ld", &last, &next), 2) << msinfo;
  vdrive("load 2");
  session(*c, {{"b.txt", "beta\n"}}, {"setRockRidge", "setMedium BD-R"});
  lines = burn(*c);
  ASSERT_EQ(lines.back(), "OK cdrecord success") << readFile(path("log/log"));
  std::string second = "/usr/bin/isoinfo -R -T " + std::to_string(next) + " -i '" +
                       path("vdrives/2/discs/0001.iso") + "' -x ";
  EXPECT_EQ(commandOutput(second + "/b.txt"), "beta\n");
  EXPECT_EQ(commandOutput(second + "/a.txt"), "alpha\n");
}

TEST_F(BlurayDaemonTest, ABlankBdReIsFormattedThenWrittenOver) {
  addDrive("--bd");
  vdrive("insert 2 BD-RE");
  start();
  std::unique_ptr<Client> c = login();
  session(*c, {{"first.txt", "one\n"}}, {"setRockRidge", "setMedium BD-RE"});
  std::vector<std::string> lines = burn(*c);
  ASSERT_EQ(lines.back(), "OK cdrecord success") << readFile(path("log/log"));
  EXPECT_TRUE(holds(lines, "HINT dvd-format started"));
  // The capacity is that of the format, without its spare area (kilobytes).
  EXPECT_TRUE(startsAnyLine(lines, "HINT capacity 23652352 "));
  EXPECT_EQ(fileOnDisc(1, "/first.txt"), "one\n");
  // The same disc again (the tray closed over it), written anew.
  vdrive("load 2");
  session(*c, {{"second.txt", "two\n"}}, {"setRockRidge", "setMedium BD-RE", "setBlankTOC"});
  lines = burn(*c);
  ASSERT_EQ(lines.back(), "OK cdrecord success") << readFile(path("log/log"));
  EXPECT_FALSE(holds(lines, "HINT dvd-format started"));
  EXPECT_EQ(fileOnDisc(1, "/second.txt"), "two\n");
  EXPECT_EQ(fileOnDisc(1, "/first.txt"), "");
}

// Blanking a written BD-RE, zeros over its start ("fast") or an empty file
// system over it ("all"), leaves no file of the old one; a BD-R cannot be
// blanked and says so.
TEST_F(BlurayDaemonTest, ABdReIsBlankedAndABdRIsRefused) {
  addDrive("--bd");
  vdrive("insert 2 BD-RE");
  start();
  std::unique_ptr<Client> c = login();
  for (const char* mode : {"fast", "all"}) {
    SCOPED_TRACE(mode);
    session(*c, {{"old.txt", "old\n"}}, {"setRockRidge", "setMedium BD-RE", "setBlankTOC"});
    ASSERT_EQ(burn(*c).back(), "OK cdrecord success") << readFile(path("log/log"));
    ASSERT_EQ(fileOnDisc(1, "/old.txt"), "old\n");
    vdrive("load 2");
    c->send("setMedium BD-RE\n");
    EXPECT_EQ(c->finalLine(), "OK ");
    std::vector<std::string> lines = job(*c, std::string("blank ") + mode);
    ASSERT_EQ(lines.back(), "OK cdrecord success") << readFile(path("log/log"));
    EXPECT_TRUE(holds(lines, "HINT growisofs started"));
    EXPECT_EQ(fileOnDisc(1, "/old.txt"), "");
    vdrive("load 2");
  }
  vdrive("insert 2 BD-R");
  c->send("setMedium BD-R\n");
  EXPECT_EQ(c->finalLine(), "OK ");
  std::vector<std::string> lines = job(*c, "blank fast");
  EXPECT_EQ(lines.back(), "ERR a BD-R cannot be blanked") << readFile(path("log/log"));
  EXPECT_FALSE(holds(lines, "HINT growisofs started"));
}

// A BD-R in random recording takes no sessions: the medium check names it
// and ejects it, and the job goes on with the BD-R put in next.
TEST_F(BlurayDaemonTest, ABdRInRandomRecordingIsRefused) {
  addDrive("--bd");
  vdrive("insert 2 BD-R --random");
  start();
  std::unique_ptr<Client> c = login();
  session(*c, {{"a.txt", "alpha\n"}}, {"setRockRidge", "setMedium BD-R"});
  c->send("burnSession\n");
  std::string line;
  do {
    line = c->readLine(60000);
    // A final line, or "<eof>" / "<timeout>", ends the wait for the refusal.
    ASSERT_FALSE(line.empty() || line.rfind("OK ", 0) == 0 || line.rfind("ERR ", 0) == 0 ||
                 line[0] == '<')
        << line;
  } while (line.rfind("901 ", 0) != 0);
  EXPECT_NE(line.find("BD-R expected, BD-R RRM found -> eject"), std::string::npos) << line;
  // The refusal comes before the eject: the next disc goes in once the
  // tray is open.
  for (int i = 0; i < 1200 && commandOutput(kBin + "/qvl-vdrive status 2").find("tray: open") ==
                                  std::string::npos;
       i++) {
    usleep(50000);
  }
  vdrive("insert 2 BD-R");
  std::vector<std::string> lines;
  do {
    lines.push_back(c->readLine(60000));
  } while (lines.back().rfind("OK ", 0) != 0 && lines.back().rfind("ERR ", 0) != 0 &&
           lines.back()[0] != '<');
  ASSERT_EQ(lines.back(), "OK cdrecord success") << readFile(path("log/log"));
  EXPECT_EQ(fileOnDisc(2, "/a.txt"), "alpha\n");
}

TEST_F(BlurayDaemonTest, WithoutABdWriterTheMediumIsRefused) {
  addDrive("--dvd");
  start();
  std::unique_ptr<Client> c = login();
  for (const char* medium : {"BD-R", "BD-RE"}) {
    c->send(std::string("setMedium ") + medium + "\n");
    EXPECT_EQ(c->finalLine(), std::string("ERR No ") + medium + " writer available!");
  }
  c->send("setMedium DVD+R\n");
  EXPECT_EQ(c->finalLine(), "OK ");
}

}  // namespace
}  // namespace daemon_test
