// SPDX-License-Identifier: GPL-2.0-or-later
// The client's side of an image download, shared by the benchmarks that
// read one: the 701 lines, each followed by its sector of 2048 bytes, up
// to the final line. Benchmark-only.
#ifndef QVL_BENCH_IMAGE_LINES_H_
#define QVL_BENCH_IMAGE_LINES_H_

#include <unistd.h>

#include <cstring>
#include <vector>

namespace bench {

// Reads the download on fd to its final line; the sectors, -1 when the
// final line is not OK or the connection ends first.
inline long long readImageDownload(int fd) {
  std::vector<char> buffer(1 << 20);
  size_t start = 0, end = 0;
  long long sectors = 0;
  for (;;) {
    // Everything complete in the buffer.
    for (;;) {
      char* lf = static_cast<char*>(memchr(buffer.data() + start, '\n', end - start));
      if (lf == nullptr) break;
      size_t lineEnd = static_cast<size_t>(lf - buffer.data()) + 1;
      if (strncmp(buffer.data() + start, "701 ", 4) == 0) {
        if (end - lineEnd < 2048) break;
        sectors++;
        start = lineEnd + 2048;
        continue;
      }
      if (strncmp(buffer.data() + start, "OK ", 3) == 0) return sectors;
      if (strncmp(buffer.data() + start, "ERR ", 4) == 0) return -1;
      start = lineEnd;
    }
    memmove(buffer.data(), buffer.data() + start, end - start);
    end -= start;
    start = 0;
    ssize_t n = read(fd, buffer.data() + end, buffer.size() - end);
    if (n <= 0) return -1;
    end += static_cast<size_t>(n);
  }
}

}  // namespace bench

#endif  // QVL_BENCH_IMAGE_LINES_H_
