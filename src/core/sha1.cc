// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/sha1.h"

#include <cstring>

namespace {

// Hashes a stream in blocks of 64 bytes: update tops up a partly filled buffer, hashes whole
// blocks straight from the caller's memory and keeps the rest for the next call. The byte count
// modulo 64 also tells how full the buffer is, so the two must stay in step. finish pads by
// calling update itself and then reads the digest out of the state.
uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

Sha1::Sha1()
    : state_{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u}, length_(0) {}

void Sha1::block(const uint8_t* p) {
  uint32_t w[80];
  for (int t = 0; t < 16; t++) {
    w[t] = static_cast<uint32_t>(p[4 * t]) << 24 | static_cast<uint32_t>(p[4 * t + 1]) << 16 |
           static_cast<uint32_t>(p[4 * t + 2]) << 8 | static_cast<uint32_t>(p[4 * t + 3]);
  }
  for (int t = 16; t < 80; t++) w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4];
  for (int t = 0; t < 80; t++) {
    uint32_t f;
    uint32_t k;
    if (t < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999u;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1u;
    } else if (t < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDCu;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6u;
    }
    uint32_t temp = rotl(a, 5) + f + e + k + w[t];
    e = d;
    d = c;
    c = rotl(b, 30);
    b = a;
    a = temp;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
}

void Sha1::update(const void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  size_t used = static_cast<size_t>(length_ % 64);
  length_ += length;
  if (used > 0) {
    size_t take = length < 64 - used ? length : 64 - used;
    memcpy(buffer_ + used, p, take);
    p += take;
    length -= take;
    // Still short of a block, so the buffer must not be hashed yet.
    if (used + take < 64) return;
    block(buffer_);
  }
  for (; length >= 64; p += 64, length -= 64) block(p);
  memcpy(buffer_, p, length);
}

void Sha1::finish(uint8_t digest[kDigestSize]) {
  // Taken before the padding, which update adds to length_ as well.
  uint64_t bits = length_ * 8;
  uint8_t pad[72] = {0x80};
  size_t used = static_cast<size_t>(length_ % 64);
  // Fills up to 8 bytes before a block's end: 55 used bytes need 1 byte of padding, while 56 need
  // 64 and run into a second block. 64 and the 8 length bytes are the most pad has to hold.
  size_t padLength = used < 56 ? 56 - used : 120 - used;
  for (int i = 0; i < 8; i++) pad[padLength + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  update(pad, padLength + 8);
  for (int i = 0; i < kDigestSize; i++) {
    digest[i] = static_cast<uint8_t>(state_[i / 4] >> (24 - 8 * (i % 4)));
  }
}
