// SPDX-License-Identifier: GPL-2.0-or-later
#include "dvdtools/growisofs_output.h"

#include <memory>

#include "core/test_support.h"
#include "dvdtools/dvd_test_support.h"
#include "dvdtools/dvd_tool_run.h"
#include "process/real_tool_formats.h"
#include "writers/writer_state.h"

namespace {

using GrowisofsOutputTest = DvdEngineTest;

// Feeds lines as growisofs prints them to GrowisofsOutput and checks what each leaves behind:
// hints to the client, figures in the writer's state and its disc, a kept error text or a thrown
// failure. Lines go through take in order, because the meaning of a later line can depend on an
// earlier one. A separate table gives single failure lines to rememberSense, and the last test
// follows the disc's capacity figures through one run.
TEST_F(GrowisofsOutputTest, LinesBecomeHintsWriterFiguresAndFailures) {
  struct Case {
    std::vector<std::string> lines;
    // After a " -C " line the percentages are rescaled from the first one seen: with 40 as the
    // base, 70 gives (70 - 40) x 100 / (100 - 40) = 50.
    std::vector<std::string> hints;  // the lines sent, in order
    // The whole part of the hinted figure, so 12.34 leaves 12. The "extents written" line hints
    // 100 yet leaves this at 0.
    int percent;                     // the writer's percent afterwards
    int state;                       // the writer's state afterwards
    const char* thrown;              // the failure of the last line, or ""
    // Text kept without a throw, less its ":-( " or "FATAL: " prefix. It is separate from thrown:
    // in the pread64 case the first line fills this one and the second line throws.
    const char* errorText;
  } cases[] = {
      {{"   1048576/4194304 ( 25.0%) @3.9x, remaining 0:02"},
       {"HINT percentDone 25.000000"},
       25,
       WriterState::kWriting,
       "",
       ""},
      // A total of nothing is no progress; one below a kilobyte counts in bytes.
      {{"0/0", "100/400"}, {"HINT percentDone 25.000000"}, 25, WriterState::kWriting, "", ""},
      {{" 12.34% done, estimate finish Mon Jan  1 00:00:00 2024"},
       {"HINT percentDone 12.340000"},
       12,
       WriterState::kWriting,
       "",
       ""},
      {{"1234 extents written (2 MB)"}, {"HINT percentDone 100"}, 0, WriterState::kWriting, "", ""},
      {{"2048 kB done"}, {"HINT KByte 4096"}, 0, WriterState::kWriting, "", ""},
      // An appended session counts its mkisofs progress from the first
      // percentage after the " -C " line on.
      {{"Executing 'mkisofs -C 16,51200 -M /dev/sr0 -r . | builtin_dd of=/dev/sr0'", " 40.00% done",
        " 70.00% done"},
       {"HINT percentDone 0.000000", "HINT percentDone 50.000000"},
       50,
       WriterState::kWriting,
       "",
       ""},
      {{"/dev/sr0: flushing cache", "/dev/sr0: writing lead-out"},
       {"HINT fixating"},
       0,
       WriterState::kFixating,
       "",
       ""},
      {{"/dev/sr0: closing session"}, {"HINT fixating"}, 0, WriterState::kFixating, "", ""},
      {{"/dev/sr0: flushing cache"}, {"HINT fixating"}, 0, WriterState::kFixating, "", ""},
      {{"/dev/sr0: updating RMA", "/dev/sr0: closing disc"},
       {"HINT fixating"},
       0,
       WriterState::kFixating,
       "",
       ""},
      {{":-[ WRITE@LBA=10h failed with SK=3h/ASC=0Ch/ACQ=00h]: Input/output error",
        "FATAL: the lost sector"},
       {},
       0,
       WriterState::kWriting,
       "",
       "the lost sector"},
      {{":-( write failed: Input/output error"},
       {},
       0,
       WriterState::kWriting,
       "",
       "write failed: Input/output error"},
      {{":-( unable to open64(\"/dev/sr0\",O_RDONLY): No medium found"},
       {},
       0,
       WriterState::kWriting,
       "unable to open /dev/sr0",
       ""},
      {{":-( /dev/sr0: 1 blocks are free, 2 to be written! aborting..."},
       {},
       0,
       WriterState::kWriting,
       ":-( /dev/sr0: 1 blocks are free, 2 to be written! aborting...",
       ""},
      {{":-( unable to pread64(2) primary volume descriptor: Input/output error",
        "    you most likely want to use -Z option."},
       {},
       0,
       WriterState::kWriting,
       "    you most likely want to use -Z option.",
       "unable to pread64(2) primary volume descriptor: Input/output error"},
      {{"FATAL: /dev/sr0 already carries isofs!"},
       {},
       0,
       WriterState::kWriting,
       "",
       "/dev/sr0 already carries isofs!"},
      // A line of the tool's own is not taken as a format.
      {{"%s%n%s%n 99% strange"}, {}, 0, WriterState::kWriting, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.back());
    // Every case shares this writer, so state and percent are put back before the lines are taken.
    WriterState& writer = writerStates()[0];
    writer.state = WriterState::kWriting;
    writer.percent = 0;
    writer.disc.blocksTotal = kDvdBlocks;
    GrowisofsOutput output(*server, writer, "/dev/sr0");
    // A throw leaves the loop at once, so lines after the throwing one would never be taken; a
    // failure therefore has to come from a case's last line.
    std::string thrown = exceptionMessage([&] {
      for (const std::string& line : c.lines) output.take(line.c_str());
    });
    EXPECT_EQ(thrown, c.thrown);
    EXPECT_EQ(sent(), c.hints);
    EXPECT_EQ(writer.percent, c.percent);
    EXPECT_EQ(writer.state, c.state);
    EXPECT_STREQ(output.errorText().cstr(), c.errorText);
    // The lead-out flag and the fixating state have to change together.
    EXPECT_EQ(output.inLeadOut(), c.state == WriterState::kFixating);
  }
}

// The drive's sense of a failed write is kept for the health records.
TEST_F(GrowisofsOutputTest, AFailedWriteLeavesItsSense) {
  using real_tool::realLine;
  struct Case {
    std::string line;
    // Sense key, ASC and ASCQ in hex without the "h", then the message if there is one:
    // SK=5h/ASC=21h/ACQ=00h gives "5/21/00" with no trailing blank. A line without complete sense
    // codes gives "".
    const char* sense;
  } cases[] = {
      {realLine(real_tool::growisofs::kWriteAtLbaFailed, 0x1f40u, 3u, 0x0Cu, 0u,
                "Input/output error"),
       "3/0C/00 Input/output error"},
      {":-[ WRITE@LBA=10h failed with SK=5h/ASC=21h/ACQ=00h]: ", "5/21/00"},
      {":-( write failed: Input/output error", ""},
      {":-[ WRITE@LBA=zz", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A new disc for each case, so an expected "" cannot be hidden by the sense of the case
    // before.
    DiscInfo disc;
    rememberSense(c.line.c_str(), disc);
    // The String that get returns is owned here and freed at the end of the case.
    std::unique_ptr<String> sense(disc.sense.get());
    EXPECT_STREQ(sense->cstr(), c.sense);
  }
}

TEST_F(GrowisofsOutputTest, CapacityFiguresAndTheTrayNote) {
  WriterState& writer = writerStates()[0];
  DiscInfo& disc = writer.disc;
  disc.blocksTotal = kDvdBlocks;
  disc.blocksCurrent = kDvdBlocks;
  GrowisofsOutput output(*server, writer, "/dev/sr0");
  output.take("Executing 'mkisofs -C 16,102400 -M /dev/sr0 . | builtin_dd'");
  // The second number after -C is where the new session starts: 102400 blocks of 2 KB are the 200
  // MB that the log is searched for below.
  EXPECT_EQ(disc.blocksCurrent, kDvdBlocks - 102400);
  output.take("2097152/4194304 (50.0%)");
  // 2097152 bytes are 1024 blocks of 2048 bytes. They are taken off the whole capacity, not off
  // the reduced blocksCurrent.
  EXPECT_EQ(disc.blocksRemaining, kDvdBlocks - 1024);
  output.take("3000 extents written (5 MB)");
  // The size comes from the extent count, 3000 x 2 KB = 6000 KB, and not from the rounded "5 MB".
  EXPECT_EQ(disc.imageKB, 6000);
  EXPECT_EQ(disc.blocksRemaining, kDvdBlocks - 3000);
  EXPECT_FALSE(disc.trayReloaded);
  output.take("/dev/sr0: reloading tray");
  EXPECT_TRUE(disc.trayReloaded);
  EXPECT_NE(logText().find("200 MB already in use"), std::string::npos);
}

}  // namespace
