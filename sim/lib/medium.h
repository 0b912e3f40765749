// SPDX-License-Identifier: GPL-2.0-or-later
// The kinds of media a virtual drive takes and their fixed figures: capacity
// in blocks, whether they can be erased, the speed they are rated for, the
// ATIP manufacturer index they report and the manufacturer a disc reports
// unless it was given one of its own. Pure data; any thread.
#pragma once

#include <optional>
#include <string_view>

namespace qvl::sim {

enum class MediumType { CdR, CdRw, DvdR, DvdRw, DvdPlusR, DvdPlusRw, BdR, BdRe };

struct MediumInfo {
  MediumType type;
  const char* name;  // "CD-R", "DVD+RW", ...
  bool dvd;          // written with the DVD tools: DVD and Blu-ray media
  bool bd;           // a Blu-ray disc
  bool erasable;
  long capacityBlocks;    // blocks of user data on a blank disc (one layer)
  int ratedSpeed;         // highest speed the medium is rated for
  int manufacturerIndex;  // ATIP manufacturer index (CD only)
  const char* profile;    // profile text of the media info, "1Ah, DVD+RW"
  // The manufacturer of a disc that was given none: the ATIP manufacturer
  // of a CD (cdrecord -atip), the media ID of a DVD or BD (dvd+rw-mediainfo).
  const char* maker;
};

const MediumInfo& mediumInfo(MediumType type);
std::optional<MediumType> parseMedium(std::string_view name);
// Whether text may be a disc's manufacturer: 1 to kMaxMakerLength
// printable ASCII characters, so that it fits on one line of any tool.
constexpr size_t kMaxMakerLength = 40;
bool validMaker(std::string_view text);

// Block sizes of the disc file: data sectors and audio frames.
constexpr long kDataBlockBytes = 2048;
constexpr long kAudioBlockBytes = 2352;
// Bytes per second written at speed 1: CD (75 blocks) and DVD.
constexpr double kCdBytesPerSecond = 75.0 * kDataBlockBytes;
constexpr double kDvdBytesPerSecond = 1385000.0;
constexpr double kBdBytesPerSecond = 4495500.0;
// Blocks a blank Blu-ray disc of one layer holds unformatted (25 GB); a
// dual-layer disc holds twice as many.
constexpr long kBdLayerBlocks = 12219392;
// The spare area of the smallest format of a BD-R or BD-RE, in blocks
// (256 MB): what growisofs leaves when it pre-formats a blank BD.
constexpr long kBdMinimalSpareBlocks = 131072;

}  // namespace qvl::sim
