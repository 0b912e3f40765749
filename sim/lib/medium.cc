// SPDX-License-Identifier: GPL-2.0-or-later
#include "lib/medium.h"

namespace qvl::sim {
namespace {

// 359849 blocks are the 79:59:74 lead-out start of an 80-minute CD.
const MediumInfo kMedia[] = {
    {MediumType::CdR, "CD-R", false, false, false, 359849, 52, 3, "08h, CD-R", "QVL Virtual Media"},
    {MediumType::CdRw, "CD-RW", false, false, true, 359849, 24, 11, "0Ah, CD-RW",
     "QVL Virtual Media"},
    {MediumType::DvdR, "DVD-R", true, false, false, 2298496, 16, 0, "11h, DVD-R Sequential",
     "QVLVIRT01"},
    {MediumType::DvdRw, "DVD-RW", true, false, true, 2298496, 6, 0,
     "13h, DVD-RW Restricted Overwrite", "QVLVIRT02"},
    {MediumType::DvdPlusR, "DVD+R", true, false, false, 2295104, 16, 0, "1Bh, DVD+R",
     "QVLVIRT/R01"},
    {MediumType::DvdPlusRw, "DVD+RW", true, false, true, 2295104, 8, 0, "1Ah, DVD+RW",
     "QVLVIRT/W01"},
    // A BD-R in sequential recording mode (SRM), the state of a blank one.
    {MediumType::BdR, "BD-R", true, true, false, kBdLayerBlocks, 6, 0, "41h, BD-R SRM",
     "QVLVRT/R01"},
    {MediumType::BdRe, "BD-RE", true, true, true, kBdLayerBlocks, 2, 0, "43h, BD-RE", "QVLVRT/E01"},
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

bool validMaker(std::string_view text) {
  if (text.empty() || text.size() > kMaxMakerLength) return false;
  for (char c : text) {
    if (c < ' ' || c > '~') return false;
  }
  return true;
}

}  // namespace qvl::sim
