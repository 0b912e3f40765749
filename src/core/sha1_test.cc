// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/sha1.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks Sha1 against known digests and against itself when the same bytes arrive in different
// pieces. hexOf ends the stream of the object it is given, so an object can go through it only
// once. sha1Hex therefore makes a fresh one for each text.
std::string hexOf(Sha1& sha) {
  uint8_t digest[Sha1::kDigestSize];
  sha.finish(digest);
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : digest) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

std::string sha1Hex(const std::string& text) {
  Sha1 sha;
  sha.update(text.data(), text.size());
  return hexOf(sha);
}

// The example messages of the standard, and the empty one.
TEST(Sha1, StandardVectors) {
  EXPECT_EQ(sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(sha1Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(sha1Hex("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno"
                    "ijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu"),
            "a49b2446a02c645bf419f995b67091253a04a259");
}

// A million "a" fed in uneven pieces crosses every block boundary case.
TEST(Sha1, PiecesOfAnySize) {
  Sha1 sha;
  std::string piece(997, 'a');
  size_t left = 1000000;
  // The sizes run from 1 to 997 and start again at 1; n is never 0, so the loop always advances.
  for (size_t n = 1; left > 0; n = n % 997 + 1) {
    size_t take = n < left ? n : left;
    sha.update(piece.data(), take);
    left -= take;
  }
  EXPECT_EQ(hexOf(sha), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

// Lengths around the padding limit (55, 56, 63, 64 bytes).
TEST(Sha1, PaddingEdges) {
  for (size_t n : {55u, 56u, 63u, 64u, 65u}) {
    std::string text(n, 'x');
    Sha1 whole;
    whole.update(text.data(), n);
    Sha1 split;
    split.update(text.data(), 1);
    // The first byte went in alone, so this call starts with a partly filled buffer.
    split.update(text.data() + 1, n - 1);
    EXPECT_EQ(hexOf(whole), hexOf(split)) << n;
  }
  // Two equal results could share the same mistake, so one length is also held against a fixed
  // digest.
  EXPECT_EQ(sha1Hex(std::string(64, 'a')), "0098ba824b5c16427bd7a1122a5a442a25ec644d");
}

}  // namespace
