// SPDX-License-Identifier: GPL-2.0-or-later
// The cdrdao output parser on lines of a copy run and on bad input.
#include "cdtools/cdrdao.h"

#include <gtest/gtest.h>

#include "writers/engine_test_support.h"

namespace {

// Feeds fixed lines straight to parseLine, so no tool has to run, and compares the resulting state
// with tables. Progress rows share one parser, because a rejected line must leave the earlier
// figures standing. Track rows each get a new parser and a reset disc.
class CdrdaoTest : public EngineTest {};

TEST_F(CdrdaoTest, ProgressLinesAndTheFirstTrack) {
  struct Case {
    const char* line;
    int kind;
    int written;
    int total;
    int buffer;
    // Integer division drops the fraction: 201 * 100 / 650 gives 30, and 3 of 650 gives 0.
    int percent;
  } cases[] = {
      {"Wrote 200 of 650 MB (Buffer 98%).", 1, 200, 650, 98, 30},
      {"Wrote 650 of 650 MB (Buffer 100%).\r", 1, 650, 650, 100, 100},
      {"Wrote 201 of 650 MB (Buffers  97%  88%).\r", 1, 201, 650, 97, 30},
      {"Wrote 3 of 650 MB", 1, 3, 650, 100, 0},  // no buffer figure: full
      {"Wrote 0 of 0 MB (Buffer 99%).", 1, 0, 0, 99, 100},
      // Not progress: the figures of the last one stay.
      {"Wrote 11702 blocks. Buffer fill min 98%/max 100%.", 0, 0, 0, 99, 100},
      {"Wrote -5 of 650 MB (Buffer 98%).", 0, 0, 0, 99, 100},
      {"Wrote 5 of 650 MB (Buffer 250%).", 0, 0, 0, 99, 100},
      {"Wrote 99999999999 of 650 MB", 0, 0, 0, 99, 100},
      {"Writing track 01 (mode MODE1/MODE1 )...", 0, 0, 0, 99, 100},
  };
  // Row order matters: the rejected lines expect the 0, 0 and 99 left by the "Wrote 0 of 0" row.
  Cdrdao c(&disc());
  for (const Case& t : cases) {
    SCOPED_TRACE(t.line);
    c.parseLine(t.line);
    EXPECT_EQ(c.lineKind(), t.kind);
    EXPECT_EQ(c.writtenMB(), t.written);
    EXPECT_EQ(c.totalMB(), t.total);
    EXPECT_EQ(c.bufferPercent(), t.buffer);
    EXPECT_EQ(c.percent(), t.percent);
  }

  struct Track {
    const char* line;
    bool data;
  } tracks[] = {
      {" 1      DATA     4      00:00:00(     0)     10:00:00( 45000)", true},
      {" 1      AUDIO    0      00:00:00(     0)     03:00:00( 13500)", false},
      {" 2      DATA     4      10:00:00( 45000)     00:10:00(   750)", false},
      {"Leadout DATA     4      10:00:00( 45000)", false},
  };
  for (const Track& t : tracks) {
    SCOPED_TRACE(t.line);
    // The parser sets firstTrackData but never clears it, so the first row's true would otherwise
    // reach the AUDIO row.
    disc().reset();
    Cdrdao fresh(&disc());
    fresh.parseLine(t.line);
    EXPECT_EQ(disc().firstTrackData.load(), t.data);
    EXPECT_EQ(fresh.lineKind(), 0);
  }
  Cdrdao withoutDisc(nullptr);
  // This row would set the flag, so it exercises firstTrack's null check.
  withoutDisc.parseLine(tracks[0].line);
}

}  // namespace
