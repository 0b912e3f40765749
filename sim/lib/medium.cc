// SPDX-License-Identifier: GPL-2.0-or-later
#include "lib/medium.h"

namespace qvl::sim {
namespace {

// 359849 blocks are the 79:59:74 lead-out start of an 80-minute CD.
const MediumInfo kMedia[] = {
    {MediumType::CdR, "CD-R", false, false, false, 359849, 52, 3, "08h, CD-R"},
    {MediumType::CdRw, "CD-RW", false, false, true, 359849, 24, 11, "0Ah, CD-RW"},
    {MediumType::DvdR, "DVD-R", true, false, false, 2298496, 16, 0, "11h, DVD-R Sequential"},
    {MediumType::DvdRw, "DVD-RW", true, false, true, 2298496, 6, 0,
     "13h, DVD-RW Restricted Overwrite"},
    {MediumType::DvdPlusR, "DVD+R", true, false, false, 2295104, 16, 0, "1Bh, DVD+R"},
    {MediumType::DvdPlusRw, "DVD+RW", true, false, true, 2295104, 8, 0, "1Ah, DVD+RW"},
    // A BD-R in sequential recording mode (SRM), the state of a blank one.
    {MediumType::BdR, "BD-R", true, true, false, kBdLayerBlocks, 6, 0, "41h, BD-R SRM"},
    {MediumType::BdRe, "BD-RE", true, true, true, kBdLayerBlocks, 2, 0, "43h, BD-RE"},
};

}  // namespace

const MediumInfo& mediumInfo(MediumType type) {
  for (const MediumInfo& info : kMedia) {
    if (info.type == type) return info;
  }
  return kMedia[0];
}

std::optional<MediumType> parseMedium(std::string_view name) {
  for (const MediumInfo& info : kMedia) {
    if (name == info.name) return info.type;
  }
  return std::nullopt;
}

}  // namespace qvl::sim
