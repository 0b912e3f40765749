// SPDX-License-Identifier: GPL-2.0-or-later
// The cdrecord output parser on lines of real drive output and on bad
// input, without a tool.
#include "cdtools/cdrecord.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/test_support.h"
#include "process/real_tool_formats.h"
#include "writers/engine_test_support.h"

namespace {

using Lines = std::vector<std::string>;

// Feeds lines straight into Cdrecord::parseLine and checks what the parser makes of them: the disc
// record, the progress, the fixation estimate, the sense state and the texts of a failure. State
// builds up from line to line in the Cdrecord object and in the disc record given to it, so the
// order of the lines matters and table-driven tests create a new parser for each case. A line that
// must end the run shows up as an exception, whose message parse() returns. Some tests pass no
// disc record, and the sense state must then still be kept in the parser itself.
class CdrecordTest : public EngineTest {
 protected:
  // Parses lines; the message of the first exception, or "".
  std::string parse(Cdrecord& c, const Lines& lines) {
    // The exception leaves the loop, so lines after the throwing one are not parsed. An expected
    // "" therefore also proves that the whole list was read.
    return exceptionMessage([&] {
      for (const std::string& line : lines) c.parseLine(line.c_str());
    });
  }
};

const char kEmptyDisc[] = "Blocks total: 359849 Blocks current: 359849 Blocks remaining: 359849";

TEST_F(CdrecordTest, TheDeviceComesFirstAndTheStartOfAWriteSetsSpeedSessionAndFixation) {
  // The first two cases differ only in the erasable flag, which moves the estimate from 12 to 19
  // seconds. The third has fewer current than total blocks, which marks a later session, and its
  // speed 0 is stored as 1.
  struct Case {
    const char* erasable;
    const char* capacity;
    const char* start;
    int fixation;
    bool closed;
    int speed;
  } cases[] = {
      {"  Is erasable", kEmptyDisc,
       "Starting to write CD/DVD at speed  16.0 in real TAO mode for single session.", 19, true,
       16},
      {"  Is not erasable", kEmptyDisc,
       "Starting to write CD/DVD at speed  16.0 in real TAO mode for single session.", 12, true,
       16},
      // A later session: a shorter lead-in; no speed counts as single speed.
      {"  Is not erasable", "Blocks total: 359849 Blocks current: 300000 Blocks remaining: 1",
       "Starting to write CD/DVD at speed 0 in real TAO mode for multi session.", 126, false, 1},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.start);
    disc().reset();
    Cdrecord c(0, &disc());
    EXPECT_STREQ(c.getArg(1), "dev=0,0,0");
    // The estimate before any line has been parsed; it is positive, so fixationTick can divide by
    // it.
    EXPECT_EQ(c.fixationSeconds(), 150);
    // The erasable flag and the capacity must be known before the start line, because the estimate
    // is taken from them there.
    EXPECT_EQ(parse(c, {t.erasable, t.capacity, "Current Secsize: 2352", "Manuf. index: 11"}), "");
    // lineKind describes the last line only: the capacity line earlier in the list no longer
    // counts. It is parsed once more below to see kind 1.
    EXPECT_EQ(c.lineKind(), 0);
    EXPECT_EQ(parse(c, {t.capacity}), "");
    EXPECT_EQ(c.lineKind(), 1);
    EXPECT_EQ(parse(c, {t.start}), "");
    EXPECT_EQ(c.fixationSeconds(), t.fixation);
    EXPECT_EQ(disc().closed.load(), t.closed);
    EXPECT_EQ(disc().speed.load(), t.speed);
    EXPECT_EQ(disc().sectorSize.load(), 2352);
    EXPECT_EQ(disc().manufacturerIndex.load(), 11);
  }
}

TEST_F(CdrecordTest, ProgressCountsEveryTrackOnce) {
  Cdrecord c(0, &disc());
  // Starting from -1, which is no valid result, shows that getProgress really sets both values.
  int done = -1;
  int total = -1;
  parse(c, {"Track 01: data   300 MB        ", "Track 02: audio   40 MB (04:00.00) pad",
            "Track 01:  120 of  300 MB written (fifo  97%) [buf  99%]  16.0x."});
  c.getProgress(done, total);
  EXPECT_EQ(done, 120);
  // The total comes from the announcements of both tracks, 300 + 40 = 340, although only track 1
  // has made progress.
  EXPECT_EQ(total, 340);
  EXPECT_EQ(c.lineKind(), 2);
  EXPECT_EQ(c.fifoPercent(), 97);
  // The last figure of a track comes again after its loop.
  parse(c, {"Track 01:  300 of  300 MB written (fifo 100%) [buf  99%]  16.0x.",
            "Track 01:  300 of  300 MB written (fifo 100%) [buf  99%]  16.0x.",
            "Track 02:   10 of   40 MB written"});
  c.getProgress(done, total);
  // Track 1 counts 300 once despite its repeated last line, and track 2 adds 10. Adding up every
  // line would give 610.
  EXPECT_EQ(done, 310);
  EXPECT_EQ(c.fifoPercent(), 100);  // no fifo figure
}

