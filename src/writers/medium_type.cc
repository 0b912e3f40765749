// SPDX-License-Identifier: GPL-2.0-or-later
#include "writers/medium_type.h"

#include <cstring>

// Sorts media by the prefix of their type name, so variants such as "BD-R RRM" need no entries of
// their own.
bool isDvdToolMedium(const char* medium) {
  return strncmp(medium, "DVD", 3) == 0 || strncmp(medium, "BD-", 3) == 0;
}

bool isDvdToolMedium(const SharedText& type) {
  return type.startsWith("DVD") || type.startsWith("BD-");
}

int dvdToolBlocks(const SharedText& type) {
  return type.startsWith("BD-") ? kBdBlocks : kDvdBlocks;
}

int dvdToolBlocks(const DiscInfo& disc) {
  bool known = disc.mediumType.startsWith("BD-") && disc.blocksTotal > 0;
  return known ? disc.blocksTotal.load() : dvdToolBlocks(disc.mediumType);
}

bool isWriteOnceBd(const SharedText& type) {
  // "BD-RE" also starts with "BD-R", so the rewritable discs must be excluded explicitly.
  return type.startsWith("BD-R") && !type.startsWith("BD-RE");
}
