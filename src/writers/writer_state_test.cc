// SPDX-License-Identifier: GPL-2.0-or-later
#include "writers/writer_state.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/test_support.h"

namespace {

// Checks the lookup by thread, the disc's reset values, the state words and concurrent access, all
// on the real process-wide table. The tests claim entries by writing owner and state directly,
// without going through the queues. TearDown therefore resets every entry: one left owned by the
// main thread would be found by findWriter in a later test of the same process.
class WriterStateTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (int i = 0; i < kMaxWriters; i++) writerStates()[i].reset();
  }
};

TEST_F(WriterStateTest, AThreadWithoutAWriterHasNone) {
  EXPECT_EQ(exceptionMessage([] { findWriter(); }), "Internal error: Has no writer");
  // A free entry that names this thread is not its writer either.
  writerStates()[3].owner = std::this_thread::get_id();
  EXPECT_EQ(exceptionMessage([] { findWriter(); }), "Internal error: Has no writer");
}

TEST_F(WriterStateTest, FindsTheEntryOwnedByTheCallingThread) {
  std::thread other([] {
    writerStates()[1].owner = std::this_thread::get_id();
    writerStates()[1].state = WriterState::kReserved;
  });
  // Entry 1 is now taken by another thread and comes before entry 4, so a search that looked at
  // the state alone would return 1.
  other.join();
  writerStates()[4].owner = std::this_thread::get_id();
  writerStates()[4].state = WriterState::kWriting;
  EXPECT_EQ(findWriter(), 4);
}

TEST_F(WriterStateTest, ResetDiscInfoRestoresTheResetValues) {
  DiscInfo& disc = writerStates()[0].disc;
  // The values set here differ from the reset ones, so a field that reset() missed would show.
  disc.sectorSize = 2352;
  disc.manufacturerIndex = 5;
  disc.lastSessionStart = 11702;
  disc.nextWritable = 20000;
  disc.mediumType.set("DVD+RW");
  disc.mediumId.set("Key: a, b");
  resetDiscInfo(0);
  EXPECT_EQ(disc.status, -1);
  EXPECT_EQ(disc.sectorSize, 2048);
  EXPECT_EQ(disc.manufacturerIndex, -2);
  EXPECT_EQ(disc.lastSessionStart, -1);
  EXPECT_EQ(disc.nextWritable, -1);
  EXPECT_EQ(disc.speed, 1);
  EXPECT_TRUE(disc.mediumType.equals("CD-R"));
  String* id = disc.mediumId.get();
  EXPECT_EQ(id->length(), 0);
  delete id;
}

TEST_F(WriterStateTest, StateWords) {
  EXPECT_STREQ(writerStateWord(0), "free");
  EXPECT_STREQ(writerStateWord(3), "creating image");
  EXPECT_STREQ(writerStateWord(7), "reading");
  EXPECT_STREQ(writerStateWord(8), "unknown");
}

// The owner writes while readers copy texts and figures: ThreadSanitizer
// judges that nothing races.
TEST_F(WriterStateTest, ReadersSeeWholeValuesWhileTheOwnerWrites) {
  WriterState& writer = writerStates()[2];
  std::thread owner([&] {
    for (int i = 0; i < 2000; i++) {
      // Runs from 0 to 100, the bound the reader checks.
      writer.percent = i % 101;
      writer.disc.mediumType.set(i % 2 == 0 ? "CD-RW" : "DVD+RW");
      writer.disc.blocksRemaining = i;
    }
  });
  std::thread reader([&] {
    for (int i = 0; i < 2000; i++) {
      String* type = writer.disc.mediumType.get();
      // "CD-R" is the reset value: neither thread waits for the other, so the reader may look
      // before the first set.
      EXPECT_TRUE(type->equals("CD-R") || type->equals("CD-RW") || type->equals("DVD+RW"));
      delete type;
      EXPECT_LE(writer.percent.load(), 100);
    }
  });
  // Both threads must end before TearDown resets the entry they use, and destroying a joinable
  // std::thread would terminate the program.
  owner.join();
  reader.join();
}

}  // namespace
