// SPDX-License-Identifier: GPL-2.0-or-later
// The text edit behind saving the configuration: the lines of the items
// are put into the text of the configuration file so that comments, blank
// lines, lines of other settings and the order of ordinary items stay as
// they were. Pure text work, no state; any thread.
#ifndef QVL_CONFIG_CONFIG_FILE_UPDATE_H_
#define QVL_CONFIG_CONFIG_FILE_UPDATE_H_

#include <string>
#include <vector>

// One item as it is written: its name and its line (name "=" file value).
struct SavedItem {
  std::string name;
  std::string line;
};

// Returns text with every item's line in it, item by item in the given
// order:
// - a line setting the item (optional blanks, the name in any case, then a
//   blank, tab, "=" or the line's end) is replaced by the item's line;
//   only the first such line;
// - else the first commented-out example ("#" directly followed by the
//   name) is replaced;
// - else the line is appended.
// Writer speed items (names beginning "device.") are instead removed from
// where they stand and appended at the end; a writing speed of 0 (a line
// ending "=0", but not ".CD=0", the reading speed) is not written at all.
// A text that does not end in a line feed gets one first.
std::string updateConfigText(std::string text, const std::vector<SavedItem>& items);

#endif  // QVL_CONFIG_CONFIG_FILE_UPDATE_H_
