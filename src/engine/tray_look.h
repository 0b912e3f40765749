// SPDX-License-Identifier: GPL-2.0-or-later
// A cheap look at a writer's tray between two full checks of the disc wait
// (which run a tool each): a text that changes when the tray is opened or
// closed or the disc in it changes, so that a job waiting for a disc can
// check at once when the user closes the tray instead of at its next
// poll. A virtual writer (simulation) is looked at through its drive file
// (its size, time and inode: every change of the drive changes it), a real
// one through its device file's drive status (CDROM_DRIVE_STATUS, the
// device opened without waiting for a medium, which leaves the tray
// alone).
//
// Any thread; no state. Never throws.
#ifndef QVL_ENGINE_TRAY_LOOK_H_
#define QVL_ENGINE_TRAY_LOOK_H_

#include <string>

// The look at writer (an index of the writer list); empty when no cheap
// look is possible (then the disc wait polls at its full pace only).
std::string trayLook(int writer);

#endif  // QVL_ENGINE_TRAY_LOOK_H_
