// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers of the blanking, copying and verifying tests: a small tree of
// files and its ISO image, made with the real genisoimage. Header only, for
// test programs.
#ifndef QVL_CDTOOLS_DISC_TEST_SUPPORT_H_
#define QVL_CDTOOLS_DISC_TEST_SUPPORT_H_

#include <cstdlib>
#include <string>

// The tree at tree (a.txt, and sub/b.bin of bytes random bytes) and its
// Rock Ridge image at image. Paths are the test's scratch paths. True when
// both were made.
inline bool makeImage(const std::string& tree, const std::string& image, long bytes) {
  std::string command = "mkdir -p " + tree + "/sub && echo data >" + tree + "/a.txt && head -c " +
                        std::to_string(bytes) + " /dev/urandom >" + tree + "/sub/b.bin && " +
                        "genisoimage -quiet -r -o " + image + " " + tree;
  return system(command.c_str()) == 0;
}

#endif  // QVL_CDTOOLS_DISC_TEST_SUPPORT_H_
