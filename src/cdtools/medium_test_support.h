// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers of the medium tests: a connection on the virtual CD writer, ISO
// images with a preparer text of their own, the drive put in a fresh
// state with the virtual drive's commands. Header only, for test programs.
#ifndef QVL_CDTOOLS_MEDIUM_TEST_SUPPORT_H_
#define QVL_CDTOOLS_MEDIUM_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "core/test_support.h"
#include "writers/engine_test_support.h"

using Lines = std::vector<std::string>;

class MediumChecksTest : public EngineTest {
 protected:
  // An ISO image of a small tree with the preparer text (our own text).
  std::string image(const std::string& preparer) {
    std::string tree = dir.file("tree");
    std::string iso = dir.file("image" + std::to_string(images_++) + ".iso");
    std::string command = "mkdir -p " + tree + " && echo data >" + tree + "/a.txt && " +
                          "genisoimage -quiet -r -p '" + preparer + "' -o " + iso + " " + tree;
    EXPECT_EQ(system(command.c_str()), 0);
    return iso;
  }
  // The drive in a fresh state: faults off, then the commands in order.
  void drive(const Lines& commands) {
    ASSERT_EQ(vdrive("fault 1 off"), 0);
    for (const std::string& c : commands) ASSERT_EQ(vdrive(c), 0) << c;
    clock_.sleeps.clear();
    disc().reset();
    sent();
  }
  std::string logText() { return readFile(dir.file("log")); }

  int images_ = 0;
};

#endif  // QVL_CDTOOLS_MEDIUM_TEST_SUPPORT_H_
