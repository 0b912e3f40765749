// SPDX-License-Identifier: GPL-2.0-or-later
// The program path a check runs for a tool. Any thread.
#ifndef QVL_CONFIG_TOOL_PATH_H_
#define QVL_CONFIG_TOOL_PATH_H_

#include "core/string.h"

class Config;

// Config::getToolPath(tool) with trailing '/' characters removed. Throws
// as getToolPath.
String toolPath(const Config& config, const char* tool);

#endif  // QVL_CONFIG_TOOL_PATH_H_
