// SPDX-License-Identifier: GPL-2.0-or-later
// The cdrecord run against a stand-in cdrecord that prints what a test
// gives it: the argument list, the progress and capacity lines, the
// fixation ticks with the silence rule, the restart without
// multi-session and the failure texts.
#include "cdtools/cdrecord_run.h"

#include <gtest/gtest.h>

#include "cdtools/burn_test_support.h"
#include "image/session_tracks.h"
#include "writers/writer_state.h"

namespace {

// Runs a writing job from its argument list to the client's reply lines, with a shell script in
// place of cdrecord. SetUp writes the script and points the configuration at it; a test then
// writes the files that steer it, calls run(), and compares the reply, the recorded calls or the
// log. The steering files must exist before run(), because the script reads them while the job
// waits for its output. A test may rewrite them and run again, since run() leaves the writer
// record reset.
class CdrecordRunTest : public BurnTest {
 protected:
  void SetUp() override {
    BurnTest::SetUp();
    useWriters({virtualWriter(1, false, dir_.file("spool"))});
    std::string script = dir_.file("cdrecord");
    // The arguments are appended, so a restarted run leaves two lines in calls. With -multi among
    // them and a file multi present, that file is printed instead of lines. exec puts sleep in the
    // shell's own process, so ending that process leaves no sleeper behind holding the output
    // pipe.
    writeFile(script,
              "#!/bin/sh\n"
              "echo \"$@\" >>" +
                  dir_.file("calls") +
                  "\n"
                  "case \"$*\" in *-multi*) [ -f " +
                  dir_.file("multi") + " ] && cat " + dir_.file("multi") +
                  " && exec sleep 30 ;; esac\n"
                  "cat " +
                  dir_.file("lines") +
                  "\n"
                  "[ -f " +
                  dir_.file("hang") +
                  " ] && exec sleep 600\n"
                  "exit $(cat " +
                  dir_.file("status") + ")\n");
    chmod(script.c_str(), 0755);
    writeFile(dir_.file("status"), "0\n");
    setItems({{"cdrecordSimulationPath", script.c_str()}, {"gracetime", "9"}});
    image_.path = dir_.file("spool/s");
    image_.items = {dir_.file("spool/s/track001.iso")};
  }

  // The client lines of run_cdrecord (or run_cdrecord2 with closeCD) on a
  // writer that the connection's thread holds.
  std::vector<std::string> run(bool restartable = true) {
    JobConnection job(
        [&](Server& s) {
          // findWriter looks for the writer held by the calling thread, so the owner is set inside
          // the job, on the thread that runs it.
          writerStates()[0].owner = std::this_thread::get_id();
          writerStates()[0].state = WriterState::kReserved;
          if (restartable) {
            run_cdrecord(s, image_);
          } else {
            run_cdrecord2(s, image_, true);
          }
        },
        [](Server& s) { s.getOptions().closeCD = 0; });
    std::vector<std::string> lines = job.client().readReply();
    job.join();
    // Reset only after join, when the job can no longer touch the record.
    writerStates()[0].reset();
    return lines;
  }
  std::vector<std::string> calls() {
    std::vector<std::string> lines;
    std::string all = readFile(dir_.file("calls"));
    for (size_t at = 0, lf; (lf = all.find('\n', at)) != std::string::npos; at = lf + 1)
      lines.push_back(all.substr(at, lf - at));
    return lines;
  }

