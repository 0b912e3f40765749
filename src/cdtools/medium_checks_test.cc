// SPDX-License-Identifier: GPL-2.0-or-later
// Medium inspection against the virtual CD writer in each state it can be
// put in, through a real connection whose client lines are read back.
#include "cdtools/medium_checks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "cdtools/medium_test_support.h"
#include "core/test_support.h"

namespace {

// Puts the virtual writer into a known state, calls the inspection functions on it and compares
// what they return, store and send. The first test covers the presence check with its waits and
// its effect on the tray, the second the figures read from blank, appendable and closed discs.
// Both work on the fixture's one server and writer, so the order of the calls within a test
// matters.
TEST_F(MediumChecksTest, NoDiscInEveryState) {
  std::string data = image("SOMEBODY");
  struct Case {
    const char* name;
    Lines commands;
    bool mayEject;
    bool none;
    // Expected waits in milliseconds, in order. A closed empty tray waits 1000 once, and the
    // second inquiry decides; an open tray is not waited for. Five becoming-ready answers give
    // five waits of 2000 before the sixth inquiry finds the disc.
    std::vector<int> sleeps;
    const char* trayAfter;
  } cases[] = {
      {"blank", {"insert 1 CD-R"}, true, false, {}, "closed"},
      {"appendable", {"insert 1 CD-R --from " + data + " --multi"}, true, false, {}, "closed"},
      {"closed", {"insert 1 CD-RW --from " + data}, true, false, {}, "closed"},
      {"small disc", {"fault 1 small-disc 1000", "insert 1 CD-R"}, true, false, {}, "closed"},
      {"no disc", {"remove 1"}, false, true, {1000}, "closed"},
      {"no disc, may eject", {"remove 1"}, true, true, {1000}, "open"},
      {"tray stuck open", {"remove 1", "eject 1", "fault 1 tray-stuck"}, true, true, {}, "open"},
      {"becoming ready",
       {"fault 1 becoming-ready 5", "insert 1 CD-R"},
       true,
       false,
       {2000, 2000, 2000, 2000, 2000},
       "closed"},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    drive(t.commands);
    EXPECT_EQ(noDisc(*server, t.mayEject), t.none);
    EXPECT_EQ(clock_.sleeps, t.sleeps);
    EXPECT_EQ(tray(), t.trayAfter);
  }
}

TEST_F(MediumChecksTest, AtipMultiSessionFiguresAndTableOfContents) {
  std::string data = image("SOMEBODY");
  drive({"insert 1 CD-RW"});
  readATIP(*server);
  EXPECT_TRUE(disc().erasable.load());
  // The ATIP lines of the real tool carry no capacity line: it stays unknown.
  EXPECT_EQ(disc().blocksTotal.load(), 0);
  EXPECT_EQ(disc().manufacturerIndex.load(), 11);
  readMsinfo(*server);
  readTOC(*server);
  EXPECT_EQ(sent(), Lines{"HINT msinfo 0 0"});
  EXPECT_EQ(disc().status.load(), 1);
  // readMsinfo stored 0 here before; readTOC sets -1 first and finds no track to replace it.
  EXPECT_EQ(disc().lastSessionStart.load(), -1);
  EXPECT_TRUE(writerStates()[0].burnFreeCapable.load());

  drive({"fault 1 small-disc 1000", "insert 1 CD-R"});
  readATIP(*server);
  EXPECT_FALSE(disc().erasable.load());
  EXPECT_EQ(disc().blocksTotal.load(), 0);

  drive({"insert 1 CD-R --from " + data + " --multi"});
  readMsinfo(*server);
  // Taken before readTOC runs and used to build the expected hint, since the figure depends on the
  // image's size.
  int next = disc().nextWritable.load();
  EXPECT_GT(next, 0);
  EXPECT_EQ(sent(), Lines{"HINT msinfo 0 " + std::to_string(next)});
  readTOC(*server);
  EXPECT_EQ(disc().status.load(), 0);
  EXPECT_EQ(disc().lastSessionStart.load(), 0);

  drive({"insert 1 CD-R --from " + data});
  // The exception leaves readMsinfo before its hint is sent, hence the empty list below.
  EXPECT_EQ(exceptionMessage([&] { readMsinfo(*server); }), "can't read first writable address");
  EXPECT_TRUE(sent().empty());
}

}  // namespace
