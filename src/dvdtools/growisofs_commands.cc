// SPDX-License-Identifier: GPL-2.0-or-later
#include "dvdtools/growisofs_commands.h"

#include <cstring>

#include "process/process.h"

// The arguments go in the order growisofs reads them: the session option comes first, then the
// target. Without an image file the device stands alone, and the caller has to add the directory's
// mkisofs options after this returns.
void GrowisofsCommands::write(Process& p, const GrowisofsSettings& s) {
  p.addArg(s.newDisc ? "-Z" : "-M");
  if (s.imageFile != nullptr) {
    p.addArg(EMPTY.append(s.device)->append("=")->append(s.imageFile));
  } else {
    p.addArg(EMPTY.append(s.device));
  }
  // All sub-options share one comma-joined argument: with forceTty and noSpare both set it reads
  // "-use-the-force-luke=notray,tty,spare:none".
  p.addArg(EMPTY.append("-use-the-force-luke=notray")
               ->append(s.forceTty ? ",tty" : "")
               ->append(s.noSpare ? ",spare:none" : ""));
  if (s.dryRun) p.addArg("-dry-run");
  if (s.overburn) p.addArg("-overburn");
  if (s.speed > 0) p.addArg("-speed=%d", s.speed);
  if (s.dvdVideo) p.addArg("-dvd-video");
}

void GrowisofsCommands::blank(Process& p, const char* device, const char* mode,
                              const char* emptyDirectory, bool dryRun, int speed) {
  p.addArg("-Z");
  // emptyDirectory is read for mode "all" only.
  if (strcmp(mode, "all") == 0) {
    p.addArg(EMPTY.append(device));
    p.addArg(EMPTY.append(emptyDirectory));
  } else {
    p.addArg(EMPTY.append(device)->append("=/dev/zero"));
  }
  p.addArg("-use-the-force-luke");
  if (dryRun) p.addArg("-dry-run");
  if (speed > 0) p.addArg("-speed=%d", speed);
}
