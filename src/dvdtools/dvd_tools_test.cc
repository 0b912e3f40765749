// SPDX-License-Identifier: GPL-2.0-or-later
// The media information and the formatting on the virtual DVD writer, and
// the command lines of growisofs.
#include <memory>

#include "core/test_support.h"
#include "dvdtools/dvd_format.h"
#include "dvdtools/dvd_media_info.h"
#include "dvdtools/dvd_test_support.h"
#include "dvdtools/dvd_tool_run.h"
#include "dvdtools/growisofs_commands.h"
#include "process/process.h"
#include "process/real_tool_formats.h"
#include "writers/writer_state.h"

namespace {

using DvdToolsTest = DvdEngineTest;

// Each row starts from a fresh DiscInfo, so "CD-R" and -1 in a row mean that the line changed
// nothing. The double layer row stays "CD-R" because its text holds neither "1Bh, DVD+R" nor
// "DVD-R". The CD-RW row stays because cdMedia is false by default.
TEST_F(DvdToolsTest, MediaInfoLinesSetTheMediumTypeAndTheStatus) {
  struct Case {
    const char* line;
    const char* type;  // the medium type afterwards (it was "CD-R")
    int status;        // afterwards (it was -1)
  } cases[] = {
      {" Mounted Media:         1Ah, DVD+RW", "DVD+RW", -1},
      {" Mounted Media:         1Bh, DVD+R", "DVD+R", -1},
      {" Mounted Media:         2Bh, DVD+R Double Layer", "CD-R", -1},
      {" Mounted Media:         13h, DVD-RW Restricted Overwrite", "DVD-RW", -1},
      {" Mounted Media:         11h, DVD-R Sequential", "DVD-R", -1},
      {" Mounted Media:         0Ah, CD-RW", "CD-R", -1},
      {" Mounted Media:         41h, BD-R SRM", "BD-R", -1},
      {" Mounted Media:         41h, BD-R SRM+POW", "BD-R", -1},
      {" Mounted Media:         43h, BD-RE", "BD-RE", -1},
      // Random recording: not a BD-R that takes sessions.
      {" Mounted Media:         42h, BD-R RRM", "BD-R RRM", -1},
      {" Disc status:           blank", "CD-R", 1},
      {" Disc status:           appendable", "CD-R", 0},
      {" Disc status:           complete", "CD-R", 0},
      {"READ DISC INFORMATION:", "CD-R", -1},
  };
  // The trace puts the tool line into a failure's message, as the rows share the same two checks.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    DiscInfo info;
    applyMediaInfoLine(c.line, info);
    EXPECT_TRUE(info.mediumType.equals(c.type));
    EXPECT_EQ(info.status, c.status);
  }
  // With the CD media of a simulation installation.
  struct CdCase {
    const char* line;
    const char* type;
  } cdCases[] = {
      {" Mounted Media:         0Ah, CD-RW", "CD-RW"},
      {" Mounted Media:         09h, CD-R", "CD-R"},
      {" Mounted Media:         1Ah, DVD+RW", "DVD+RW"},
      {" Mounted Media:         08h, CD-ROM", "DVD-R"},  // unknown: the type stays
  };
  for (const CdCase& c : cdCases) {
    SCOPED_TRACE(c.line);
    DiscInfo info;
    // The type starts as "DVD-R" and not at the default, so that the "CD-R" row proves the type
    // was set and the CD-ROM row proves it was left alone.
    info.mediumType.set("DVD-R");
    applyMediaInfoLine(c.line, info, true);
    EXPECT_TRUE(info.mediumType.equals(c.type));
  }
}

