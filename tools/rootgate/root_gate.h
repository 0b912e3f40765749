// SPDX-License-Identifier: GPL-2.0-or-later
// The work of QVLrootGate, the helper that is installed set-user-id root and
// run by the daemon's unprivileged user: handing an optical drive's device
// node to that user, and listing the IDE drives the kernel knows. Because the
// caller names the path, prepareDevice refuses everything but the device node
// of an optical drive and never gives a node to root. The file-system roots
// are parameters so that tests can point them at a tree of their own; the
// program passes "/sys" and "/proc". Single-threaded.
#pragma once

#include <ostream>
#include <string>

namespace qvl::tools {

// Gives the device node `dev_path` (links resolved) to the user `uid_text`
// (decimal) and adds owner read and write to its mode. Returns an empty text
// on success, else the one-line reason of the refusal or failure.
std::string prepareDevice(const std::string& dev_path, const std::string& uid_text,
                          const std::string& sys_root);

// Writes one line "device media driver" for each IDE drive found under
// `proc_root`/ide (hda to hdz): the device file, the first word of its
// "media" file and of its "driver" file. Writes nothing when there is none.
void listIdeDevices(const std::string& proc_root, std::ostream& out);

}  // namespace qvl::tools
