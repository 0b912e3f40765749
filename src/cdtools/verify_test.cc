// SPDX-License-Identifier: GPL-2.0-or-later
// Verification of a disc written in the virtual writer against its
// directory and its image, with the verify tool of the simulation mode: the
// progress, the errors of a disc corrupted on purpose, the failures of the
// tool, a client's cancel (signalled, and through the cancel file), and the
// read of the first sectors before it.
#include "cdtools/verify.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "cdtools/cdrecord.h"
#include "cdtools/copy_runs.h"
#include "cdtools/disc_test_support.h"
#include "cdtools/tool_runs.h"
#include "config/config.h"
#include "core/test_support.h"
#include "image/session_tracks.h"
#include "process/poller.h"
#include "process/refusing_process.h"
#include "store/session.h"
#include "writers/engine_test_support.h"

namespace {

using Lines = std::vector<std::string>;

bool contains(const Lines& lines, const std::string& line) {
  for (const std::string& l : lines)
    if (l == line) return true;
  return false;
}

// Waits for a tool's output of at most upToMs take a divisor-th of their
// time (at least a millisecond); longer ones stay as they are.
class ShorterPoller : public Poller {
 public:
  ShorterPoller(int divisor, int upToMs) : divisor_(divisor), upToMs_(upToMs) {
    previous_ = Poller::set(this);
  }
  ~ShorterPoller() override { Poller::set(previous_); }
  int poll(struct pollfd* fds, int count, int timeoutMs) override {
    if (timeoutMs > 0 && timeoutMs <= upToMs_) timeoutMs = std::max(1, timeoutMs / divisor_);
    return previous_->poll(fds, count, timeoutMs);
  }

 private:
  int divisor_;
  int upToMs_;
  Poller* previous_;
};

class VerifyTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Config::get()->defaultIntegerItem("device.QVLVCD-RW.CD", 16);
    spool_ = dir.file("spool");
    mkdir(spool_.c_str(), 0700);
    setItems({{"spoolDir", spool_.c_str()}});
    tree_ = dir.file("tree");
    image_ = dir.file("image.iso");
    // Directory and image below 3 MiB: the tool reports megabytes 0 to 3.
    ASSERT_TRUE(makeImage(tree_, image_, 2700000));
  }

  // Writes the image onto a blank CD-R in the writer, as a write job does:
  // the disc record holds the capacity figures of the write.
  void writeDisc() {
    ASSERT_EQ(vdrive("insert 1 CD-R"), 0);
    disc().reset();
    Cdrecord tool(0, &disc());
    tool.addArg("-data");
    tool.addArg("%s", image_.c_str());
    ASSERT_EQ(tool.run(), 0);
    sent();
  }
  // Changes bytes of the data file in the middle of the disc.
  void corruptDisc() {
    std::string command = std::string(QVL_BIN_DIR) + "/qvl-vdrive disc 1";
    FILE* p = popen(command.c_str(), "r");
    char path[1024] = "";
    ASSERT_NE(fgets(path, sizeof path, p), nullptr);
    pclose(p);
    path[strcspn(path, "\n")] = '\0';
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(1 << 20);
    f.write("garbage!", 8);
  }
  std::string logText() { return readFile(dir.file("log")); }
  // The direct setting laser, as a configuration file line sets it.
  static void setLaser(std::string value) {
    std::string line = "laser=" + value + "\n";
    FILE* f = fmemopen(line.data(), line.size(), "r");
    Config::get()->readStream(f, "laser", false);
    fclose(f);
  }
  // The pid of the tool the verification cancelled (from "kill <pid>").
  int cancelledPid() {
    std::string log = logText();
    size_t at = log.find("cancelling QVLverify...");
    if (at == std::string::npos) return -1;
    at = log.find(" kill ", at);
    return at == std::string::npos ? -1 : atoi(log.c_str() + at + 6);
  }
  // A verify tool of our own: a shell script run in place of the real one.
  void fakeVerifyTool(const std::string& body) {
    std::string path = dir.file("fake-verify");
    writeFile(path, "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0755);
    setItems({{"verifySimulationPath", path.c_str()}});
  }

  std::string spool_;
  std::string tree_;
  std::string image_;
};

