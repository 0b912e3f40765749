// The kinds of media a virtual drive takes and their fixed figures: capacity
// in blocks, whether they can be erased, the speed they are rated for and the
// ATIP manufacturer index they report. Pure data; any thread.
#pragma once

#include <optional>
#include <string_view>

namespace qvl::sim {

enum class MediumType { CdR, CdRw, DvdR, DvdRw, DvdPlusR, DvdPlusRw };

struct MediumInfo {
  MediumType type;
  const char* name;  // "CD-R", "DVD+RW", ...
  bool dvd;
  bool erasable;
  long capacityBlocks;    // blocks of user data on a blank disc
  int ratedSpeed;         // highest speed the medium is rated for
  int manufacturerIndex;  // ATIP manufacturer index (CD only)
  const char* profile;    // profile text of the media info, "1Ah, DVD+RW"
};

const MediumInfo& mediumInfo(MediumType type);
std::optional<MediumType> parseMedium(std::string_view name);

// Block sizes of the disc file: data sectors and audio frames.
constexpr long kDataBlockBytes = 2048;
constexpr long kAudioBlockBytes = 2352;
// Bytes per second written at speed 1: CD (75 blocks) and DVD.
constexpr double kCdBytesPerSecond = 75.0 * kDataBlockBytes;
constexpr double kDvdBytesPerSecond = 1385000.0;

}  // namespace qvl::sim
