// SPDX-License-Identifier: GPL-2.0-or-later
// The buffering that the block hashes (Md5, Sha256) share: bytes fed in
// pieces of any size reach the hash in whole blocks of 64 bytes, the rest
// waiting in the hash's buffer. Header only and dependent on nothing else,
// so that the companion programs can build the hashes in.
#ifndef QVL_CORE_HASH_BLOCKS_H_
#define QVL_CORE_HASH_BLOCKS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr size_t kHashBlockBytes = 64;

// Adds length bytes at data to the stream of which *fed bytes went before
// (buffer holds the last fed % 64 of them); hashes every completed block
// with blocks(const uint8_t* p, size_t count).
template <typename Blocks>
void feedHashBlocks(uint8_t (&buffer)[kHashBlockBytes], uint64_t* fed, const void* data,
                    size_t length, Blocks blocks) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  size_t used = static_cast<size_t>(*fed % kHashBlockBytes);
  *fed += length;
  if (used > 0) {
    size_t take = kHashBlockBytes - used < length ? kHashBlockBytes - used : length;
    memcpy(buffer + used, p, take);
    p += take;
    length -= take;
    if (used + take < kHashBlockBytes) return;
    blocks(buffer, 1);
  }
  if (length >= kHashBlockBytes) {
    blocks(p, length / kHashBlockBytes);
    p += length / kHashBlockBytes * kHashBlockBytes;
    length %= kHashBlockBytes;
  }
  memcpy(buffer, p, length);
}

// The padding that ends a stream of fed bytes: 0x80, zeros up to 56 bytes
// into a block; the caller adds the 8 length bytes in its byte order.
template <typename Feed>
void padHashStream(uint64_t fed, Feed feed) {
  static const uint8_t kPad[kHashBlockBytes] = {0x80};
  size_t used = static_cast<size_t>(fed % kHashBlockBytes);
  feed(kPad, used < 56 ? 56 - used : 120 - used);
}

#endif  // QVL_CORE_HASH_BLOCKS_H_