// A session below one MB is announced with 0 MB, and its padding makes
// the progress lines count one: the total is never below what was written.
TEST_F(CdrecordTest, ASessionBelowOneMbNeverShowsMoreWrittenThanItsTotal) {
  Cdrecord c(0, &disc());
  int done = -1;
  int total = -1;
  parse(c,
        {"Track 01: data     0 MB         padsize:  424 KB", "Track 01:    0 of    1 MB written.",
         "Track 01:    1 of    1 MB written (fifo  98%) [buf  99%]   8.0x."});
  c.getProgress(done, total);
  EXPECT_EQ(done, 1);
  // The total grows from the announced 0 to 1. reportCdrecordLine divides by it, so a total below
  // the written figure could push the percentage over 100.
  EXPECT_EQ(total, 1);
}

// The message of a failed run: the first sense text; without one, the
// reason the tool gave in its first error line (after its name); else
// "unknown cdrecord error".
TEST_F(CdrecordTest, AFailedRunIsExplainedByTheToolsOwnReason) {
  // The tool may put the path it was started with before its messages, so this prefix has to be
  // recognised and removed like the short names.
  const std::string path = Config::get()->getToolPath("cdrecord").cstr();
  struct Case {
    // The second case skips the warnings and the fifo statistics and takes the first remaining
    // line, not the later hint about targets. In the last case nothing qualifies: two lines are
    // statistics or a warning, one starts with another name, one has the name in the middle, and
    // one lacks the space after the colon.
    Lines lines;
    // Null marks the case whose expected text is built in the loop.
    const char* message;
  } cases[] = {
      {{"wodim: Audio track 01 is shorter than 4 seconds (352800 bytes)."},
       "Audio track 01 is shorter than 4 seconds (352800 bytes)."},
      {{"wodim: Operation not permitted. Warning: Cannot raise RLIMIT_MEMLOCK limits.",
        "wodim: WARNING: the fifo is small", "wodim: fifo had 5 puts and 5 gets.",
        "wodim: Device or resource busy.", "wodim: For possible targets try 'wodim -scanbus'."},
       "Device or resource busy."},
      {{"cdrecord: No such file or directory. Cannot open '/dev/sg9'."},
       "No such file or directory. Cannot open '/dev/sg9'."},
      {{path + ": Bad audio track size 100 for track 01."},
       "Bad audio track size 100 for track 01."},
      {{"CDB:  2A 00 00 00 10 00 00 00 1F 00", "Sense Code: 0x0C Qual 0x00 (write error) Fru 0x0",
        "wodim: A write error occured."},
       "write error"},
      {{"wodim: a\tb\x01 " + std::string(300, 'x')}, nullptr},  // cleaned and cut
      {{"wodim: fifo was 0 times empty", "wodim: Warning: something", "wodimx: trouble",
        "Trouble: wodim: none", "wodim:no blank"},
       "unknown cdrecord error"},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.lines.front().substr(0, 40));
    disc().reset();
    Cdrecord c(0, &disc());
    // Error lines only leave a text behind and do not throw, because whether the run failed is
    // known from the tool's result alone.
    EXPECT_EQ(parse(c, t.lines), "");
    if (t.message != nullptr) {
      EXPECT_STREQ(c.failureText(), t.message);
    } else {
      // The tab and the control character each become a space, and the space after the latter
      // stays, which gives "a b" and two spaces. These 5 characters and 195 of the 300 x make 200,
      // so the cut counts from after the tool's name.
      EXPECT_EQ(std::string(c.failureText()), "a b  " + std::string(195, 'x'));
    }
  }
}

