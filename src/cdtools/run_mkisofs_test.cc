// SPDX-License-Identifier: GPL-2.0-or-later
// The image step of a CD writing with the real tool: the image file and
// its progress, the size alone on the fly, the tool's failures and a second
// session that imports the first from a virtual CD-R.
#include "cdtools/run_mkisofs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/test_support.h"
#include "image/image_test_support.h"

namespace {

using Args = std::vector<std::string>;

// run_mkisofs with the real tool; the client's lines are read in a thread.
class RunMkisofsTest : public ImageTest {
 protected:
  void SetUp() override {
    ImageTest::SetUp();
    holdWriter("CD-R");
    server_->setShowMkisofs(true);
    // Enough data for progress lines.
    for (int i = 0; i < 6; i++)
      putFile(track() + "/d/f" + std::to_string(i), std::string(1 << 20, char('a' + i)));
  }
  // Runs run_mkisofs; returns what the client received and the message of
  // a failure ("" for none).
  std::string run(Download* received, int silenceSeconds = kMkisofsSilenceSeconds) {
    DownloadClient client(clientFd_);
    std::string message =
        exceptionMessage([&] { run_mkisofs(*server_, session_.c_str(), silenceSeconds); });
    server_->owesReply();
    server_->sendOK("end");
    *received = client.result();
    return message;
  }
  WriterState& writer() { return writerStates()[0]; }
};

TEST_F(RunMkisofsTest, BuildsTheImageFileAndReportsProgress) {
  setDirect("imageOnTheFly=off\n");
  fixAccessTimes(track());
  Download received;
  EXPECT_EQ(run(&received), "");
  EXPECT_EQ(writer().state.load(), WriterState::kCreatingImage);
  Args args = lastArgs();
  ASSERT_EQ(*(std::find(args.begin(), args.end(), "-o") + 1), dir_.file("cdimage0.iso"));
  std::string image = readFile(dir_.file("cdimage0.iso"));
  args.erase(std::find(args.begin(), args.end(), "-o"),
             std::find(args.begin(), args.end(), "-o") + 2);
  EXPECT_TRUE(withoutVolumeDates(image) == withoutVolumeDates(genisoimage(args, track())));
  // The last line tells the extents written: the kilobytes of the image.
  EXPECT_EQ(writer().disc.imageKB.load(), static_cast<int>(image.size() / 1024));
  EXPECT_TRUE(received.hasLine("HINT KByte " + std::to_string(image.size() / 1024)));
  int percentLines = 0;
  int mkisofsLines = 0;
  for (const std::string& line : received.lines) {
    percentLines += line.rfind("HINT percentDone ", 0) == 0;
    mkisofsLines += line.rfind("MKISOFS ", 0) == 0;
  }
  EXPECT_GT(percentLines, 0);
  EXPECT_GT(mkisofsLines, percentLines);
  EXPECT_GT(writer().percent.load(), 0);
}

TEST_F(RunMkisofsTest, OnTheFlyOnlyLearnsTheSize) {
  Download received;
  EXPECT_EQ(run(&received), "");
  Args args = lastArgs();
  EXPECT_EQ(args.front(), "-print-size");
  EXPECT_FALSE(std::filesystem::exists(dir_.file("cdimage0.iso")));
  std::string size = genisoimage(args, track());
  EXPECT_EQ(writer().disc.imageSectors.load(), atoi(size.c_str()));
  EXPECT_GT(writer().disc.imageSectors.load(), 3 * 1024);
}

TEST_F(RunMkisofsTest, FailuresOfTheTool) {
  setDirect("imageOnTheFly=off\n");
  server_->getOptions().bootImage.assign("no/such/boot.img");
  Download received;
  EXPECT_EQ(run(&received), "can't make CD-image");
  server_->getOptions().bootImage.assign("");
  setDirect("imageOnTheFly=on\n");
  // A progress line starting with a blank, and a tool that then falls
  // silent.
  useTool("echo ' 12.34% done' >&2\nexec sleep 30");
  FastPoller fast;
  EXPECT_EQ(run(&received), "timeout");
  EXPECT_TRUE(received.hasLine("HINT percentDone 12.340000"));
  EXPECT_TRUE(received.hasLine("MKISOFS  12.34% done"));
  EXPECT_EQ(writer().percent.load(), 12);
  EXPECT_EQ(fast.longestMs(), kMkisofsSilenceSeconds * 1000);
  writer().state = WriterState::kFree;
  EXPECT_EQ(run(&received), "Internal error: Has no writer");
}

// A second session on a virtual CD-R with a first session: the tool of a
// simulation installation imports the first session's files from the disc
// that -M names.
TEST_F(RunMkisofsTest, SecondSessionImportsTheFirst) {
  const std::string bin = QVL_BIN_DIR;
  setenv("QVL_VDRIVES", dir_.file("vdrives").c_str(), 1);
  setenv("QVL_VDRIVE_PACE", "0", 1);
  std::filesystem::create_directories(dir_.file("vdrives"));
  putFile(dir_.file("first/old.txt"), "old");
  writeFile(dir_.file("first.iso"), genisoimage({"-R", "-J", "."}, dir_.file("first")));
  ASSERT_EQ(system((bin + "/qvl-vdrive create --cd >/dev/null").c_str()), 0);
  ASSERT_EQ(system((bin + "/qvl-vdrive insert 1 CD-R --from " + dir_.file("first.iso") + " --multi")
                       .c_str()),
            0);
  // A disc with data whose figures are not known yet: they are read
  // first.
  writer().disc.status = 0;
  setItems({{"simulation", "on"}, {"cdrecordSimulationPath", (bin + "/cdrecord-dummy").c_str()}});
  useRecordedTool(bin + "/qvl-mkisofs");
  setDirect("imageOnTheFly=off\n");
  std::filesystem::remove_all(track() + "/d");
  putFile(track() + "/new.txt", "new");
  Download received;
  EXPECT_EQ(run(&received), "");
  int next = writer().disc.nextWritable.load();
  ASSERT_GT(next, 0);
  EXPECT_TRUE(received.hasLine("HINT msinfo 0 " + std::to_string(next)));
  Args args = lastArgs();
  EXPECT_EQ(*(std::find(args.begin(), args.end(), "-C") + 1), "0," + std::to_string(next));
  // The disc as it will be: the first session, then the new one at its
  // place.
  std::string discImage = readFile(dir_.file("first.iso"));
  discImage.resize(static_cast<size_t>(next) * kSector, '\0');
  writeFile(dir_.file("disc.iso"), discImage + readFile(dir_.file("cdimage0.iso")));
  Process listing("isoinfo");
  listing.addArg("-i");
  listing.addArg("%s", dir_.file("disc.iso").c_str());
  listing.addArg("-T");
  listing.addArg("%d", next);
  listing.addArg("-R");
  listing.addArg("-f");
  listing.start(nullptr, false);
  std::set<std::string> files;
  while (const char* line = listing.readLine(10)) files.insert(line);
  EXPECT_EQ(listing.getResult(), 0);
  EXPECT_EQ(files, (std::set<std::string>{"/new.txt", "/old.txt"}));
}

}  // namespace
