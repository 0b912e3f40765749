// SPDX-License-Identifier: GPL-2.0-or-later
// Environment of the virtual drive tools: where the drive set lives, how fast
// simulated operations run, and the small helpers every tool shares for
// turning errno into text. Free functions, safe to call from any thread.
#pragma once

#include <string>

namespace qvl::sim {

// Folder of the drive set: $QVL_VDRIVES, else "/var/QVLserver/vdrives".
std::string vdrivesRoot();

// Pace factor from $QVL_VDRIVE_PACE: 1 (default) runs at the drive's speed,
// 0 runs as fast as the machine allows, any other positive number divides
// every simulated duration by it (10 = ten times faster than real).
double paceFactor();

// Text of an errno value.
std::string errnoText(int err);

}  // namespace qvl::sim