TEST_F(CdrecordTest, LinesThatEndTheRun) {
  const std::string chance = "Last chance to quit, starting real write in    9 seconds.";
  const std::string multi =
      "Starting to write CD/DVD at speed 16 in real TAO mode for multi session.";
  const std::string single =
      "Starting to write CD/DVD at speed 16 in real mode for single session.";
  // The first two cases sit on either side of the limit: with 11249 blocks remaining a
  // multi-session write is restarted, with 11250 it goes on. The two cases about data that may not
  // fit have the same lines and differ only in overburn, which lets the run continue. An empty
  // message means that no line threw.
  struct Case {
    Lines lines;
    bool overburn;
    const char* message;
  } cases[] = {
      {{"Blocks total: 359849 Blocks current: 20000 Blocks remaining: 11249", multi, chance},
       false,
       "restartWithoutMulti"},
      {{"Blocks total: 359849 Blocks current: 20000 Blocks remaining: 11250", multi, chance},
       false,
       ""},
      {{"cdrecord: WARNING: Data may not fit on current disk.", single, chance},
       false,
       "may not fit"},
      {{"cdrecord: WARNING: Data may not fit on current disk.", single, chance}, true, ""},
      {{"cdrecord: Cannot read first writable address"},
       false,
       "can't read first writable address"},
      {{"Re-load disk and hit <CR>"}, false, "Hardware error. Try again!"},
      {{"cdrecord: Trying to use high speed medium on low speed writer."},
       false,
       "Trying to use high speed medium on low speed writer."},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.lines.front());
    disc().reset();
    Cdrecord c(0, &disc());
    // Must come before the parsing, since it decides whether the warning about the size ends the
    // run.
    c.setOverburn(t.overburn);
    EXPECT_EQ(parse(c, t.lines), t.message);
  }
  Cdrecord c(0, &disc());
  parse(c, {"cdrecord: WARNING: Data may not fit on current disk."});
  // The text is already there after the warning alone, without a start line or a last-chance line.
  EXPECT_STREQ(c.firstErrorText(), "may not fit");
}

TEST_F(CdrecordTest, SenseDataOfTracedCommands) {
  const std::string sixty(60, 'x');
  Cdrecord c(0, nullptr);
  parse(c, {"CDB:  00 00 00 00 00 00", "Sense Key: 0x2 Not Ready, Segment 0",
            "Sense Code: 0x3A Qual 0x02 (medium not present - tray open) Fru 0x0",
            "cmd finished after 0.001s timeout 40s", "CDB:  2A 00 00 00 00 10 00 00 1F 00",
            "Sense Code: 0x0C Qual 0x00 (" + sixty + ") Fru 0x0",
            "Mode Sense Data 00 2E 70 00 00 00 00 00"});
  // The answer to the first command, 00, survives the different sense of the later 2A command. The
  // readiness questions thus refer to that command and not to the latest sense.
  EXPECT_TRUE(c.mediumNotPresent());
  EXPECT_TRUE(c.noMediumTrayOpen());
  EXPECT_FALSE(c.trayClosed());
  // A "cmd finished" line is not enough: this command had reported a sense before it.
  EXPECT_FALSE(c.unitReady());
  // The first text stays while the last one is overwritten, so a failure is explained by its cause
  // and not by errors that follow from it.
  EXPECT_STREQ(c.firstErrorText(), "medium not present - tray open");
  EXPECT_EQ(c.lastErrorText(), sixty.substr(0, Cdrecord::kErrorTextLength));

  // With the writer's disc record, the last sense is kept for the health
  // records: key, code and qualifier, and the text.
  disc().reset();
  Cdrecord traced(0, &disc());
  parse(traced, {"CDB:  2A 00 00 00 00 10 00 00 1F 00", "Sense Key: 0x3 Medium Error, Segment 0",
                 "Sense Code: 0x0C Qual 0x00 (write error) Fru 0x0"});
  // The caller owns the string that get() returns, hence the unique_ptr. Key 3 comes from the
  // "Sense Key" line, which precedes the line with code 0C, qualifier 00 and the text.
  std::unique_ptr<String> sense(disc().sense.get());
  EXPECT_STREQ(sense->cstr(), "3/0C/00 write error");

  Cdrecord ready(0, nullptr);
  parse(ready, {"CDB:  00 00 00 00 00 00", "cmd finished after 0.001s timeout 40s",
                "Mode Sense Data 00 2E 71 00 00 00 00 00"});
  // Here the 00 command finished without any sense line, which is what counts as ready.
  EXPECT_TRUE(ready.unitReady());
  EXPECT_FALSE(ready.noMediumTrayOpen());  // the tray is open but there was no 0x3A
  EXPECT_EQ(ready.firstErrorText(), nullptr);

  Cdrecord becoming(0, nullptr);
  parse(becoming, {"CDB:  00 00 00 00 00 00",
                   "Sense Code: 0x04 Qual 0x01 (logical unit is in process of becoming ready)",
                   "Sense Code: 0x3A Qual 0x01 no text"});
  EXPECT_TRUE(becoming.trayClosed());
  EXPECT_FALSE(becoming.becomingReady());  // the later sense replaced it
  // The second sense line has no text in parentheses. It replaces the code and qualifier but
  // leaves the first text alone.
  EXPECT_STREQ(becoming.firstErrorText(), "logical unit is in process of becoming ready");
}

