#include "store/staged_digest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace {

std::string plainDigest(const std::string& data) {
  Sha256 sha;
  sha.update(data.data(), data.size());
  char hex[Sha256::kHexSize];
  sha.finishHex(hex);
  return hex;
}

// Pieces of every size through both ways in, across many stage hand-overs,
// give the digest of the whole; so does a file smaller than a stage.
TEST(StagedDigestTest, AnyMixOfPiecesGivesTheDigestOfTheWhole) {
  std::mt19937 random(11);
  for (size_t total : {size_t{0}, size_t{1000}, StagedDigest::kStageBytes,
                       7 * StagedDigest::kStageBytes + 12345}) {
    std::string data(total, '\0');
    for (char& c : data) c = static_cast<char>(random());
    StagedDigest digest;
    size_t at = 0;
    while (at < total) {
      size_t piece = std::min<size_t>(total - at, random() % 40000 + 1);
      if (random() % 2 == 0) {
        char* room = digest.room(piece);
        memcpy(room, data.data() + at, piece);
        digest.commit(piece);
      } else {
        digest.update(data.data() + at, piece);
      }
      at += piece;
    }
    char hex[Sha256::kHexSize];
    digest.finishHex(hex);
    EXPECT_EQ(hex, plainDigest(data)) << total << " bytes";
  }
}

// A digest dropped in the middle (an upload that failed) stops its worker.
TEST(StagedDigestTest, ADroppedDigestStopsItsWorker) {
  std::string data(3 * StagedDigest::kStageBytes, 'd');
  auto digest = std::make_unique<StagedDigest>();
  digest->update(data.data(), data.size());
  digest.reset();
}

}  // namespace
