// SPDX-License-Identifier: GPL-2.0-or-later
// qvl's jobs on the real daemon with virtual writers: a tree written
// and read back from a CD and from a DVD, an image download that is the image tool's
// own, two clients on one writer, Ctrl-C while waiting for a disc and
// while the disc is written, a daemon that dies in the middle of a job.
#include <sys/stat.h>

#include <set>

#include "daemon_fixture.h"
#include "terminal_run.h"
#include "testing/run_program.h"

namespace daemon_test {
namespace {

using qvl::client::TerminalRun;
using qvl::tools::testing::runProgram;
using qvl::tools::testing::RunResult;

constexpr size_t kSector = 2048;  // bytes

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

class QvlJobFixture : public DaemonFixture {
 protected:
  void SetUp() override {
    DaemonFixture::SetUp();
    unsetenv("QVL_USER");
    unsetenv("QVLserverConfig");
    setenv("QVL_PASSWORD", "secret", 1);
    writeTree();
  }
  void TearDown() override {
    unsetenv("QVL_PASSWORD");
    DaemonFixture::TearDown();
  }

  // The qvl command line for the fixture's daemon as bob.
  std::vector<std::string> qvl(std::vector<std::string> args) {
    std::vector<std::string> argv = {kBin + "/qvl", "--server",
                                     "127.0.0.1:" + std::to_string(port_), "--user", "bob"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  std::string vdrive(std::vector<std::string> args) {
    args.insert(args.begin(), kBin + "/qvl-vdrive");
    RunResult r = runProgram(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return trimmed(r.out);
  }

  // The files to write: sizes from none to several upload pieces, blanks
  // and a percent sign in names, an empty directory. (Names beyond ASCII
  // are stored as the daemon's image tool takes them; the encoding tests
  // cover them.)
  void writeTree() {
    std::string big(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>(i * 31 + i / 9973);
    files_ = {{"a.txt", "hello\n"},
              {"empty", ""},
              {"sub dir/big.bin", big},
              {"sub dir/deeper/100% sure.txt", "x"},
              {"sub dir/smile \xF0\x9F\x98\x80.txt", "beyond U+FFFF\n"}};
    for (const char* d : {"src", "src/sub dir", "src/sub dir/deeper", "src/nothing"}) {
      mkdir(path(d).c_str(), 0755);
    }
    for (const auto& [name, data] : files_) writeFile(path("src/" + name), data);
  }

  // Every file of the tree reads back from the image byte for byte, and
  // the image holds nothing else.
  void expectTreeIn(const std::string& image) {
    for (const auto& [name, data] : files_) {
      RunResult r = runProgram({"/usr/bin/isoinfo", "-R", "-x", "/" + name, "-i", image});
      EXPECT_TRUE(r.out == data) << name << ": " << r.out.size() << " bytes";
    }
    RunResult list = runProgram({"/usr/bin/isoinfo", "-R", "-f", "-i", image});
    std::set<std::string> found;
    std::istringstream lines(list.out);
    for (std::string line; std::getline(lines, line);) found.insert(line);
    EXPECT_EQ(found,
              (std::set<std::string>{"/a.txt", "/empty", "/nothing", "/sub dir", "/sub dir/big.bin",
                                     "/sub dir/deeper", "/sub dir/deeper/100% sure.txt",
                                     "/sub dir/smile \xF0\x9F\x98\x80.txt"}))
        << list.out;
  }

  std::map<std::string, std::string> files_;
};

// A writer that holds a disc: no ejection before or after the job.
class QvlBurnTest : public QvlJobFixture {
 protected:
  std::string extraConfig() override { return "ejectOnReservation=off\nejectOnDone=off\n"; }
};

// A virtual DVD writer next to the CD writer, both holding a disc.
class QvlDvdTest : public QvlBurnTest {
 protected:
  void SetUp() override {
    QvlBurnTest::SetUp();
    dvd_ = vdrive({"create", "--dvd"});
  }
  std::string dvd_;
};

// The writer as shipped: the tray opens at the reservation and after the
// job, and the test puts a disc in when the daemon asks for one.
class QvlQueueTest : public QvlJobFixture {
 protected:
};

TEST_F(QvlBurnTest, ATreeIsWrittenAndReadsBackByteForByte) {
  start();
  vdrive({"insert", "1", "CD-R"});
  TerminalRun run(qvl({"burn", path("src")}));
  EXPECT_EQ(run.finish(), 0) << run.screen();
  const std::string& s = run.screen();
  // The bars are drawn in place on the terminal.
  EXPECT_NE(s.find("\r\033[KUploading  ["), std::string::npos) << s;
  EXPECT_NE(s.find("\r\033[KWriting    ["), std::string::npos) << s;
  EXPECT_NE(s.find("Wrote src (3.0 MB) on a CD in writer 1 (QVL VCD-RW 1.00) in "),
            std::string::npos)
      << s;
  std::string disc = vdrive({"disc", "1"});
  expectTreeIn(disc);
  RunResult pvd = runProgram({"/usr/bin/isoinfo", "-d", "-i", disc});
  EXPECT_NE(pvd.out.find("Volume id: src\n"), std::string::npos) << pvd.out;
  EXPECT_NE(pvd.out.find("User: bob"), std::string::npos) << pvd.out;
}

// --multi leaves the disc open, --key writes the key into the session,
// and --accept-key lets the next session onto the disc, which then holds
// the files of both.
TEST_F(QvlBurnTest, AProtectedMultiSessionDiscTakesTheNextSessionWithItsKey) {
  start();
  vdrive({"insert", "1", "CD-R"});
  RunResult first =
      runProgram(qvl({"burn", "--multi", "--key", "k3y", "--speed", "8", path("src")}));
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  std::string open = vdrive({"status", "1"});
  EXPECT_NE(open.find("1 session, 1 track"), std::string::npos) << open;
  EXPECT_NE(open.find("appendable"), std::string::npos) << open;
  RunResult firstPvd = runProgram({"/usr/bin/isoinfo", "-d", "-i", vdrive({"disc", "1"})});
  EXPECT_NE(firstPvd.out.find("Key: k3y"), std::string::npos) << firstPvd.out;
  mkdir(path("more").c_str(), 0755);
  writeFile(path("more/second.txt"), "second session\n");
  RunResult second =
      runProgram(qvl({"burn", "--accept-key", "k3y", "--volume", "TWO", path("more")}));
  ASSERT_EQ(second.exit_code, 0) << second.out << second.err;
  EXPECT_EQ(second.out.find("The disc was refused"), std::string::npos) << second.out;
  EXPECT_NE(vdrive({"status", "1"}).find("2 sessions, 2 tracks"), std::string::npos);
  // The second session starts where the table of contents puts it.
  RunResult toc = runProgram({kBin + "/cdrecord-dummy", "dev=0,0,0", "-toc"});
  size_t at = toc.out.find("track:   2 lba: ");
  ASSERT_NE(at, std::string::npos) << toc.out;
  std::string start = std::to_string(atol(toc.out.c_str() + at + 16));
  std::string disc = vdrive({"disc", "1"});
  for (const auto& [name, data] : {std::pair<std::string, std::string>{"/a.txt", "hello\n"},
                                   {"/second.txt", "second session\n"}}) {
    RunResult r = runProgram({"/usr/bin/isoinfo", "-R", "-T", start, "-x", name, "-i", disc});
    EXPECT_EQ(r.out, data) << name;
  }
  RunResult pvd = runProgram({"/usr/bin/isoinfo", "-d", "-T", start, "-i", disc});
  EXPECT_NE(pvd.out.find("Volume id: TWO\n"), std::string::npos) << pvd.out;
}

// --medium sends the job to the DVD writer, which formats the blank
// DVD+RW and writes the tree; the bar counts the megabytes written.
TEST_F(QvlDvdTest, ATreeIsWrittenOnTheDvdWriterAndReadsBackByteForByte) {
  start();
  vdrive({"insert", "1", "CD-R"});
  vdrive({"insert", dvd_, "DVD+RW"});
  TerminalRun run(qvl({"burn", "--medium", "DVD+RW", "--volume", "ON_DVD", path("src")}));
  EXPECT_EQ(run.finish(), 0) << run.screen();
  const std::string& s = run.screen();
  EXPECT_NE(s.find("\r\033[KFormatting ["), std::string::npos) << s;
  EXPECT_NE(s.find("\r\033[KWriting    [####################] 100%  3.4 MB  in "),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("\r\033[KFixating   done in "), std::string::npos) << s;
  EXPECT_NE(s.find("Wrote ON_DVD (3.0 MB) on a DVD+RW in writer 2 (QVL VDVD-RW 1.00) in "),
            std::string::npos)
      << s;
  std::string disc = vdrive({"disc", dvd_});
  expectTreeIn(disc);
  RunResult pvd = runProgram({"/usr/bin/isoinfo", "-d", "-i", disc});
  EXPECT_NE(pvd.out.find("Volume id: ON_DVD\n"), std::string::npos) << pvd.out;
  // The CD writer was not used.
  std::string cd = vdrive({"status", "1"});
  EXPECT_NE(cd.find("CD-R #1, blank"), std::string::npos) << cd;
}

// The downloaded image is, byte for byte, what the daemon's image tool
// wrote (a wrapper in the tool's place keeps a copy of its output).
TEST_F(QvlBurnTest, TheDownloadedImageIsTheImageToolsOutput) {
  std::string real = path("tools/mkisofs.real");
  rename(path("tools/mkisofs").c_str(), real.c_str());
  writeFile(path("tools/mkisofs"), "#!/bin/bash\n\"" + real + "\" \"$@\" | tee \"" + path("tool") +
                                       ".$$\"\nexit ${PIPESTATUS[0]}\n");
  chmod(path("tools/mkisofs").c_str(), 0755);
  start();
  RunResult r = runProgram(qvl({"image", "-o", path("out.iso"), path("src")}));
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Wrote " + path("out.iso") + ": the image of src, "), std::string::npos)
      << r.out;
  std::string image = readFile(path("out.iso"));
  ASSERT_GT(image.size(), 16 * kSector);
  expectTreeIn(path("out.iso"));
  // The tool's runs: the version check, sizing, the image.
  bool found = false;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) {
    if (e.path().filename().string().rfind("tool.", 0) == 0 && readFile(e.path()) == image) {
      found = true;
    }
  }
  EXPECT_TRUE(found) << "no run of the image tool wrote the downloaded image";
}

TEST_F(QvlQueueTest, ASecondClientOnTheWriterIsShownItsPlace) {
  start();
  // The first job holds the writer while it waits for a disc.
  TerminalRun first(qvl({"burn", path("src")}), TerminalRun::kPipe);
  ASSERT_TRUE(first.waitFor(">>> ")) << first.screen();
  TerminalRun second(qvl({"--json", "burn", path("src")}), TerminalRun::kPipe);
  ASSERT_TRUE(second.waitFor("{\"event\":\"queue\",\"ahead\":1}")) << second.screen();
  ASSERT_TRUE(second.waitFor("\"state\":\"reserved")) << second.screen();
  vdrive({"insert", "1", "CD-R"});
  EXPECT_EQ(first.finish(), 0) << first.screen();
  // The second gets the writer next and asks for a disc in turn.
  ASSERT_TRUE(second.waitFor("{\"event\":\"request\"")) << second.screen();
  vdrive({"insert", "1", "CD-R"});
  EXPECT_EQ(second.finish(), 0) << second.screen();
  EXPECT_NE(first.screen().find("\nWrote src (3.0 MB) on a CD in writer 1"), std::string::npos);
  EXPECT_NE(
      second.screen().find("{\"event\":\"done\",\"ok\":true,\"message\":\"cdrecord success\"}"),
      std::string::npos)
      << second.screen();
}

TEST_F(QvlQueueTest, CtrlCWhileWaitingForADiscCancelsTheJob) {
  start();
  TerminalRun run(qvl({"burn", path("src")}));
  ASSERT_TRUE(run.waitFor("Waiting for a disc")) << run.screen();
  ASSERT_TRUE(run.type("\x03"));
  EXPECT_EQ(run.finish(), 130) << run.screen();
  EXPECT_NE(run.screen().find("Cancelling"), std::string::npos) << run.screen();
  EXPECT_NE(run.screen().find("qvl: reservation cancelled\r\n"), std::string::npos) << run.screen();
  // The writer is free for the next job.
  TerminalRun next(qvl({"burn", path("src")}), TerminalRun::kPipe);
  ASSERT_TRUE(next.waitFor(">>> ")) << next.screen();
  vdrive({"insert", "1", "CD-R"});
  EXPECT_EQ(next.finish(), 0) << next.screen();
}

TEST_F(QvlBurnTest, CtrlCWhileTheDiscIsWrittenStopsTheWriterAndSaysTheDiscIsLost) {
  start();
  vdrive({"insert", "1", "CD-R"});
  // The writer stops in the middle of the disc until it is ended.
  vdrive({"fault", "1", "hang", "50"});
  TerminalRun run(qvl({"burn", path("src")}));
  ASSERT_TRUE(run.waitFor("Writing")) << run.screen();
  ASSERT_TRUE(run.type("\x03"));
  // Ended by Ctrl-C: 130, after the daemon's answer to the cancel.
  EXPECT_EQ(run.finish(), 130) << run.screen();
  EXPECT_NE(run.screen().find("qvl: job cancelled while writing: the disc is unusable\r\n"),
            std::string::npos)
      << run.screen();
  // The writer is free for the next job, which writes a new disc.
  vdrive({"fault", "1", "off"});
  vdrive({"insert", "1", "CD-R"});
  RunResult next = runProgram(qvl({"burn", path("src")}));
  EXPECT_EQ(next.exit_code, 0) << next.out << next.err;
}

TEST_F(QvlQueueTest, ADaemonThatDiesInAJobEndsTheClientWithStatusThree) {
  start();
  TerminalRun run(qvl({"burn", path("src")}), TerminalRun::kPipe);
  ASSERT_TRUE(run.waitFor(">>> ")) << run.screen();
  stop(SIGKILL);
  EXPECT_EQ(run.finish(), 3) << run.screen();
  EXPECT_NE(run.screen().find("was lost during the job"), std::string::npos) << run.screen();
}

}  // namespace
}  // namespace daemon_test
