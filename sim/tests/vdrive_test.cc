// SPDX-License-Identifier: GPL-2.0-or-later
// The control command: drive numbers, discs, trays, the autoloader and the
// kept images of ejected discs.

#include <signal.h>
#include <sys/stat.h>

#include "tests/tool_runner.h"

namespace qvl::sim {
namespace {

class VdriveTest : public SimTest {};

TEST_F(VdriveTest, DrivesAreNumberedFromOneAndAnswerAtTheirBusAddress) {
  EXPECT_EQ(createDrive(), "1");
  EXPECT_EQ(createDrive("--dvd"), "2");
  RunResult status = run({"qvl-vdrive", "status"});
  EXPECT_TRUE(hasLine(status.out, "drive 2: dev=0,1,0 /dev/sr1")) << status.out;
  EXPECT_TRUE(hasLine(status.out, "DVD writer")) << status.out;
}

TEST_F(VdriveTest, DiscFailsWithoutDiscAndNamesTheDataFileWithOne) {
  createDrive();
  RunResult none = run({"qvl-vdrive", "disc", "1"});
  EXPECT_NE(none.status, 0);
  EXPECT_TRUE(hasLine(none.err, "no disc")) << none.err;
  insert("1", "CD-R");
  struct stat info;
  EXPECT_EQ(stat(discFile("1").c_str(), &info), 0);
}

TEST_F(VdriveTest, InsertFromImageGivesAWrittenClosedDisc) {
  createDrive();
  std::string image = makeImage(makeTree("tree", {"a.txt"}), "a.iso");
  ASSERT_EQ(run({"qvl-vdrive", "insert", "1", "CD-R", "--from", image}).status, 0);
  EXPECT_EQ(readFile(discFile("1")), readFile(image));
  RunResult toc = run({"cdrecord-dummy", "dev=0,0,0", "-toc"});
  EXPECT_TRUE(hasLine(toc.out, "track:   1 lba:         0")) << toc.out;
  // The real tool ends -msinfo of a closed disc with status 0 and its error lines.
  RunResult msinfo = run({"cdrecord-dummy", "dev=0,0,0", "-msinfo"});
  EXPECT_TRUE(hasLine(msinfo.err, "Cannot read first writable address")) << msinfo.err;
}

TEST_F(VdriveTest, RejectsBadArguments) {
  createDrive();
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"qvl-vdrive", "insert", "1", "BLURAY"},
           {"qvl-vdrive", "insert", "1", "DVD-R"},  // a CD writer
           {"qvl-vdrive", "insert", "7", "CD-R"},
           {"qvl-vdrive", "create", "--vendor", "it's"},
           {"qvl-vdrive", "fault", "1", "write-error", "150"},
           {"qvl-vdrive", "insert", "1", "CD-R", "--maker", ""},
           {"qvl-vdrive", "insert", "1", "CD-R", "--maker", "two\nlines"},
           {"qvl-vdrive", "insert", "1", "CD-R", "--maker"},
           {"qvl-vdrive", "autoload", "1", "off", "--maker", "X"},
           {"qvl-vdrive", "frobnicate"}}) {
    EXPECT_NE(run(args).status, 0) << args[1] << " " << args.back();
  }
}

// A disc reports its medium's manufacturer, or the one it was given; the
// autoloader's blanks the one given to it.
TEST_F(VdriveTest, DiscsReportTheirManufacturer) {
  createDrive();
  insert("1", "CD-R");
  EXPECT_TRUE(hasLine(run({"cdrecord-dummy", "dev=0,0,0", "-atip"}).out,
                      "Manufacturer: QVL Virtual Media"));
  ASSERT_EQ(run({"qvl-vdrive", "insert", "1", "CD-RW", "--maker", "Ritek Co."}).status, 0);
  EXPECT_TRUE(
      hasLine(run({"cdrecord-dummy", "dev=0,0,0", "-atip"}).out, "Manufacturer: Ritek Co."));
  ASSERT_EQ(run({"qvl-vdrive", "autoload", "1", "CD-R", "--maker", "CMC Magnetics"}).status, 0);
  ASSERT_EQ(run({"cdrecord-dummy", "dev=0,0,0", "-eject"}).status, 0);
  EXPECT_TRUE(
      hasLine(run({"cdrecord-dummy", "dev=0,0,0", "-atip"}).out, "Manufacturer: CMC Magnetics"));
}

