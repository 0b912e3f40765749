// SPDX-License-Identifier: GPL-2.0-or-later
#include "image/mkisofs_line.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Tests a line for the sizing text and, separately, for a leading number; whatever does not match
// keeps its default.
MkisofsLine parseMkisofsLine(const char* line) {
  MkisofsLine result;
  int sectors;
  if (sscanf(line, "Total extents scheduled to be written = %d", &sectors) == 1) {
    result.imageSectors = sectors;
  }
  const char* p = line;
  while (*p == ' ') p++;
  const char* digits = *p == '-' || *p == '+' ? p + 1 : p;
  if (*digits < '0' || *digits > '9') return result;
  char* after;
  errno = 0;
  // Halved limits keep 2 * n below from overflowing.
  long n = strtol(p, &after, 10);
  // A figure beyond half of what a long holds is no figure of the tool.
  if (errno == ERANGE || n > LONG_MAX / 2 || n < LONG_MIN / 2) return result;
  if (strncmp(after, " extents written", 16) == 0) result.extentsWritten = n;
  // "3406 extents written" passes this test too, giving extentsWritten 3406 and kbytes 6812.
  if (*after == ' ') result.kbytes = 2 * n;
  if (*after == '.') {
    result.hasPercent = true;
    result.percent = strtod(line, nullptr);
  }
  return result;
}
