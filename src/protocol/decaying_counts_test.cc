// SPDX-License-Identifier: GPL-2.0-or-later
#include "protocol/decaying_counts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/env.h"

namespace {

// A monotonic clock that stands still until the test moves it.
class StillClock : public Env {
 public:
  StillClock() : previous_(Env::set(this)) {}
  ~StillClock() override { Env::set(previous_); }
  int64_t monotonicMillis() override { return nowMs; }

  int64_t nowMs = 1000000;

 private:
  Env* previous_;
};

TEST(DecayingCountsTest, CountsGrowUpToTheCapAndFallWithQuiet) {
  StillClock clock;
  DecayingCounts counts(60000, 5);
  for (int i = 1; i <= 7; i++) EXPECT_EQ(counts.add("a"), i < 5 ? i : 5) << i;
  EXPECT_EQ(counts.count("b"), 0);
  clock.nowMs += 59999;
  EXPECT_EQ(counts.count("a"), 5);
  clock.nowMs += 1;
  EXPECT_EQ(counts.count("a"), 4);
  clock.nowMs += 2 * 60000;
  EXPECT_EQ(counts.add("a"), 3);  // two more forgotten, then this one
  clock.nowMs += 10 * 60000;
  EXPECT_EQ(counts.count("a"), 0);
  EXPECT_EQ(counts.add("a"), 1);
}

TEST(DecayingCountsTest, AddBelowStopsAtTheLimitUntilOneIsForgotten) {
  StillClock clock;
  DecayingCounts counts(1000, 3);
  EXPECT_TRUE(counts.addBelow("p", 2));
  EXPECT_TRUE(counts.addBelow("p", 2));
  EXPECT_FALSE(counts.addBelow("p", 2));
  EXPECT_EQ(counts.count("p"), 2);
  EXPECT_TRUE(counts.addBelow("q", 2));
  clock.nowMs += 1000;
  EXPECT_TRUE(counts.addBelow("p", 2));
  EXPECT_FALSE(counts.addBelow("p", 2));
}

// The table never holds more than kMaxKeys keys: forgotten keys go first,
// then the key whose last event lies furthest back.
TEST(DecayingCountsTest, TheTableIsBounded) {
  StillClock clock;
  DecayingCounts counts(60000, 10);
  counts.add("oldest");
  clock.nowMs += 1;
  for (size_t i = 1; i < DecayingCounts::kMaxKeys; i++) counts.add("k" + std::to_string(i));
  clock.nowMs += 1;
  counts.add("new");
  EXPECT_EQ(counts.count("oldest"), 0);
  EXPECT_EQ(counts.count("k1"), 1);
  EXPECT_EQ(counts.count("new"), 1);
  clock.nowMs += 60000;  // all forgotten: they make room at once
  counts.add("newer");
  EXPECT_EQ(counts.count("newer"), 1);
  EXPECT_EQ(counts.count("new"), 0);
}

// Connections count at once: parallel callers never pass the limit
// together, and every add is counted.
TEST(DecayingCountsTest, ParallelCallersShareOneCount) {
  DecayingCounts counts(3600000, 1000);
  std::atomic<int> passed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; i++) {
        if (counts.addBelow("peer", 3)) passed++;
        counts.add("account");
        counts.add("k" + std::to_string(t));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(passed.load(), 3);
  EXPECT_EQ(counts.count("account"), 400);
  EXPECT_EQ(counts.count("k7"), 50);
}

}  // namespace
