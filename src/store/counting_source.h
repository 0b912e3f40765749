// SPDX-License-Identifier: GPL-2.0-or-later
// CountingSource reads through another ByteSource and counts what it got,
// so that a failed upload can read and drop the rest of what the client
// announced. One thread uses an object.
#ifndef QVL_STORE_COUNTING_SOURCE_H_
#define QVL_STORE_COUNTING_SOURCE_H_

#include <cstdint>

#include "core/byte_source.h"

class CountingSource : public ByteSource {
 public:
  // in is borrowed and must outlive the object.
  explicit CountingSource(ByteSource& in) : in_(in) {}
  int read(char* data, int n) override {
    int got = in_.read(data, n);
    if (got > 0) count_ += got;
    return got;
  }
  int64_t count() const { return count_; }

 private:
  ByteSource& in_;
  int64_t count_ = 0;
};

#endif  // QVL_STORE_COUNTING_SOURCE_H_
