// SPDX-License-Identifier: GPL-2.0-or-later
#include "store/staged_digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "core/exception.h"
#include "core/test_support.h"

namespace {

// Pieces of every size through both ways in, across many stage hand-overs
// and many turns of the ring (copied bytes come faster than they are
// hashed, so the upload also waits for the worker), give the digest of the
// whole; so does a file smaller than a stage.
TEST(StagedDigestTest, AnyMixOfPiecesGivesTheDigestOfTheWhole) {
  std::mt19937 random(11);
  for (size_t total :
       {size_t{0}, size_t{1000}, StagedDigest::kStageBytes, 7 * StagedDigest::kStageBytes + 12345,
        5 * StagedDigest::kStages * StagedDigest::kStageBytes + 1}) {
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
    EXPECT_EQ(hex, sha256Hex(data)) << total << " bytes";
  }
}

// With a sink every byte reaches it once and in order, whatever the
// pieces, from the worker and at finishHex; the digest is the same.
TEST(StagedDigestTest, TheSinkGetsEveryByteInOrder) {
  std::mt19937 random(5);
  for (size_t total : {size_t{10}, StagedDigest::kStageBytes + 1,
                       3 * StagedDigest::kStages * StagedDigest::kStageBytes + 777}) {
    std::string data(total, '\0');
    for (char& c : data) c = static_cast<char>(random());
    std::string written;
    StagedDigest digest(
        [&written](const char* bytes, size_t length) { written.append(bytes, length); });
    for (size_t at = 0; at < total;) {
      size_t piece = std::min<size_t>(total - at, random() % 300000 + 1);
      char* room = digest.room(piece);
      size_t taken = std::min(piece, StagedDigest::kStageBytes);
      memcpy(room, data.data() + at, taken);
      digest.commit(taken);
      at += taken;
    }
    char hex[Sha256::kHexSize];
    digest.finishHex(hex);
    EXPECT_EQ(hex, sha256Hex(data)) << total << " bytes";
    EXPECT_TRUE(written == data) << total << " bytes";
  }
}

// The sink's first failure comes out once on the owner's thread, on the
// worker's piece or on the last one at finishHex, and nothing more is
// written after it.
TEST(StagedDigestTest, ASinkFailureIsThrownOnceAndStopsTheWriting) {
  struct Case {
    size_t total;
    int failingCall;
  };
  for (Case c : {Case{100, 1}, Case{20 * StagedDigest::kStageBytes, 3}}) {
    int calls = 0;
    StagedDigest digest([&calls, c](const char*, size_t) {
      if (++calls == c.failingCall) throw new Exception("disk on fire");
    });
    std::string data(c.total, 'x');
    int thrown = 0;
    for (size_t at = 0; at < c.total; at += StagedDigest::kStageBytes / 2) {
      try {
        digest.update(data.data() + at, std::min(StagedDigest::kStageBytes / 2, c.total - at));
      } catch (Exception* e) {
        EXPECT_STREQ(e->getMessage(), "disk on fire");
        delete e;
        thrown++;
      }
    }
    char hex[Sha256::kHexSize];
    try {
      digest.finishHex(hex);
    } catch (Exception* e) {
      EXPECT_STREQ(e->getMessage(), "disk on fire");
      delete e;
      thrown++;
    }
    EXPECT_EQ(thrown, 1) << c.total;
    EXPECT_EQ(calls, c.failingCall) << c.total;
  }
}

// A digest dropped in the middle (an upload that failed) stops its
// workers.
TEST(StagedDigestTest, ADroppedDigestStopsItsWorkers) {
  std::string data(3 * StagedDigest::kStageBytes, 'd');
  auto digest = std::make_unique<StagedDigest>([](const char*, size_t) {});
  digest->update(data.data(), data.size());
  digest.reset();
}

}  // namespace
