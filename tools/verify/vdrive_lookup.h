// SPDX-License-Identifier: GPL-2.0-or-later
// How QVLverify-dummy, the verify program of the simulation mode, finds the
// disc of a virtual drive: a writer's device path /dev/srK or /dev/scdK names
// virtual drive K+1, and the program qvl-vdrive beside QVLverify-dummy,
// run as "qvl-vdrive disc N", prints the path of the file holding that
// drive's disc (a non-zero exit status means no disc). Single-threaded.
#pragma once

#include <optional>
#include <string>

namespace qvl::tools {

// The virtual drive number (from 1) of a writer's device path, or nothing
// when the path is not of the form /dev/srK or /dev/scdK.
std::optional<int> virtualDriveNumber(const std::string& device);

// Runs `tool` with "disc" and `drive` (no shell) and returns the first line
// of its output. Throws VerifyError when the tool cannot be run, fails or
// prints nothing, or does not end within `timeout_ms`.
std::string virtualDiscFile(const std::string& tool, int drive, int timeout_ms);

// The directory of the running program (from /proc/self/exe).
std::string ownDirectory();

}  // namespace qvl::tools