TEST_F(VerifyTest, WrittenDiscMatchesItsDirectoryAndImage) {
  writeDisc();
  struct Case {
    const char* name;
    std::string source;
    bool dataSession;
    int blocksUsed;  // -1: as the write left them
    Lines percents;
  } cases[] = {
      {"directory as written", tree_, true, -1, {}},
      // Against the 1024 blocks (2 MB) said to be written: 50 per megabyte.
      {"directory", tree_, true, 1024, {"0", "50", "100"}},
      // Without figures of the write, the tool's own total counts.
      {"image", image_, false, 0, {"0", "33", "66", "100"}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    if (t.blocksUsed >= 0) {
      disc().blocksCurrent = 10000;
      disc().blocksRemaining = 10000 - t.blocksUsed;
    }
    EXPECT_EQ(exceptionMessage([&] { verify(*server, t.source.c_str(), t.dataSession); }), "");
    Lines lines = sent();
    EXPECT_EQ(lines.front(), "HINT verifying");
    EXPECT_TRUE(contains(lines, "QVLverify 3 MB, 3"));
    Lines percents;
    for (const std::string& l : lines) {
      if (l.rfind("HINT percentDone ", 0) == 0) percents.push_back(l.substr(17));
    }
    if (!t.percents.empty()) {
      EXPECT_EQ(percents, t.percents);
    }
    EXPECT_FALSE(percents.empty());
    EXPECT_EQ(writerStates()[0].state.load(), WriterState::kVerifying);
    EXPECT_EQ(tray(), "closed");  // taken out and in again, and read
  }
}

TEST_F(VerifyTest, AWritingJobIsVerifiedAgainstItsSessionsFirstTrack) {
  writeDisc();
  struct Case {
    const char* name;
    std::string firstTracks;  // shell command making them in the session directory $S
    bool verified;
  } cases[] = {
      {"data track", "cp -r " + tree_ + " $S/track001", true},
      {"image track", "cp " + image_ + " $S/track001.iso && echo x >$S/track002.wav", true},
      {"audio track", "cp " + image_ + " $S/track001.wav && cp " + image_ + " $S/track002.iso",
       false},
      {"other file", "cp " + image_ + " $S/track001", false},
  };
  int n = 0;
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    SessionTracks tracks;
    tracks.path = spool_ + "/session" + std::to_string(n++);
    ASSERT_EQ(system(("S=" + tracks.path + " && mkdir $S && " + t.firstTracks).c_str()), 0);
    Session session(nullptr, "session", tracks.path.c_str());
    tracks.items = session.items();
    writerStates()[0].state = WriterState::kReserved;
    EXPECT_EQ(exceptionMessage([&] { verifyCopy(*server, tracks); }), "");
    EXPECT_EQ(writerStates()[0].state.load() == WriterState::kVerifying, t.verified);
  }
  // The disc differs from the data track now.
  corruptDisc();
  SessionTracks tracks;
  tracks.items = {spool_ + "/session0/track001"};
  EXPECT_EQ(exceptionMessage([&] { verifyCopy(*server, tracks); }), "1 verify errors");
  EXPECT_EQ(exceptionMessage([&] { verifyCopy(*server, SessionTracks()); }), "");
}

TEST_F(VerifyTest, DifferencesFailTheVerification) {
  writeDisc();
  corruptDisc();
  std::string directory = exceptionMessage([&] { verify(*server, tree_.c_str(), true); });
  EXPECT_EQ(directory, "1 verify errors");
  bool told = false;
  for (const std::string& l : sent()) {
    told = told || (l.rfind("QVLverify error: ", 0) == 0 && l.find("b.bin") != std::string::npos);
  }
  EXPECT_TRUE(told);
  std::string image = exceptionMessage([&] { verify(*server, image_.c_str(), false); });
  EXPECT_EQ(image.rfind("error: ", 0), 0u) << image;
  EXPECT_NE(logText().find("verify error: "), std::string::npos);
}

TEST_F(VerifyTest, FailuresOfTheTool) {
  writeDisc();
  // A silent tool is given up at once; the drive inquiries keep their time.
  ShorterPoller poller(1000, kVerifyPollSeconds * 1000);
  struct Case {
    const char* body;
    bool dataSession;
    const char* error;
  } cases[] = {
      {"echo '0 MB, 1'; echo 'error: cannot read the disc'; exit 2", false,
       "error: cannot read the disc"},
      {"exit 2", false, "verify failed"},
      {"echo 'error: one'; echo 'error: two'; exit 1", true, "2 verify errors"},
      {"echo 'error: one'; echo 'error: two'; exit 1", false, "error: two"},
      {"echo '0 MB, 1'; exec sleep 60", false, "timeout"},
      {"echo '1 MB, 1'", false, ""},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.body);
    fakeVerifyTool(t.body);
    EXPECT_EQ(exceptionMessage([&] { verify(*server, image_.c_str(), t.dataSession); }), t.error);
  }
}

