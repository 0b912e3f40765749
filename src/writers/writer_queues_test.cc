// SPDX-License-Identifier: GPL-2.0-or-later
#include "writers/writer_queues.h"

#include <gtest/gtest.h>

#include "core/test_support.h"
#include "writers/queue_test_support.h"
#include "writers/writer_health.h"

namespace {

TEST(WriterQueuesTest, KeysGoToTheWritersThatWriteTheMediumAtTheSpeed) {
  struct Case {
    const char* medium;
    int speed;
    int queues;           // how many writers fit
    std::string failure;  // the message when none fits
  } cases[] = {
      {"", 0, 2, ""},  // CD-R at 1x
      {"CD-R", 8, 2, ""},
      {"CD-R", 9, 0, "No 9x CD-R writer available!"},
      {"CD-RW", 4, 2, ""},
      {"DVD+RW", 2, 1, ""},
      {"DVD+RW", 4, 0, "No 4x DVD+RW writer available!"},
      {"DVD-R", 0, 1, ""},
      {"CD", 16, 2, ""},
      {"DVD", 1, 0, "No 1x DVD writer available!"},  // no drive has a DVD speed
      {"cd-r", 1, 0, "No 1x cd-r writer available!"},
      {"BD-R", 1, 0, "No 1x BD-R writer available!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.medium) + " " + std::to_string(c.speed));
    WriterQueues q({virtualWriter(1, false, "/s"), virtualWriter(2, true, "/s")});
    EXPECT_EQ(q.countFitting(c.medium, c.speed), c.queues);
    int added = -1;
    EXPECT_EQ(exceptionMessage([&] { added = q.enqueue(7, c.medium, c.speed); }), c.failure);
    EXPECT_EQ(added, c.failure.empty() ? c.queues : -1);
    EXPECT_EQ(q.getRank(7), c.queues > 0 ? 0 : Queue::kAbsent);
  }
}

TEST(WriterQueuesTest, AssignmentTakesTheFirstHeadedQueueAndLeavesTheOthers) {
  WriterQueues q({virtualWriter(1, false, "/s"), virtualWriter(2, true, "/s")});
  q.enqueue(1, "DVD-R", 1);  // only the DVD writer
  q.enqueue(2, "CD-R", 1);   // both
  q.enqueue(3, "CD-R", 1);
  EXPECT_EQ(q.getRank(2), 0);  // heads the CD writer's queue
  EXPECT_EQ(q.getRank(3), 1);
  EXPECT_EQ(q.assignWriter(3), -1);
  EXPECT_EQ(q.assignWriter(2), 0);
  // Key 2 left the DVD writer's queue: key 3 moves up there.
  EXPECT_EQ(q.getRank(3), 1);
  q.remove(1);
  EXPECT_EQ(q.getRank(3), 0);
  EXPECT_EQ(q.assignWriter(3), 1);
  q.remove(2);
  q.remove(3);
  EXPECT_EQ(q.getRank(2), Queue::kAbsent);
  EXPECT_EQ(q.getRank(3), Queue::kAbsent);
}

TEST(WriterQueuesTest, TheKeyBeyondTheCapacityIsRefusedEverywhereAndTheQueuesStayUsable) {
  // The DVD writer's queue fills up first; the CD writer's has room.
  WriterQueues q({virtualWriter(1, false, "/s"), virtualWriter(2, true, "/s")});
  for (int key = 0; key < Queue::kCapacity; key++) q.enqueue(key, "DVD-R", 1);
  EXPECT_EQ(exceptionMessage([&] { q.enqueue(5000, "CD-R", 1); }),
            "too many users at the same time");
  EXPECT_EQ(q.getRank(5000), Queue::kAbsent);  // not left behind in the CD queue
  q.remove(0);
  EXPECT_EQ(q.enqueue(5000, "CD-R", 1), 2);
  EXPECT_EQ(q.getRank(5000), 0);
  EXPECT_EQ(q.assignWriter(5000), 0);
}

// A quarantined writer still takes keys but is given to none: a key that
// fits another writer gets that one, a key that fits only the quarantined
// writer waits (one more ahead of it) until the writer is returned.
TEST(WriterQueuesTest, AQuarantinedWriterIsGivenToNoKeyUntilItIsReturned) {
  WriterQueues q({virtualWriter(1, false, "/s"), virtualWriter(2, true, "/s")});
  std::string dvdWriter = virtualWriter(2, true, "/s").device.cstr();
  WriterHealth::Outcome failure;
  failure.message = "A write error occured.";
  ASSERT_TRUE(WriterHealth::get().note(dvdWriter, "QVL VDVD-RW 1.00", failure, 1));
  EXPECT_EQ(q.countFitting("CD-R", 1), 1);
  EXPECT_EQ(q.countFitting("DVD-R", 1), 0);
  EXPECT_EQ(q.enqueue(1, "CD-R", 1), 2);
  EXPECT_EQ(q.enqueue(2, "DVD-R", 1), 1);
  EXPECT_FALSE(q.waitsOnlyForQuarantined(1));
  EXPECT_TRUE(q.waitsOnlyForQuarantined(2));
  EXPECT_FALSE(q.waitsOnlyForQuarantined(3));  // waits nowhere
  EXPECT_EQ(q.getRank(1), 0);
  EXPECT_EQ(q.assignWriter(1), 0);
  EXPECT_EQ(q.getRank(2), 1);
  EXPECT_EQ(q.assignWriter(2), -1);
  ASSERT_TRUE(WriterHealth::get().release(dvdWriter));
  EXPECT_FALSE(q.waitsOnlyForQuarantined(2));
  EXPECT_EQ(q.getRank(2), 0);
  EXPECT_EQ(q.assignWriter(2), 1);
  EXPECT_EQ(q.countFitting("DVD-R", 1), 1);
}

TEST(WriterQueuesTest, RebuildFollowsTheWriterListAndLogsIt) {
  ScratchDir dir;
  useScratchConfig(dir);
  useWriters({virtualWriter(1, false, dir.path()), virtualWriter(2, true, dir.path())});
  EXPECT_EQ(WriterQueues::get()->numOfQueues(), 2);
  useWriters({});
  EXPECT_EQ(WriterQueues::get()->numOfQueues(), 0);
  std::string log = readFile(dir.file("log"));
  EXPECT_NE(log.find(" L2 numOfQueues = 2"), std::string::npos) << log;
  EXPECT_NE(log.find(" L2 CD-writer used: \"QVL VCD-RW 1.00\""), std::string::npos);
  EXPECT_NE(log.find(" L2 numOfQueues = 0"), std::string::npos);
}

}  // namespace