// The media ID line names the disc's maker, as it stands, with control
// characters made blanks and a long text cut.
TEST_F(DvdToolsTest, MediaInfoNamesTheMaker) {
  using real_tool::realLine;
  namespace m = real_tool::mediainfo;
  // A null maker marks the row with 100 characters, whose expected text is built from the length
  // limit. The last row shows that a line of another kind leaves the maker empty.
  struct Case {
    std::string line;
    const char* maker;
  } cases[] = {
      {realLine(m::kMediaId, "MCC/004"), "MCC/004"},
      {realLine(m::kMediaId, "CMC MAG. AM3"), "CMC MAG. AM3"},
      {realLine(m::kMediaId, "VERBAT/IMe  "), "VERBAT/IMe"},
      {realLine(m::kMediaId, "A\x1b[2JB"), "A [2JB"},
      {realLine(m::kMediaId, std::string(100, 'x').c_str()), nullptr},
      {" Mounted Media:         1Ah, DVD+RW", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    DiscInfo info;
    applyMediaInfoLine(c.line.c_str(), info);
    std::unique_ptr<String> maker(info.maker.get());
    if (c.maker == nullptr) {
      // The expected length comes from kMaxMakerLength, so the check follows the constant when the
      // limit changes.
      EXPECT_EQ(std::string(maker->cstr()), std::string(kMaxMakerLength, 'x'));
    } else {
      EXPECT_STREQ(maker->cstr(), c.maker);
    }
  }
}

// The capacity of a Blu-ray disc is its first format capacity; a DVD keeps
// the fixed figure.
TEST_F(DvdToolsTest, MediaInfoGivesTheCapacityOfABluRayDisc) {
  // The medium line must come first, since a capacity is taken only once the type starts with
  // "BD-". The "00h(3000):" line lacks the word "formatted:", so its smaller figure does not
  // replace 24438784. For the DVD both lines are passed over and blocksTotal stays 0.
  for (const char* medium : {"41h, BD-R SRM", "1Ah, DVD+RW"}) {
    SCOPED_TRACE(medium);
    DiscInfo info;
    applyMediaInfoLine((std::string(" Mounted Media:         ") + medium).c_str(), info);
    applyMediaInfoLine(" unformatted:           24438784*2048=50050629632", info);
    applyMediaInfoLine(" 00h(3000):             23652352*2048=48440016896", info);
    // The first character tells the two media apart: "41h" begins with '4', "1Ah" does not.
    EXPECT_EQ(info.blocksTotal, medium[0] == '4' ? 24438784 : 0);
  }
}

// Here the whole path runs: the virtual drive, the tool started as a process, and its lines
// applied to writer 0.
TEST_F(DvdToolsTest, MediaInfoAsksTheDrive) {
  struct Case {
    const char* insert;  // qvl-vdrive insert arguments, "" for no disc
    const char* type;
    int status;
  } cases[] = {
      {"DVD+RW", "DVD+RW", 1},
      {"DVD-R", "DVD-R", 1},
      // The stand-in names CD media too, and simulation takes them.
      {"CD-RW", "CD-RW", 1},
      {"CD-R", "CD-R", 1},
      {"", "CD-R", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.insert);
    // Without this reset the empty drive in the last row would still show the type and status of
    // the CD-R before it.
    disc().reset();
    ASSERT_EQ(vdrive(*c.insert != '\0' ? std::string("insert 1 ") + c.insert : "remove 1"), 0);
    // An empty message means nothing was thrown, which holds for the empty drive too.
    EXPECT_EQ(exceptionMessage([&] { readDVDMediumType(*server); }), "");
    EXPECT_TRUE(disc().mediumType.equals(c.type));
    EXPECT_EQ(disc().status, c.status);
  }
  EXPECT_NE(logText().find("ServerPro::run_DVDplusRW_mediainfo"), std::string::npos);
  // A failed run is visible only here, as a non-zero result goes to the log and not to the caller.
  EXPECT_NE(logText().find("result of dvd+rw-mediainfo = 123"), std::string::npos);
}

// The steps build on each other: the first run formats the new disc, the second meets it
// formatted, the third forces it, and the last one hangs.
TEST_F(DvdToolsTest, FormattingShowsItsProgressAndNeedsForceOnAFormattedDisc) {
  ASSERT_EQ(vdrive("insert 1 DVD+RW"), 0);
  run_DVDplusRW_format(*server, false);
  // sent() waits until the reader has emptied the socket, so the first and last lines can be
  // checked without a race.
  std::vector<std::string> lines = sent();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "HINT dvd-format started");
  EXPECT_TRUE(holds(lines, "HINT percentDone 12.500000"));
  EXPECT_EQ(lines.back(), "HINT percentDone 100.000000");
  EXPECT_EQ(writerStates()[0].percent, 100);
  EXPECT_EQ(writerStates()[0].state, WriterState::kWriting);
  // Formatted already: the tool refuses without force, which is no failure.
  EXPECT_EQ(exceptionMessage([&] { run_DVDplusRW_format(*server, false); }), "");
  // The step begins by setting percent to 0, and a refusing tool reports no figure, so the 100 of
  // the first run is gone.
  EXPECT_EQ(writerStates()[0].percent, 0);
  EXPECT_NE(logText().find("result of dvd+rw-format = "), std::string::npos);
  run_DVDplusRW_format(*server, true);
  EXPECT_EQ(writerStates()[0].percent, 100);
  // The option must be argument 1, ahead of the device.
  EXPECT_NE(logText().find("1: \"-force\""), std::string::npos);

  FastPoller poller;
  ASSERT_EQ(vdrive("fault 1 hang"), 0);
  // The silent tool makes readToolLine set its flag, and the run turns that into its own message.
  EXPECT_EQ(exceptionMessage([&] { run_DVDplusRW_format(*server, true); }),
            "run_DVDplusRW_format timeout");
  // The longest wait must be the full silence limit in milliseconds, 120 * 1000 = 120000.
  EXPECT_EQ(poller.longestMs(), kDvdToolSilenceSeconds * 1000);
}