TEST_F(VerifyTest, NothingIsVerifiedWithTheLaserOff) {
  fakeVerifyTool("echo run >" + dir.file("ran"));
  server->getOptions().laserOff = 1;
  verify(*server, image_.c_str(), false);
  server->getOptions().laserOff = 0;
  setLaser("off");
  verify(*server, image_.c_str(), false);
  setLaser("on");
  EXPECT_NE(access(dir.file("ran").c_str(), F_OK), 0);
  EXPECT_EQ(sent(), Lines{});
}

TEST_F(VerifyTest, ACancelEndsTheToolAndLeavesNoCancelFile) {
  writeDisc();
  client->send("cancel\n");
  EXPECT_EQ(exceptionMessage([&] { verify(*server, tree_.c_str(), true); }), "");
  int pid = cancelledPid();
  ASSERT_GT(pid, 0) << logText();
  EXPECT_NE(access(("/tmp/QVLcancel-" + std::to_string(pid)).c_str(), F_OK), 0);
  EXPECT_FALSE(server->isLinePending());
}

// A verify tool the daemon may not signal (it runs with other rights): the
// cancel goes through the cancel file, which the tool removes when it finds
// it, and which is removed after the tool when it ended before.
TEST_F(VerifyTest, ACancelReachesAToolThatMayNotBeSignalledThroughTheCancelFile) {
  // A bigger disc, so that the tool is still at work when it is cancelled.
  ASSERT_TRUE(makeImage(tree_, image_, 30000000));
  writeDisc();
  RefusingProcess tool(Config::get()->getToolPath("verify").cstr());
  tool.addArg("maxSpeed=16");
  tool.addArg("%s", image_.c_str());
  tool.addArg("/dev/sr0");
  startTool(*server, tool);
  int pid = tool.getPid();
  client->send("cancel\n");
  EXPECT_TRUE(readVerifyTool(*server, tool, false));
  EXPECT_NE(logText().find("cancelling QVLverify..."), std::string::npos);
  EXPECT_NE(access(("/tmp/QVLcancel-" + std::to_string(pid)).c_str(), F_OK), 0);
}

class ReadcdTest : public VerifyTest {
 protected:
  // readcd in place of the real one: it notes its arguments and whether the
  // file it is to write is there, fresh and no link, then writes to it.
  void fakeReadcd(const std::string& end) {
    std::string path = dir.file("fake-readcd");
    writeFile(path, "#!/bin/sh\necho \"$@\" >" + dir.file("args") +
                        "\nfor a; do case \"$a\" in f=*) f=\"${a#f=}\";; esac; done\n"
                        "[ -f \"$f\" ] && [ ! -L \"$f\" ] && [ ! -s \"$f\" ] && echo fresh >>" +
                        dir.file("args") + "\nprintf data >\"$f\"\n" + end + "\n");
    chmod(path.c_str(), 0755);
    setItems({{"simulation", "off"}, {"readcdInternalPath", path.c_str()}});
  }
};

TEST_F(ReadcdTest, ReadsIntoAFreshFileOfItsOwnThatGoesAfterwards) {
  ShorterPoller poller(100, kReadcdSilenceSeconds * 1000);  // readcd silent for 1.2 s is given up
  struct Case {
    const char* end;
    const char* error;
  } cases[] = {
      {"exit 0", ""},
      {"exit 3", "readcd failed"},
      {"exec sleep 60", "readcd timeout"},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.end);
    fakeReadcd(t.end);
    EXPECT_EQ(exceptionMessage([&] { run_readcd(*server); }), t.error);
    Lines args = readLines(dir.file("args"));
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[1], "fresh");
    std::string prefix = "dev=0,0,0 speed=16 sectors=0-1 f=" + spool_ + "/readcd-0-";
    ASSERT_EQ(args[0].rfind(prefix, 0), 0u) << args[0];
    EXPECT_NE(access(args[0].substr(args[0].find("f=") + 2).c_str(), F_OK), 0);
  }
  // The simulation mode reads nothing.
  setItems({{"simulation", "on"}});
  unlink(dir.file("args").c_str());
  run_readcd(*server);
  EXPECT_NE(access(dir.file("args").c_str(), F_OK), 0);
}

}  // namespace
