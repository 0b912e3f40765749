// SPDX-License-Identifier: GPL-2.0-or-later
// The command line shared by QVLverify and QVLverify-dummy:
//   PROGRAM maxSpeed=S SOURCE DEVICE      compare the disc in DEVICE with SOURCE
//   PROGRAM -readISOHeader SECTOR DEVICE  print "preparer ID = " and the text
//   PROGRAM --manifest DEVICE|IMAGE       check the disc against its own
//                                         manifest "SHA256SUMS"
// The two programs differ only in how a drive's name becomes the file that
// holds its disc, which DriveFiles supplies. Exit status: 0 all matched,
// 1 differences found, 2 the run could not be done, 3 cancelled.
#pragma once

#include <cstdio>
#include <string>

namespace qvl::tools {

inline constexpr int kExitMatched = 0;
inline constexpr int kExitDifferent = 1;
inline constexpr int kExitFailed = 2;
inline constexpr int kExitCancelled = 3;

class DriveFiles {
 public:
  virtual ~DriveFiles() = default;
  // The file to read for the disc in the drive named `device`. Throws
  // VerifyError when there is none.
  virtual std::string discFile(const std::string& device) const = 0;
  // Whether SOURCE names a drive holding a master disc (a copy job) rather
  // than a directory or an image file.
  virtual bool isDrive(const std::string& source) const = 0;
};

// Runs one command; all output lines go to `out`. A program with raised
// rights opens the drives first and then gives those rights up for good.
int runVerifyCommand(int argc, char** argv, const DriveFiles& drives, std::FILE* out);

}  // namespace qvl::tools
