// SPDX-License-Identifier: GPL-2.0-or-later
// A burnSession job on the virtual DVD writer, from the queues to the
// eject: the empty DVD+RW is formatted, written as a new disc, verified,
// recorded and ejected, and its files read back from the disc.
#include <gtest/gtest.h>

#include "cdtools/burn_test_support.h"
#include "config/writer_detection.h"
#include "engine/burn_session.h"

namespace {

class DvdBurnTest : public BurnTest {
 protected:
  // One virtual DVD writer, found by writer detection, with its queue.
  void createDvdWriter() {
    ASSERT_EQ(vdrive("create --dvd"), 0);
    Config& config = *Config::get();
    detectWriters(config);
    inquireWriter(config, 0);
    ASSERT_EQ(config.getWriters().writerCount(), 1);
    WriterQueues::rebuild();
    for (int i = 0; i < kMaxWriters; i++) writerStates()[i].reset();
  }
};

TEST_F(DvdBurnTest, ADataSessionOnAnEmptyDvdPlusRwReadsBackFromTheDisc) {
  createDvdWriter();
  ASSERT_EQ(vdrive("insert 1 DVD+RW"), 0);
  const std::string big = std::string(300000, 'd') + "end";
  SessionTracks s = dataSession("dvd", {{"a.txt", "alpha\n"}, {"dir/big.bin", big}});
  // A file linked from the export directory reaches growisofs's image tool
  // through the descriptor it is handed.
  setItems({{"exportDir", dir_.file("export").c_str()}});
  mkdir(dir_.file("export").c_str(), 0755);
  writeFile(dir_.file("export/linked.txt"), "linked\n");
  std::filesystem::create_symlink(dir_.file("export/linked.txt"), s.path + "/track001/linked.txt");
  JobConnection job([&s](Server& c) { burnSessionJob(c, s); },
                    [](Server& c) {
                      c.getOptions().medium.assign("DVD+RW");
                      c.getOptions().verify = 1;
                    });
  std::vector<std::string> lines = job.client().readReply();
  job.join();
  ASSERT_EQ(lines.back(), "OK cdrecord success");
  for (const char* hint : {"HINT writer reserved", "HINT CD detected", "HINT dvd-format started",
                           "HINT growisofs started", "HINT fixating", "HINT verifying"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), hint), lines.end()) << hint;
  }
  std::vector<std::string> discs = discFiles(1);
  ASSERT_EQ(discs.size(), 1u);
  EXPECT_EQ(readBack(discs[0], "a.txt"), "alpha\n");
  EXPECT_EQ(readBack(discs[0], "dir/big.bin"), big);
  EXPECT_EQ(readBack(discs[0], "linked.txt"), "linked\n");
  EXPECT_NE(readFile(dir_.file("sessions")).find(" SD OK\n"), std::string::npos);
  EXPECT_EQ(writerStates()[0].state.load(), WriterState::kFree);
  EXPECT_EQ(children(), 0);
}

}  // namespace
