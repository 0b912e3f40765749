// SPDX-License-Identifier: GPL-2.0-or-later
// The command line of growisofs-dummy: -Z or -M with the device (and for -Z
// or -M "=IMAGE" an image to copy), the tool's own options, and everything
// else, which are the options and paths handed to mkisofs.
#pragma once

#include <string>
#include <vector>

namespace qvl::sim {

struct GrowisofsOptions {
  bool version = false;
  bool initial = false;  // -Z (else -M)
  std::string device;
  std::string image;        // after "=", empty for a directory run
  bool force = false;       // -use-the-force-luke
  bool noTray = false;      // -use-the-force-luke=notray
  bool noTtyCheck = false;  // -use-the-force-luke alone or with "tty"
  // Pre-format of a blank BD: -1 none ("spare:none"), 0 the minimal spare
  // area (the default, "spare:min"), 1 the medium's default ("spare").
  int spare = 0;
  bool dryRun = false, overburn = false, dvdVideo = false, dvdCompat = false;
  int speed = 0;
  std::vector<std::string> mkisofsArgs;
};

// Throws SimError for a malformed command line.
GrowisofsOptions parseGrowisofsOptions(int argc, char** argv);

}  // namespace qvl::sim
