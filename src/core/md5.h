// SPDX-License-Identifier: GPL-2.0-or-later
// Md5 computes the MD5 digest of a byte stream fed in pieces of any size
// (RFC 1321). Used for the checksum listings that let a client verify the
// files it burns; not for anything that needs a secure hash. One thread
// uses an object.
#ifndef QVL_CORE_MD5_H_
#define QVL_CORE_MD5_H_

#include <cstddef>
#include <cstdint>

class Md5 {
 public:
  static constexpr int kDigestSize = 16;
  // Lower-case hex digits of a digest and the terminating NUL.
  static constexpr int kHexSize = 2 * kDigestSize + 1;

  Md5();

  void update(const void* data, size_t length);
  // Ends the stream: 32 lower-case hex digits into hex. The object may not
  // be updated afterwards.
  void finishHex(char hex[kHexSize]);

 private:
  void block(const uint8_t* p);

  uint32_t state_[4];
  uint64_t length_;  // bytes fed so far
  uint8_t buffer_[64];
};

#endif  // QVL_CORE_MD5_H_