TEST_F(CdrecordTest, BadInputIsParsedByTheRulesOrIgnored) {
  // Twenty nines exceed even an unsigned 64-bit integer, so a plain conversion cannot hold the
  // value.
  const std::string huge = "99999999999999999999";
  const Lines cases[] = {
      {std::string(10000, 'T'), "Track 01: " + std::string(10000, '9') + " of 3 MB written"},
      {"Blocks total: " + huge + " Blocks current: 1 Blocks remaining: 1",
       "Blocks total: -5 Blocks current: -5 Blocks remaining: -5", "Current Secsize: -1",
       "Current Secsize: " + huge, "Starting to write CD/DVD at speed -3 in real mode"},
      // Sense lines without a traced command change no record.
      {"CDB: 1ff", "cmd finished", "Sense Code: 0x3A Qual 0x02 (gone)", "CDB: " + huge,
       "Sense Code: 0x3A Qual 0x02 (gone)", "Sense Key: " + huge, "Mode Sense Data 1 2"},
      {"Track 01: data " + huge + " MB", "Track 01: data 2147483647 MB",
       "Track 02: data 2147483647 MB", "Track 01: -5 of -5 MB written (fifo -1"},
  };
  for (const Lines& lines : cases) {
    SCOPED_TRACE(lines.front().substr(0, 40));
    disc().reset();
    Cdrecord c(0, &disc());
    EXPECT_EQ(parse(c, lines), "");
    EXPECT_EQ(c.firstErrorText(), nullptr);
    EXPECT_FALSE(c.mediumNotPresent());
    // One bad figure discards the whole capacity line: the current and remaining figures of 1
    // beside the huge total are valid, yet no total is stored. The sector size likewise keeps its
    // default of 2048.
    EXPECT_EQ(disc().blocksTotal.load(), 0);
    EXPECT_EQ(disc().sectorSize.load(), 2048);
    EXPECT_GT(c.fixationSeconds(), 0);
    // Left without values on purpose of the check: getProgress has to set both even when no track
    // line was usable. Two tracks of 2147483647 MB add up to more than an int holds, and a wrapped
    // sum would show as negative.
    int done;
    int total;
    c.getProgress(done, total);
    EXPECT_GE(done, 0);
    EXPECT_GE(total, 0);
  }
}

