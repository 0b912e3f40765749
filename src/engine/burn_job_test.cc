// SPDX-License-Identifier: GPL-2.0-or-later
// The client's cancel of a burnSession job while its tools run: in every
// phase (the image, the blanking, the writing with cdrecord or growisofs,
// the fixation, copies written by a worker thread) the tool is ended, the
// reply tells whether the disc was being changed, the writers are free and
// no tool is left running. The tools hang where the case says (a fault of
// the virtual writer, or a stand-in that prints a line and sleeps), so the
// job can only end through the cancel.
#include "engine/burn_job.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "cdtools/burn_test_support.h"
#include "engine/burn_session.h"

namespace {

class BurnJobCancelTest : public BurnTest {
 protected:
  // An executable stand-in for a tool in the scratch directory.
  std::string standIn(const char* name, const std::string& body) {
    std::string path = dir_.file(name);
    writeFile(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
    return path;
  }

  // Whether every one of the first count writers is in state within a
  // bound; the workers of a job send no lines to wait for.
  static bool writersReach(int count, int state) {
    for (int i = 0; i < 2000; i++) {
      bool all = true;
      for (int w = 0; w < count; w++) {
        if (writerStates()[w].state.load() != state) all = false;
      }
      if (all) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

TEST_F(BurnJobCancelTest, ACancelEndsTheToolInEveryPhase) {
  // A silence of a tool fails the job long before the reply waits for it.
  ShortWaitEnv fast(false, 100);
  const std::string sleepy = "exec sleep 600\n";
  struct Case {
    const char* phase;
    int writers;
    bool dvd;
    std::function<void()> setup;  // faults, stand-ins, settings
    TestConnection::Hook options;
    const char* cancelAfter;  // the line after which the client cancels
    int cancelAtState;        // or: when every writer is in this state
    const char* medium;
    const char* reply;
  } cases[] = {
      {"making the image file",
       1,
       false,
       [&] {
         directSetting("imageOnTheFly", "off");
         unlink(dir_.file("tools/mkisofs").c_str());
         symlink(standIn("mkisofs", "echo ' 1.00% done, estimate finish'\n" + sleepy).c_str(),
                 dir_.file("tools/mkisofs").c_str());
       },
       {},
       "HINT making image",
       -1,
       "CD-R",
       "ERR job cancelled"},
      {"blanking before the write", 1, false, [&] { ASSERT_EQ(vdrive("fault 1 hang 50"), 0); },
       [](Server& c) { c.getOptions().blankTOC = 1; }, "HINT blanking TOC", -1, "CD-RW",
       "ERR job cancelled while writing: the disc is unusable"},
      {"writing with cdrecord",
       1,
       false,
       [&] { ASSERT_EQ(vdrive("fault 1 hang 50"), 0); },
       {},
       "HINT cdrecord started",
       -1,
       "CD-R",
       "ERR job cancelled while writing: the disc is unusable"},
      {"fixating",
       1,
       false,
       [&] {
         std::string tool =
             standIn("cdrecord", "case \"$*\" in *-data*) echo Fixating...; " + sleepy +
                                     ";; esac\nexec " + bin("cdrecord-dummy") + " \"$@\"\n");
         setItems({{"cdrecordSimulationPath", tool.c_str()}});
       },
       {},
       "HINT fixating",
       -1,
       "CD-R",
       "ERR job cancelled while writing: the disc is unusable"},
      {"writing with growisofs", 1, true, [&] { ASSERT_EQ(vdrive("fault 1 hang 50"), 0); },
       [](Server& c) { c.getOptions().medium.assign("DVD-R"); }, "HINT growisofs started", -1,
       "DVD-R", "ERR job cancelled while writing: the disc is unusable"},
      {"copies on two writers", 2, false,
       [&] {
         ASSERT_EQ(vdrive("fault 1 hang 50"), 0);
         ASSERT_EQ(vdrive("fault 2 hang 50"), 0);
       },
       [](Server& c) { c.getOptions().copies = 2; }, nullptr, WriterState::kWriting, "CD-R",
       "ERR job cancelled while writing: the disc is unusable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phase);
    createWriters(c.writers, c.dvd);
    for (int n = 1; n <= c.writers; n++) {
      ASSERT_EQ(vdrive("insert " + std::to_string(n) + " " + c.medium), 0);
    }
    c.setup();
    SessionTracks s = dataSession("s", {{"big.bin", std::string(1 << 20, 'c')}});
    JobConnection job([&s](Server& server) { burnSessionJob(server, s); }, c.options);
    std::vector<std::string> lines;
    if (c.cancelAfter != nullptr) {
      lines = job.readUntil(c.cancelAfter);
      ASSERT_EQ(lines.back().rfind(c.cancelAfter, 0), 0u) << lines.back();
    } else {
      ASSERT_TRUE(writersReach(c.writers, c.cancelAtState));
    }
    job.client().send("cancel\n");
    lines = job.client().readReply();
    job.join();
    EXPECT_EQ(lines.back(), c.reply);
    for (int w = 0; w < c.writers; w++)
      EXPECT_EQ(writerStates()[w].state.load(), WriterState::kFree);
    EXPECT_EQ(children(), 0);
    // The cancelled copy is in the sessions log with the reply (its blanks
    // made underscores).
    std::string recorded = c.reply + 4;
    std::replace(recorded.begin(), recorded.end(), ' ', '_');
    std::string sessions = readFile(dir_.file("sessions"));
    EXPECT_NE(sessions.find(recorded), std::string::npos) << sessions;
    // The next case starts afresh.
    unlink(dir_.file("sessions").c_str());
    std::filesystem::remove_all(s.path);
    std::filesystem::remove_all(dir_.file("vdrives"));
    mkdir(dir_.file("vdrives").c_str(), 0755);
    unlink(dir_.file("tools/mkisofs").c_str());
    symlink(bin("qvl-mkisofs").c_str(), dir_.file("tools/mkisofs").c_str());
    setItems({{"cdrecordSimulationPath", bin("cdrecord-dummy").c_str()}});
    directSetting("imageOnTheFly", "on");
  }
}

}  // namespace

namespace {

// One copy is done and its share waits for the other, which writes: the
// cancel is taken by the wait for the workers (or, when the connection's
// own thread writes, by its tool run) and ends the write all the same.
TEST_F(BurnJobCancelTest, ACancelWhileOneCopyIsDoneEndsTheOtherWrite) {
  ShortWaitEnv fast(false, 100);
  createWriters(2);
  ASSERT_EQ(vdrive("insert 1 CD-R"), 0);
  ASSERT_EQ(vdrive("insert 2 CD-R"), 0);
  ASSERT_EQ(vdrive("fault 2 hang 50"), 0);
  SessionTracks s = dataSession("s", {{"big.bin", std::string(1 << 20, 'c')}});
  JobConnection job([&s](Server& server) { burnSessionJob(server, s); },
                    [](Server& c) { c.getOptions().copies = 2; });
  // The copy on writer 1 is recorded before its writer is freed.
  bool ready = false;
  for (int i = 0; i < 2000 && !ready; i++) {
    ready = readFile(dir_.file("sessions")).find(" S OK\n") != std::string::npos &&
            writerStates()[0].state.load() == WriterState::kFree &&
            writerStates()[1].state.load() == WriterState::kWriting;
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(ready);
  job.client().send("cancel\n");
  std::vector<std::string> lines = job.client().readReply();
  job.join();
  EXPECT_EQ(lines.back(), "ERR job cancelled while writing: the disc is unusable");
  EXPECT_EQ(writerStates()[1].state.load(), WriterState::kFree);
  EXPECT_EQ(children(), 0);
}

}  // namespace
