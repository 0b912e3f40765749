// SPDX-License-Identifier: GPL-2.0-or-later
// Sha1 computes the SHA-1 digest of a byte stream fed in pieces of any size
// (FIPS 180-4). SHA-1 is no longer fit for signatures or manifests; it is
// here only because the browser connection's handshake proves itself with
// it. One thread uses an object.
#ifndef QVL_CORE_SHA1_H_
#define QVL_CORE_SHA1_H_

#include <cstddef>
#include <cstdint>

class Sha1 {
 public:
  static constexpr int kDigestSize = 20;

  Sha1();

  void update(const void* data, size_t length);
  // Ends the stream: the 20 digest bytes into digest. The object may not be
  // updated afterwards.
  void finish(uint8_t digest[kDigestSize]);

 private:
  // Hashes one block of 64 bytes at p into state_.
  void block(const uint8_t* p);

  uint32_t state_[5];
  uint64_t length_;  // bytes fed so far
  uint8_t buffer_[64];
};

#endif  // QVL_CORE_SHA1_H_
