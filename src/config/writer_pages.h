// The writers table of the configuration editor: one row per detected
// writer with its number, its description and a speed selector for each
// medium. Pure text producers over the Config; any thread (they read the
// writer list and the speed items through their locks).
#ifndef QVL_CONFIG_WRITER_PAGES_H_
#define QVL_CONFIG_WRITER_PAGES_H_

#include "core/string.h"

class Config;

// "<tr>" + a cell for the number (from 1), the description and the speed
// selectors of "CD" to "DVD+RW" + "</tr>" for every writer. A medium the
// drive has no speed item for gets an empty cell.
String writersTable(const Config& config);

// The selector of the speed item configKey + "." + medium of writer
// (index): "-" for 0 and the offered speeds up to 64x (32x for "DVD", 16x
// for the DVD writing media), the item's active value selected (an item
// that is not an Integer counts as 0). Throws Exception* name " does not
// exist" for a missing item and "no writer <index>" for a writer not in
// use.
String speedSelect(const Config& config, int writer, const char* medium);

#endif  // QVL_CONFIG_WRITER_PAGES_H_
