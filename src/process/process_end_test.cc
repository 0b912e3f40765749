// SPDX-License-Identifier: GPL-2.0-or-later
// Ending children early: terminate, the cancel path with its cancel file,
// the destructor, and a reader that stops before the tool does.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "process/process.h"
#include "process/process_test_support.h"
#include "process/refusing_process.h"

namespace {

using Lines = std::vector<std::string>;

class ProcessEndTest : public ProcessTest {};

std::string cancelFile(int pid) { return "/tmp/QVLcancel-" + std::to_string(pid); }

TEST_F(ProcessEndTest, TerminateEndsARunningTool) {
  Process p("/bin/sleep");
  EXPECT_EQ(p.terminate(), -1);  // not started: nothing to do
  p.addArg("30");
  p.start(nullptr, false);
  EXPECT_EQ(p.terminate(), 1015);
  EXPECT_EQ(p.terminate(), 1015);  // collected: nothing more happens
}

TEST_F(ProcessEndTest, TerminateKillsAToolThatIgnoresSigterm) {
  FastPoller poller;  // the grace period passes in a thousandth of its time
  Process p("/bin/sh");
  shell(p, "trap '' TERM; echo ready; exec sleep 30");
  p.start(nullptr, false);
  EXPECT_STREQ(p.readLine(0), "ready");
  EXPECT_EQ(p.terminate(), 1009);
  EXPECT_EQ(poller.longestMs(), Process::kTerminateGraceMs);
}

TEST_F(ProcessEndTest, DestructorKillsAndCollectsARunningTool) {
  int pid;
  {
    Process p("/bin/sleep");
    p.addArg("30");
    p.start(nullptr, false);
    pid = p.getPid();
  }
  EXPECT_EQ(::kill(pid, 0), -1);  // gone, and no zombie (checked by the fixture)
}

TEST_F(ProcessEndTest, CollectingDoesNotHangOnAToolStillWriting) {
  // The reader stops after one line; the tool keeps writing and ends at
  // the closed pipe instead of blocking the wait for ever.
  Process p("/usr/bin/yes");
  p.start(nullptr, false);
  EXPECT_STREQ(p.readLine(0), "y");
  EXPECT_EQ(p.getResult(), 1013);
}

TEST_F(ProcessEndTest, CollectingClosesTheInputOfAToolReadingIt) {
  Process p("/bin/cat");
  p.start(nullptr, true);
  EXPECT_EQ(p.getResult(), 0);
}

TEST_F(ProcessEndTest, KillSignalsWithoutCancelFile) {
  setLogFilter(5, "");
  Process p("/bin/sleep");
  p.addArg("30");
  p.start(nullptr, false);
  int pid = p.getPid();
  p.kill();
  EXPECT_EQ(p.getResult(), 1015);
  EXPECT_TRUE(logHas("kill " + std::to_string(pid)));
  EXPECT_TRUE(logHas("kill " + std::to_string(pid) + " = 0"));
  EXPECT_NE(access(cancelFile(pid).c_str(), F_OK), 0);
}

// A child the daemon cannot signal: one that ended and was reaped behind
// the object's back, so kill(2) fails as it does for a tool running with
// other privileges.
int startUnsignallable(Process& p) {
  p.start(nullptr, false);
  int pid = p.getPid();
  waitpid(pid, nullptr, 0);
  return pid;
}

TEST_F(ProcessEndTest, KillLeavesACancelFileWhenTheSignalFails) {
  setLogFilter(5, "");
  Process p("/bin/true");
  int pid = startUnsignallable(p);
  unlink(cancelFile(pid).c_str());
  p.kill();
  struct stat st;
  ASSERT_EQ(lstat(cancelFile(pid).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 0);
  EXPECT_TRUE(logHas("kill " + std::to_string(pid) + " = -1"));
  EXPECT_TRUE(logHas("kill " + std::to_string(ESRCH) + " No such process"));
  EXPECT_EQ(p.getResult(), 256);  // reaped elsewhere
  unlink(cancelFile(pid).c_str());
}

TEST_F(ProcessEndTest, KillNeverFollowsOrEmptiesAPlantedCancelFile) {
  TempDir dir;
  std::string victim = dir.file("victim");
  for (bool link : {true, false}) {
    SCOPED_TRACE(link ? "symbolic link" : "existing file");
    std::ofstream(victim) << "precious";
    Process p("/bin/true");
    int pid = startUnsignallable(p);
    std::string name = cancelFile(pid);
    unlink(name.c_str());
    if (link) {
      ASSERT_EQ(symlink(dir.file("created-through-link").c_str(), name.c_str()), 0);
    } else {
      ASSERT_EQ(::link(victim.c_str(), name.c_str()), 0);
    }
    p.kill();
    EXPECT_NE(access(dir.file("created-through-link").c_str(), F_OK), 0);
    std::ifstream in(victim);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "precious");
    unlink(name.c_str());
    p.getResult();
  }
}

TEST_F(ProcessEndTest, TerminateAsksAToolThatRefusesSignalsThroughItsCancelFile) {
  RefusingProcess p("/bin/sh");
  shell(p, "f=/tmp/QVLcancel-$$; while [ ! -e $f ]; do sleep 0.01; done; rm $f; exit 3");
  p.start(nullptr, false);
  EXPECT_EQ(p.terminate(), 3);
}

TEST_F(ProcessEndTest, TerminateGivesUpAToolThatRefusesSignalsAndIgnoresItsCancelFile) {
  FastPoller poller;  // the bounded wait passes in a thousandth of its time
  setLogFilter(5, "");
  int pid;
  {
    RefusingProcess p("/bin/sleep");
    p.addArg("30");
    p.start(nullptr, false);
    pid = p.getPid();
    EXPECT_EQ(p.terminate(), 256);
    EXPECT_EQ(p.terminate(), 256);
    EXPECT_EQ(poller.longestMs(), Process::kCancelWaitMs);
    EXPECT_TRUE(logHas("Process: /bin/sleep " + std::to_string(pid) +
                       " refuses signals and did not end on its cancel file; given up without "
                       "its result"));
    EXPECT_EQ(access(cancelFile(pid).c_str(), F_OK), 0);
    // The tool ends later; the Process collects it and its cancel file
    // without waiting (the fixture checks that no zombie is left).
    ::kill(pid, SIGKILL);
    siginfo_t info;
    waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  }
  EXPECT_NE(access(cancelFile(pid).c_str(), F_OK), 0);
}

}  // namespace
