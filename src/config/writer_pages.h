// SPDX-License-Identifier: GPL-2.0-or-later
// The writers table of the configuration editor: one row per detected
// writer with its number, its description and a speed selector for each
// medium. Pure text producers over the Config; any thread (they read the
// writer list and the speed items through their locks).
#ifndef QVL_CONFIG_WRITER_PAGES_H_
#define QVL_CONFIG_WRITER_PAGES_H_

#include "core/string.h"

class Config;

// "<tr>" + a cell for the number (from 1), the description (a row header)
// and the speed selectors of "CD" to "BD-RE" + "</tr>" for every writer.
// A medium the drive has no speed item for gets an empty cell. Without a
// writer, one row that says none was found.
String writersTable(const Config& config);

// The header row of that table: number, writer and one column per medium
// (the reading speeds of "CD" and "DVD" marked as such), in the order of
// the cells. For "<!-- writersHead -->".
String writersTableHead();

// The selector of the speed item configKey + "." + medium of writer
// (index), labelled with the medium and the writer's number: "-" for 0 and the offered speeds up to
// 64x (32x for "DVD", 16x for the DVD writing media), the item's active value selected (an item
// that is not an Integer counts as 0). Throws Exception* name " does not
// exist" for a missing item and "no writer <index>" for a writer not in
// use.
String speedSelect(const Config& config, int writer, const char* medium);

#endif  // QVL_CONFIG_WRITER_PAGES_H_