// No process is started: the arguments are only collected and compared as one text, so neither the
// fixture nor a drive is needed.
TEST(GrowisofsCommandsTest, ArgumentsInTheirOrder) {
  struct Case {
    GrowisofsSettings settings;
    const char* args;
  } cases[] = {
      {{"/dev/sr0", nullptr, false, false, false, false, 0, false},
       "-M /dev/sr0 -use-the-force-luke=notray"},
      {{"/dev/sr0", nullptr, true, true, true, true, 4, true},
       "-Z /dev/sr0 -use-the-force-luke=notray,tty -dry-run -overburn -speed=4 -dvd-video"},
      {{"/dev/sr1", "/spool/s/track001.iso", true, false, false, false, 0, false},
       "-Z /dev/sr1=/spool/s/track001.iso -use-the-force-luke=notray"},
      // A BD-R: no pre-format with a spare area.
      {{"/dev/sr1", nullptr, true, true, false, false, 0, false, true},
       "-Z /dev/sr1 -use-the-force-luke=notray,tty,spare:none"},
  };
  for (const Case& c : cases) {
    Process p("growisofs");
    GrowisofsCommands::write(p, c.settings);
    std::string args;
    // Counting starts at 1 because argument 0 is the program. A blank goes before each argument
    // but the first, so the joined text has none at its ends.
    for (int i = 1; i < p.getArgc(); i++) args += std::string(i > 1 ? " " : "") + p.getArg(i);
    EXPECT_EQ(args, c.args);
  }
  // Both rows are given the same directory. "fast" must leave it out and name /dev/zero as the
  // source, while "all" passes it as an argument of its own after the device. A speed of 0 adds no
  // -speed option.
  struct Blank {
    const char* mode;
    bool dryRun;
    int speed;
    const char* args;
  } blanks[] = {
      {"fast", false, 0, "-Z /dev/sr0=/dev/zero -use-the-force-luke"},
      {"all", true, 2, "-Z /dev/sr0 /spool/QVLblank.x -use-the-force-luke -dry-run -speed=2"},
  };
  for (const Blank& b : blanks) {
    Process p("growisofs");
    GrowisofsCommands::blank(p, "/dev/sr0", b.mode, "/spool/QVLblank.x", b.dryRun, b.speed);
    std::string args;
    for (int i = 1; i < p.getArgc(); i++) args += std::string(i > 1 ? " " : "") + p.getArg(i);
    EXPECT_EQ(args, b.args);
  }
}

}  // namespace