// An autoloader exchanges a written disc when the tray has been opened, but
// not when the tray is closed again at once (as before a verification).
TEST_F(VdriveTest, AutoloaderExchangesEjectedWrittenDiscAndKeepsItsImage) {
  createDrive();
  insert("1", "CD-R");
  ASSERT_EQ(run({"qvl-vdrive", "autoload", "1", "CD-R"}).status, 0);
  std::string image = makeImage(makeTree("tree", {"a.txt"}), "a.iso");
  ASSERT_EQ(run({"cdrecord-dummy", "dev=0,0,0", "-data", image}).status, 0);
  std::string written = discFile("1");

  ASSERT_EQ(run({"cdrecord-dummy", "dev=0,0,0", "-eject"}).status, 0);
  ASSERT_EQ(run({"cdrecord-dummy", "dev=0,0,0", "-load"}).status, 0);
  EXPECT_EQ(discFile("1"), written);

  ASSERT_EQ(run({"cdrecord-dummy", "dev=0,0,0", "-eject"}).status, 0);
  RunResult inquiry = run({"cdrecord-dummy", "dev=0,0,0", "-inq", "-V"});
  EXPECT_FALSE(hasLine(inquiry.err, "Sense Code")) << inquiry.err;
  EXPECT_NE(discFile("1"), written);
  EXPECT_EQ(readFile(written), readFile(image));
  EXPECT_TRUE(hasLine(run({"qvl-vdrive", "status", "1"}).out, "blank"));
}

// After a job the daemon asks whether a disc is still in the drive (the
// autoloader's fresh blank is) and ejects it: the next access finds that
// blank in the closed tray again, and a blank of another medium or an empty
// tray is given a blank of the autoload medium.
TEST_F(VdriveTest, AutoloaderClosesTheTrayOverAnEjectedBlank) {
  createDrive();
  ASSERT_EQ(run({"qvl-vdrive", "autoload", "1", "CD-R"}).status, 0);
  struct Case {
    const char* what;
    std::vector<std::string> before;  // qvl-vdrive arguments; none: the blank of the last case
  } cases[] = {
      {"a blank of the autoload medium", {"insert", "1", "CD-R"}},
      {"the same blank once more", {}},
      {"a blank of another medium", {"insert", "1", "CD-RW"}},
      {"an empty tray", {"remove", "1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.before.empty()) {
      std::vector<std::string> args = c.before;
      args.insert(args.begin(), "qvl-vdrive");
      ASSERT_EQ(run(args).status, 0);
    }
    ASSERT_EQ(run({"cdrecord-dummy", "dev=0,0,0", "-eject"}).status, 0);
    RunResult inquiry = run({"cdrecord-dummy", "dev=0,0,0", "-inq", "-V"});
    EXPECT_FALSE(hasLine(inquiry.err, "Sense Code")) << inquiry.err;
    std::string status = run({"qvl-vdrive", "status", "1"}).out;
    EXPECT_TRUE(hasLine(status, "CD-R #")) << status;
    EXPECT_TRUE(hasLine(status, "blank")) << status;
  }
}

}  // namespace
}  // namespace qvl::sim

namespace qvl::sim {
namespace {

// While one tool writes (slowed by a pace factor, so the write lasts about a
// second), another may inquire, but may not take the disc away.
TEST_F(VdriveTest, InquiryWhileWritingAndNoEjectMidWrite) {
  createDrive();
  insert("1", "CD-R");
  std::string big = path("big.img");
  writeFile(big, std::string(4 << 20, 'w'));
  setenv("QVL_VDRIVE_PACE", "30", 1);
  auto writer = start({"cdrecord-dummy", "dev=0,0,0", "gracetime=0", "speed=1", "-data", big});
  setenv("QVL_VDRIVE_PACE", "0", 1);
  std::string said = writer->readUntil("Track 01:", 5000);
  ASSERT_NE(said.find("Track 01:"), std::string::npos) << said;
  RunResult inquiry = run({"cdrecord-dummy", "dev=0,0,0", "-inq", "-V"});
  EXPECT_EQ(inquiry.status, 0);
  EXPECT_FALSE(hasLine(inquiry.err, "Sense Code")) << inquiry.err;
  RunResult eject = run({"cdrecord-dummy", "dev=0,0,0", "-eject"});
  EXPECT_NE(eject.status, 0);
  EXPECT_TRUE(hasLine(eject.err, "busy")) << eject.err;
  EXPECT_NE(run({"qvl-vdrive", "insert", "1", "CD-R"}).status, 0);
}

// A writer that has ended lets go of the drive, also while nobody has
// collected it yet (the tools of a stopped daemon wait for init): the disc
// may be changed then.
TEST_F(VdriveTest, AnEndedWriterNotYetCollectedLeavesTheDriveFree) {
  createDrive();
  insert("1", "CD-R");
  ASSERT_EQ(run({"qvl-vdrive", "fault", "1", "hang", "50"}).status, 0);
  std::string big = path("big.img");
  writeFile(big, std::string(4 << 20, 'w'));
  auto writer = start({"cdrecord-dummy", "dev=0,0,0", "gracetime=0", "-v", "-data", big});
  std::string said = writer->readUntil("MB written", 5000);
  ASSERT_NE(said.find("MB written"), std::string::npos) << said;
  RunResult whileWriting = run({"qvl-vdrive", "insert", "1", "CD-R"});
  EXPECT_NE(whileWriting.status, 0);
  EXPECT_TRUE(hasLine(whileWriting.err, "busy")) << whileWriting.err;
  ASSERT_TRUE(writer->endUncollected(SIGTERM));
  RunResult afterEnd = run({"qvl-vdrive", "insert", "1", "CD-R"});
  EXPECT_EQ(afterEnd.status, 0) << afterEnd.err;
}

}  // namespace
}  // namespace qvl::sim
