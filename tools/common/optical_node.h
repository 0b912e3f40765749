// SPDX-License-Identifier: GPL-2.0-or-later
// Tells whether a device node belongs to an optical drive, from the kernel's
// own view of the device in sysfs: the SCSI peripheral type 5 (CD/DVD) of the
// device behind a block node (/dev/srN) or a SCSI generic character node
// (/dev/sgN), or the "cdrom" media of an IDE drive. The set-user-id helpers
// use it to decide whether a node named by their caller may be touched with
// root rights. Pure function of the file system; any thread.
#pragma once

#include <sys/stat.h>

#include <string>

namespace qvl::tools {

// The sysfs mount point used by the installed programs.
inline constexpr const char* kSysRoot = "/sys";

// True when `st` (from fstat of the opened node, links already resolved)
// describes a block or character device whose kernel device class under
// `sys_root` is an optical drive. Regular files, directories, terminals and
// every other device answer false.
bool isOpticalDriveNode(const struct stat& st, const std::string& sys_root);

}  // namespace qvl::tools
