// SPDX-License-Identifier: GPL-2.0-or-later
// QVLverify-dummy finds the disc files of virtual drives through qvl-vdrive.
// A tiny stand-in script plays qvl-vdrive beside a copy of the program, as
// the program looks for it in its own directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "testing/iso_builder.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace qvl::tools {
namespace {

using testing::TempDir;
using testing::writeFile;

class VerifyDummyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(tmp_ / "src/a.txt", "alpha\n");
    writeFile(tmp_ / "src/d/b.bin", std::string(300000, 'b'));
    testing::makeIso({"-rational-rock", "-preparer", "Key: carol, test"}, tmp_ / "src",
                     tmp_ / "drive1.disc");
    testing::copyFile(tmp_ / "drive1.disc", tmp_ / "drive2.disc");
    // The stand-in qvl-vdrive notes each call (with one variable of its
    // environment); drives 1 and 2 hold discs, every other drive is empty.
    // clang-format off
    const std::string script = "#!/bin/sh\n"
                               "echo \"$QVL_VDRIVE_TEST_NOTE $@\" >> " + tmp_ / "calls" + "\n" +
                               "case \"$1 $2\" in\n" +
                               "  'disc 1') echo " + tmp_ / "drive1.disc" + " ;;\n" +
                               "  'disc 2') echo " + tmp_ / "drive2.disc" + " ;;\n" +
                               "  *) exit 1 ;;\n" +
                               "esac\n";
    // clang-format on
    writeFile(tmp_ / "bin/qvl-vdrive", script);
    ASSERT_EQ(chmod((tmp_ / "bin/qvl-vdrive").c_str(), 0755), 0);
    testing::copyFile(testing::binPath("QVLverify-dummy"), dummy_);
    ASSERT_EQ(chmod(dummy_.c_str(), 0755), 0);
  }

  testing::RunResult run(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {dummy_};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::runProgram(argv);
  }

  TempDir tmp_;
  std::string dummy_ = tmp_ / "bin/QVLverify-dummy";
};

TEST_F(VerifyDummyTest, WriterDevicesNameVirtualDrives) {
  // qvl-vdrive sees the environment the daemon gave the program.
  setenv("QVL_VDRIVE_TEST_NOTE", "from-daemon", 1);
  const auto dir = run({"maxSpeed=16", tmp_ / "src", "/dev/sr0"});
  unsetenv("QVL_VDRIVE_TEST_NOTE");
  EXPECT_EQ(dir.exit_code, 0) << dir.out;
  EXPECT_EQ(testing::readFile(tmp_ / "calls"), "from-daemon disc 1\n");

  const auto header = run({"-readISOHeader", "0", "/dev/scd1"});
  EXPECT_EQ(header.out, "preparer ID = Key: carol, test\n");

  // A copy job: the master disc is in drive 2.
  const auto copy = run({"maxSpeed=16", "/dev/scd1", "/dev/sr0"});
  EXPECT_EQ(copy.exit_code, 0) << copy.out;
  testing::flipByte(tmp_ / "drive1.disc", 40000);
  const auto differs = run({"maxSpeed=16", "/dev/scd1", "/dev/sr0"});
  EXPECT_EQ(differs.exit_code, 1);
  EXPECT_NE(differs.out.find("error: the copy differs from the master at offset 40000\n"),
            std::string::npos)
      << differs.out;
}

TEST_F(VerifyDummyTest, DriveWithoutDiscOrUnknownDeviceFails) {
  for (const std::string& device :
       std::vector<std::string>{"/dev/sr4", "/dev/hdc", "/dev/sr", tmp_ / "drive1.disc"}) {
    const auto r = run({"maxSpeed=16", tmp_ / "src", device});
    EXPECT_EQ(r.exit_code, 2) << device;
    EXPECT_TRUE(r.out.starts_with("error: ")) << r.out;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
  }
}

}  // namespace
}  // namespace qvl::tools
