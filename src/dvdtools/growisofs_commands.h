// SPDX-License-Identifier: GPL-2.0-or-later
// GrowisofsCommands builds the daemon's command lines of growisofs: writing
// a session (a directory whose mkisofs options follow, or an image file)
// and blanking a rewritable DVD. The functions only add arguments to a
// Process made on the growisofs path; the caller decides the settings from
// the job, the configuration and the disc, and starts and reads the run.
// They throw what Process::addArg throws. Any thread; no state.
#ifndef QVL_DVDTOOLS_GROWISOFS_COMMANDS_H_
#define QVL_DVDTOOLS_GROWISOFS_COMMANDS_H_

class Process;

struct GrowisofsSettings {
  const char* device = "";          // the writer's block device
  const char* imageFile = nullptr;  // an image file to copy; null: a directory follows
  bool newDisc = false;             // "-Z": write from the start (else "-M", a further session)
  bool forceTty = false;            // blankTOC or format: the tool may ask on the terminal
  bool dryRun = false;              // laserOff, or the laser is off
  bool overburn = false;            // item overburnSupport
  int speed = 0;                    // job option speed, 0 = not set
  bool dvdVideo = false;            // DVDVideo and the directory holds VIDEO_TS
  bool noSpare = false;             // a BD-R: no pre-format with a spare area
};

class GrowisofsCommands {
 public:
  GrowisofsCommands() = delete;

  // "-Z" or "-M", the device ("=" and the image file joined to it),
  // "-use-the-force-luke=notray" (",tty" appended with forceTty, then
  // ",spare:none" with noSpare),
  // "-dry-run", "-overburn", "-speed=<n>", "-dvd-video" under their
  // settings. The mkisofs options of a directory come after these.
  static void write(Process& p, const GrowisofsSettings& s);
  // "-Z", then for mode "all" the device and emptyDirectory (an empty file
  // system is written), for other modes the device joined to
  // "=/dev/zero"; "-use-the-force-luke", "-dry-run" when dryRun,
  // "-speed=<n>" when speed is above 0.
  static void blank(Process& p, const char* device, const char* mode, const char* emptyDirectory,
                    bool dryRun, int speed);
};

#endif  // QVL_DVDTOOLS_GROWISOFS_COMMANDS_H_
