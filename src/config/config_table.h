// SPDX-License-Identifier: GPL-2.0-or-later
// The built-in configuration items: the one table of every item's name,
// type and default, in the case-insensitive order of the names. Defaults of
// the directory and tool path items come from the environment (BINDIR,
// TOOLSDIR, SPOOLDIR, ...) and are computed when the items are made.
//
// makeTableItems reads the environment and the file system; call it from the
// thread that loads the configuration.
#ifndef QVL_CONFIG_CONFIG_TABLE_H_
#define QVL_CONFIG_CONFIG_TABLE_H_

#include "config/config_item.h"

// Number of built-in items.
constexpr int kTableItemCount = 92;

// Fills items[0..kTableItemCount-1] with new heap items holding their
// defaults; the caller owns them. configDir is the directory the
// defaultFilesDir default lies in.
void makeTableItems(const char* configDir, ConfigItem* items[kTableItemCount]);

// Default of a tool path item: the directory is the environment variable
// variable when set, else directory; the path is that directory, "/" and
// tool. For BINDIR only, when nothing exists there, "/usr/bin/tool" and then
// "/usr/local/bin/tool" are tried and the first that exists is taken; if
// neither exists the first path stays. New String owned by the caller.
String* toolPathDefault(const char* tool, const char* variable, const char* directory);

#endif  // QVL_CONFIG_CONFIG_TABLE_H_