// One line of each kind the parser reads, as the real tool prints it (built
// from its format strings; carriage returns at either end of a progress line
// are where the line reader splits).
std::string real(const std::string& line) {
  // Only the ends are stripped; a carriage return inside the line would stay and reach the parser.
  std::string text = line;
  while (!text.empty() && text.front() == '\r') text.erase(0, 1);
  while (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

TEST_F(CdrecordTest, TheRealToolsLinesOfEveryKind) {
  using real_tool::realLine;
  namespace w = real_tool::wodim;
  disc().reset();
  // The lines come from the tool's format strings, so a parser that relied on other spacing or
  // wording than the tool's would fail here.
  Cdrecord c(0, &disc());
  EXPECT_EQ(parse(c, {realLine(w::kIs, "", "erasable"), realLine(w::kManufIndex, 11),
                      realLine(w::kManufacturer, "Ritek Co."), realLine(w::kSecsize, 2048)}),
            "");
  EXPECT_TRUE(disc().erasable.load());
  EXPECT_EQ(disc().manufacturerIndex.load(), 11);
  std::unique_ptr<String> maker(disc().maker.get());
  EXPECT_STREQ(maker->cstr(), "Ritek Co.");
  // The same line with "not " clears the flag again. The estimate below depends on it: 12 seconds,
  // where the first test expects 19 for an erasable disc.
  parse(c, {realLine(w::kIs, "not ", "erasable")});
  EXPECT_FALSE(disc().erasable.load());
  parse(c, {realLine(w::kBlocks, 359849L, 359849L, 358382L)});
  EXPECT_EQ(c.lineKind(), 1);
  EXPECT_EQ(disc().blocksRemaining.load(), 358382);
  parse(c, {realLine(w::kStartingToWrite, 16.0, "real", "", "TAO", "multi")});
  EXPECT_EQ(disc().speed.load(), 16);
  EXPECT_FALSE(disc().closed.load());
  EXPECT_EQ(c.fixationSeconds(), 12);
  // The write is multi-session, but 358382 blocks remain, far above the 11250 needed, so no
  // restart is asked for.
  EXPECT_EQ(parse(c, {realLine(w::kLastChance, "real", 9)}), "");
  parse(c, {realLine(w::kTrackData, 1, 300LL),
            realLine(w::kTrackAudio, 2, 40LL, 4, 0, 0, "no ", "", ""),
            real(realLine(w::kProgressStart, 1, 300LL)),
            real(realLine(w::kProgress, 1, 120LL, 300LL, 97, 99, 16.0))});
  int done = 0;
  int total = 0;
  c.getProgress(done, total);
  EXPECT_EQ(done, 120);
  EXPECT_EQ(total, 340);
  EXPECT_EQ(c.lineKind(), 2);
  EXPECT_EQ(c.fifoPercent(), 97);

  // The SCSI trace of a failing command, with the real sense texts.
  Cdrecord traced(0, nullptr);
  // The command is traced twice, before and after the error line, and the sense lines follow the
  // second trace. The text must still be assigned to it.
  parse(traced, {realLine(w::kExecuting, "mode select g1", 0, 0, 0, 40),
                 realLine(w::kCdb, " 55 10 00 00 00 00 00 00 3C 00"),
                 realLine(w::kErrno, 5, "Input/output error", "mode select g1", "no error"),
                 realLine(w::kCdb, " 55 10 00 00 00 00 00 00 3C 00"),
                 realLine(w::kStatus, 2, "CHECK CONDITION"),
                 realLine(w::kSenseKey, 5, "Illegal Request", 0),
                 realLine(w::kSenseCode, 0x30, 5, w::kSenseIncompatibleFormat, 0),
                 realLine(w::kCmdFinished, 0L, 1L, 40)});
  EXPECT_STREQ(traced.firstErrorText(), w::kSenseIncompatibleFormat);
  // Both the real tool's words and the phrase "perhaps a DVD+RW" must match, because run_cdrecord
  // turns either into "Invalid medium!".
  EXPECT_TRUE(Cdrecord::isInvalidMediumText(traced.firstErrorText()));
  EXPECT_TRUE(Cdrecord::isInvalidMediumText("perhaps a DVD+RW"));
  EXPECT_FALSE(Cdrecord::isInvalidMediumText(w::kSenseLbaOutOfRange));
  // Null has to be accepted, as firstErrorText returns it when no sense text was seen.
  EXPECT_FALSE(Cdrecord::isInvalidMediumText(nullptr));

  Cdrecord inquiry(0, nullptr);
  parse(inquiry, {realLine(w::kCdb, " 00 00 00 00 00 00"),
                  realLine(w::kSenseCode, 0x3A, 2, w::kSenseTrayOpen, 0),
                  realLine(w::kModeSense, " 00 2E 71 00 00 00 00 00")});
  EXPECT_TRUE(inquiry.noMediumTrayOpen());
  Cdrecord ready(0, nullptr);
  parse(ready, {realLine(w::kCdb, " 00 00 00 00 00 00"), realLine(w::kCmdFinished, 0L, 1L, 40)});
  EXPECT_TRUE(ready.unitReady());

  // The lines that end a run, as the real tool words them.
  struct End {
    std::string line;
    const char* message;
  } ends[] = {
      {realLine(w::kFirstWritable, "wodim"), "can't read first writable address"},
      {realLine(w::kNextWritableInvisible, "wodim"), "can't read first writable address"},
      {realLine(w::kNextWritable, "wodim"), "can't read first writable address"},
      {realLine(w::kReload), "Hardware error. Try again!"},
      {realLine(w::kLowSpeed, "wodim"), "Trying to use high speed medium on low speed writer."},
  };
  for (const End& e : ends) {
    SCOPED_TRACE(e.line);
    Cdrecord run(0, &disc());
    EXPECT_EQ(parse(run, {e.line}), e.message);
  }
  // Overburn is off by default, so the warning ends this run even though no start line came
  // between the two.
  Cdrecord full(0, &disc());
  EXPECT_EQ(parse(full, {realLine(w::kMayNotFit, "wodim"), realLine(w::kLastChance, "real", 9)}),
            "may not fit");
}

}  // namespace