  SessionTracks image_;
};

const char kEmptyCdR[] =
    "Current Secsize: 2048\n"
    "Blocks total: 359849 Blocks current: 359849 Blocks remaining: 359849\n"
    "Track 01: data   300 MB\n"
    "Starting to write CD/DVD at speed 16 in real TAO mode for single session.\n";

TEST_F(CdrecordRunTest, ProgressCapacityAndFixationBecomeHints) {
  writeFile(dir_.file("lines"), std::string(kEmptyCdR) +
                                    "Track 01:  120 of  300 MB written (fifo  97%)\n"
                                    "Track 01:  300 of  300 MB written (fifo 100%)\n"
                                    "Fixating...\n"
                                    "Fixating time:   12.000s\n");
  std::vector<std::string> lines = run();
  EXPECT_EQ(lines.back(), "OK cdrecord success");
  // Capacity is in kilobytes: 2048-byte sectors give k = 4, so 359849 blocks become 4 * 359849 / 2
  // = 719698. Current equals total, so 11250 blocks come off the free ones: 348599 * 2 = 697198.
  // The closing hint follows the tool's "single session" line, although the job passed -multi.
  EXPECT_EQ(
      linesStartingWith(lines, "HINT "),
      (std::vector<std::string>{"HINT capacity 719698 719698 697198", "HINT Track 01: 120 of 300",
                                "HINT Track 01: 300 of 300", "HINT fixating",
                                "HINT percentDone 100", "HINT CD was closed"}));
  // The argument list of an image file session, in its order.
  EXPECT_EQ(calls(),
            std::vector<std::string>{"dev=0,0,0 -multi speed=8 -v -data -pad " + image_.items[0]});
  // The estimate of 12 is the parser's own for speed 16 on a first session; reportCdrecordLine
  // does not read the printed 12.000s.
  std::string log = readFile(dir_.file("log"));
  EXPECT_NE(log.find(" L5 Fixating speed = 16, first session, estimated = 12"), std::string::npos);
}

TEST_F(CdrecordRunTest, ASilentFixationTicksEverySecondAndGivesUpAfterTenMinutes) {
  ShortWaitEnv fast(true, 1000);
  writeFile(dir_.file("lines"), std::string(kEmptyCdR) + "Fixating...\n");
  writeFile(dir_.file("hang"), "");
  std::vector<std::string> lines = run(false);
  EXPECT_EQ(lines.back(), "ERR cdrecord timeout");
  std::vector<std::string> ticks = linesStartingWith(lines, "HINT percentDone ");
  // Each of the 600 silent seconds sends one line. The next one throws before fixationTick is
  // reached, so the count is exact.
  ASSERT_EQ(ticks.size(), static_cast<size_t>(kMaxFixationTicks));
  // Estimated at 12 seconds: 8, 16, 25, ... 100 and 100 from then on.
  EXPECT_EQ(ticks[0], "HINT percentDone 8");
  EXPECT_EQ(ticks[1], "HINT percentDone 16");
  EXPECT_EQ(ticks[2], "HINT percentDone 25");
  EXPECT_EQ(ticks[10], "HINT percentDone 91");
  EXPECT_EQ(ticks[11], "HINT percentDone 100");
  EXPECT_EQ(ticks.back(), "HINT percentDone 100");
  EXPECT_EQ(children(), 0);
}

TEST_F(CdrecordRunTest, ASilentWriteIsGivenUpAfterAnHour) {
  ShortWaitEnv fast(true, 100000);
  writeFile(dir_.file("lines"), std::string(kEmptyCdR) + "Track 01:   10 of  300 MB written\n");
  writeFile(dir_.file("hang"), "");
  std::vector<std::string> lines = run(false);
  EXPECT_EQ(lines.back(), "ERR cdrecord timeout");
  // Without a "Fixating..." line the state stays kWriting, so watch throws at the first expired
  // wait and sends no tick.
  EXPECT_TRUE(linesStartingWith(lines, "HINT percentDone").empty());
  EXPECT_EQ(children(), 0);
}

TEST_F(CdrecordRunTest, AMultiSessionWriteWithoutRoomIsRestartedClosed) {
  // One block short of 11250, the parser asks for a restart. The script would sleep on after these
  // lines, so the first run has to be ended before the second, which has no -multi and therefore
  // prints lines instead.
  writeFile(dir_.file("multi"),
            "Blocks total: 359849 Blocks current: 20000 Blocks remaining: 11249\n"
            "Starting to write CD/DVD at speed 16 in real TAO mode for multi session.\n"
            "Last chance to quit, starting real write in 9 seconds.\n");
  writeFile(dir_.file("lines"), kEmptyCdR);
  EXPECT_EQ(run().back(), "OK cdrecord success");
  std::vector<std::string> c = calls();
  ASSERT_EQ(c.size(), 2u);
  EXPECT_NE(c[0].find(" -multi "), std::string::npos);
  EXPECT_EQ(c[1].find("-multi"), std::string::npos);
  EXPECT_EQ(children(), 0);
}

TEST_F(CdrecordRunTest, AFailedRunReportsTheFirstSenseTextOrTheToolsReason) {
  struct Case {
    std::string lines;
    std::string reply;
  } cases[] = {
      {"CDB:  2A 00 00 00 10 00 00 00 1F 00\n"
       "Sense Code: 0x0C Qual 0x00 (write error) Fru 0x0\n"
       "CDB:  35 00 00 00 00 00 00 00 00 00\n"
       "Sense Code: 0x2C Qual 0x00 (command sequence error) Fru 0x0\n",
       "ERR write error"},
      // Without a sense text, the reason the tool printed.
      {"cdrecord: WARNING: some doubt\ncdrecord: some trouble\n", "ERR some trouble"},
      {"cdrecord: WARNING: some doubt\n", "ERR unknown cdrecord error"},
  };
  // A non-zero status is what makes run_cdrecord2 throw failureText; with status 0 the same error
  // lines would still end in success.
  writeFile(dir_.file("status"), "255\n");
  for (const Case& c : cases) {
    writeFile(dir_.file("lines"), std::string(kEmptyCdR) + c.lines);
    EXPECT_EQ(run().back(), c.reply);
  }
}

}  // namespace
