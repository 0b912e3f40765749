// SPDX-License-Identifier: GPL-2.0-or-later
// Mapping of the addresses under which the tools are told about a drive to
// the drive's number. Drive N answers to the bus address 0,N-1,0 (also with
// an "ATA:" or "ATAPI:" prefix) and to the block devices /dev/srK and
// /dev/scdK with K = N-1. Pure functions.
#pragma once

#include <string>
#include <string_view>

namespace qvl::sim {

// The drive number named by `address`, or 0 when it names no drive.
int driveFromAddress(std::string_view address);

// The bus address "0,N-1,0" and the block device "/dev/srK" of drive N.
std::string busAddress(int drive);
std::string blockDevice(int drive);

}  // namespace qvl::sim
