// SPDX-License-Identifier: GPL-2.0-or-later
// DriveRecord is everything known about one virtual drive: its description
// (vendor, model, revision, CD or DVD writer, speeds), its fault settings,
// the tray, the disc in it and the autoloader. It is kept as the text file
// "drive" (key=value lines) in the drive's folder and is read and written
// only under the drive's lock (LockedDrive). Value type.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/disc.h"
#include "lib/faults.h"

namespace qvl::sim {

struct DriveRecord {
  // Description, fixed when the drive is created.
  std::string vendor = "QVL";
  std::string model;
  std::string revision = "1.00";
  bool dvdWriter = false;
  bool bdWriter = false;  // writes BD-R and BD-RE too (a BD writer is a DVD writer)
  int cdSpeed = 24;       // highest CD writing speed
  int dvdSpeed = 8;       // highest DVD writing speed (DVD writers)
  int bdSpeed = 6;        // highest BD writing speed (BD writers)

  Faults faults;

  // Tray and medium. A disc may lie in an open tray.
  bool trayOpen = false;
  std::optional<Disc> disc;
  // Autoloader: medium of the blanks it inserts ("" = off), and whether the
  // open tray is due for it (opened since the autoloader last ran).
  std::string autoload;
  std::string autoloadMaker;  // manufacturer of those blanks, "" for the default
  bool swapPending = false;
  int notReadyLeft = 0;  // inquiries still answered "becoming ready"
  int busyPid = 0;       // tool writing or blanking right now
  int lastSerial = 0;    // serial of the last disc inserted

  std::string serialize() const;
  static DriveRecord parse(const std::string& text);

  // Highest writing speed for the disc in the drive (or the CD speed).
  int maxSpeed() const;
  bool writes(MediumType type) const;
  // The profile numbers the drive lists (GET CONFIGURATION), highest first,
  // and the current one (0 without a disc).
  std::vector<int> profiles() const;
  int currentProfile() const;
};

}  // namespace qvl::sim
