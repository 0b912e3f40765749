// SPDX-License-Identifier: GPL-2.0-or-later
// The text of "qvl-vdrive status": one block of lines per drive telling its
// addresses, description, tray, medium, sessions, bytes written, autoloader
// and faults. Pure function of a drive record.
#pragma once

#include <string>

#include "lib/drive_record.h"

namespace qvl::sim {

std::string statusText(int drive, const DriveRecord& record);

}  // namespace qvl::sim
