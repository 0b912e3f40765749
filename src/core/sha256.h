// SPDX-License-Identifier: GPL-2.0-or-later
// Sha256 computes the SHA-256 digest of a byte stream fed in pieces of any
// size (FIPS 180-4). It makes the disc manifests ("SHA256SUMS") that let a
// disc be checked against itself years after it was written. The hash uses
// the processor's SHA instructions where there are any. One thread uses an
// object. This file and sha256.cc depend on nothing else of the library, so
// that the companion programs can build them in.
#ifndef QVL_CORE_SHA256_H_
#define QVL_CORE_SHA256_H_

#include <cstddef>
#include <cstdint>

class Sha256 {
 public:
  static constexpr int kDigestSize = 32;
  // Lower-case hex digits of a digest and the terminating NUL.
  static constexpr int kHexSize = 2 * kDigestSize + 1;

  Sha256();

  void update(const void* data, size_t length);
  // Ends the stream: 64 lower-case hex digits into hex. The object may not
  // be updated afterwards.
  void finishHex(char hex[kHexSize]);

 private:
  // Hashes count blocks of 64 bytes at p into state_.
  void blocks(const uint8_t* p, size_t count);

  uint32_t state_[8];
  uint64_t length_;  // bytes fed so far
  uint8_t buffer_[64];
};

#endif  // QVL_CORE_SHA256_H_
