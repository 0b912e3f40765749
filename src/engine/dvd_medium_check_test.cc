// SPDX-License-Identifier: GPL-2.0-or-later
// The medium check of a job on the virtual DVD and BD drives: the medium
// type comes from the DVD media information.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/test_support.h"
#include "dvdtools/dvd_test_support.h"
#include "engine/medium_acceptance.h"

namespace {

using DvdToolsTest = DvdEngineTest;

// The medium check compares the medium the job asks for with what the
// drive's media information names.
TEST_F(DvdToolsTest, TheMediumCheckSeesTheDvdInTheDrive) {
  server->getOptions().medium.assign("DVD+R");
  ASSERT_EQ(vdrive("insert 1 DVD+RW"), 0);
  EXPECT_FALSE(isMediumOK(*server));
  EXPECT_TRUE(holds(sent(), "901 DVD+R expected, DVD+RW found -> eject"));
  ASSERT_EQ(vdrive("insert 1 DVD+R"), 0);
  EXPECT_TRUE(isMediumOK(*server));
  EXPECT_EQ(disc().status, 1);
}

// A BD-R in random recording is refused also by a job that names no
// medium; the same disc in sequential recording is taken.
TEST_F(DvdToolsTest, TheMediumCheckRefusesABdRInRandomRecording) {
  std::filesystem::remove_all(dir.file("vdrives/1"));
  ASSERT_EQ(vdrive("create --bd"), 0);
  ASSERT_EQ(vdrive("insert 1 BD-R --random"), 0);
  EXPECT_FALSE(isMediumOK(*server));
  EXPECT_TRUE(holds(sent(), "901 BD-R RRM is not supported -> eject"));
  ASSERT_EQ(vdrive("insert 1 BD-R"), 0);
  EXPECT_TRUE(isMediumOK(*server));
}

}  // namespace
