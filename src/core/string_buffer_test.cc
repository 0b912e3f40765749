// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/string_buffer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/exception.h"
#include "core/test_log_sink.h"

namespace {

// Checks the growable buffer directly through its public methods: growth arithmetic, editing,
// bounds errors, adoption and leak reports. A thrown exception is a heap object, so the handler
// that catches it deletes it. The leak test depends on process-wide counters that other code may
// have moved, so it works from the state it finds rather than from fixed counts.
TEST(StringBufferTest, GrowsByIncrementOnly) {
  StringBuffer b("abc");
  EXPECT_EQ(b.capacity(), 3);  // a buffer from a C text starts exactly full
  b.append("d", 1);
  EXPECT_EQ(b.capacity(), 19);
  b.ensureCapacity(40);
  EXPECT_EQ(b.capacity(), 19 + 2 * 16);  // 15 free, 25 short: two steps
  StringBuffer big(0, 1000);
  big.ensureCapacity(1);
  EXPECT_EQ(big.capacity(), 1000);
}

TEST(StringBufferTest, InsertAndRemove) {
  StringBuffer b("ad");
  // The text goes through "abcd" and "-7abcd"; since C++17 b.length() is evaluated after those two
  // calls, so the 0 lands at index 6.
  b.insert(1, "bc")->insert(0, -7)->insert(b.length(), 0);
  EXPECT_STREQ(b.cstr(), "-7abcd0");
  // Offset 1 and count 2 pick "yz" out of "xyz".
  b.insert(2, "xyz", 1, 2);
  EXPECT_STREQ(b.cstr(), "-7yzabcd0");
  b.remove(0, 2);
  EXPECT_STREQ(b.cstr(), "yzabcd0");
  b.remove(4, 100);  // an end beyond the length cuts at start
  EXPECT_STREQ(b.cstr(), "yzab");
}

TEST(StringBufferTest, SetCharAtChecksBounds) {
  StringBuffer b("abc");
  b.setCharAt(1, 'X');
  EXPECT_STREQ(b.cstr(), "aXc");
  try {
    b.setCharAt(3, 'x');
    FAIL();
  } catch (Exception* e) {
    EXPECT_STREQ(e->getMessage(), "StringBuffer::setCharAt: index = 3, len = 3");
    delete e;
  }
}

TEST(StringBufferTest, TakeAdoptsTheOther) {
  StringBuffer b("short");
  b.take(new StringBuffer("longer text"));
  EXPECT_STREQ(b.cstr(), "longer text");
  StringBuffer adopted(new StringBuffer("x"));
  EXPECT_STREQ(adopted.cstr(), "x");
}

TEST(StringBufferTest, ReportsEachNewHundredOfLiveBuffersOnce) {
  TestLogSink log;
  std::vector<std::unique_ptr<StringBuffer>> live;
  // Grow until the next report; the count at that moment is a hundred's
  // threshold plus one.
  size_t before = log.lines().size();
  // The limit of 1000 ends the loop should no report ever come.
  while (log.lines().size() == before && live.size() < 1000) {
    live.emplace_back(new StringBuffer(0, 1));
  }
  ASSERT_EQ(log.lines().size(), before + 1);
  int first = StringBuffer::existing();
  EXPECT_EQ(first % 100, 1);
  EXPECT_EQ(log.lines().back().rfind("5 StringBuffer: no = ", 0), 0u);
  EXPECT_NE(log.lines().back().find(" existing = " + std::to_string(first)), std::string::npos);
  while (StringBuffer::existing() < first + 99) live.emplace_back(new StringBuffer(0, 1));
  // The count now equals the raised threshold, for example 200 after a first report at 101, and a
  // report needs one more.
  EXPECT_EQ(log.lines().size(), before + 1);
  live.emplace_back(new StringBuffer(0, 1));
  ASSERT_EQ(log.lines().size(), before + 2);
  EXPECT_NE(log.lines().back().find(" existing = " + std::to_string(first + 100)),
            std::string::npos);
}

}  // namespace
