// SPDX-License-Identifier: GPL-2.0-or-later
// Jobs one after the other on virtual writers with blanks on autoload,
// with nobody at the drives: every job finds a blank in the closed tray.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "daemon_fixture.h"

namespace daemon_test {
namespace {

struct WriterKind {
  const char* name;
  const char* create;  // qvl-vdrive create option; null: the fixture's CD writer
  const char* medium;
};
void PrintTo(const WriterKind& kind, std::ostream* out) { *out << kind.medium; }

class BurnsInARowTest : public DaemonFixture, public ::testing::WithParamInterface<WriterKind> {
 protected:
  // As the demo installation: the blank is already in the tray, and the
  // written disc is ejected after the job.
  std::string extraConfig() override { return "ejectOnReservation=off\n"; }

  void vdrive(const std::string& args) {
    ASSERT_EQ(system((kBin + "/qvl-vdrive " + args + " >/dev/null").c_str()), 0) << args;
  }
};

TEST_P(BurnsInARowTest, ThreeBurnsInARowNeedNobodyAtTheDrive) {
  const WriterKind& kind = GetParam();
  std::string drive = "1";
  if (kind.create != nullptr) {
    vdrive(std::string("create ") + kind.create);
    drive = "2";
  }
  vdrive("insert " + drive + " " + kind.medium);
  vdrive("autoload " + drive + " " + kind.medium);
  start();
  Client c(port_);
  ASSERT_TRUE(c.logIn());
  for (int job = 1; job <= 3; job++) {
    SCOPED_TRACE("job " + std::to_string(job));
    std::string name = "f" + std::to_string(job) + ".txt";
    c.send("newSession tree\nsetRockRidge\nsetMedium " + std::string(kind.medium) + "\nputFile " +
           name + " 4 644 0\nabc\n");
    EXPECT_EQ(c.finalLine().rfind("OK", 0), 0u);
    EXPECT_EQ(c.finalLine(), "OK ");
    EXPECT_EQ(c.finalLine(), "OK ");
    EXPECT_EQ(c.finalLine(), "OK file stored");
    std::vector<std::string> lines = c.job("burnSession");
    std::string said;
    for (const std::string& line : lines) said += line + "\n";
    ASSERT_EQ(lines.back(), "OK cdrecord success") << said;
    // The client was told what the writer waits for, once.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                              return l.rfind("INFO ", 0) == 0 &&
                                     l.find("Please insert a ") != std::string::npos;
                            }),
              1)
        << said;
    // The session is below one MB: the progress never shows more written
    // than its total.
    for (const std::string& l : lines) {
      int done = 0, total = 0;
      if (std::sscanf(l.c_str(), "HINT Track 01: %d of %d", &done, &total) == 2) {
        EXPECT_LE(done, total) << l;
      }
    }
    // The writer's disc of this job holds the job's file.
    char disc[32];
    std::snprintf(disc, sizeof disc, "%04d.iso", job);
    EXPECT_EQ(commandOutput("/usr/bin/isoinfo -R -i '" + path("vdrives/" + drive + "/discs/") +
                            disc + "' -x /" + name),
              "abc\n");
  }
}

INSTANTIATE_TEST_SUITE_P(EachWriter, BurnsInARowTest,
                         ::testing::Values(WriterKind{"Cd", nullptr, "CD-R"},
                                           WriterKind{"Dvd", "--dvd", "DVD+RW"},
                                           WriterKind{"Bd", "--bd", "BD-R"}),
                         [](const ::testing::TestParamInfo<WriterKind>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace daemon_test
