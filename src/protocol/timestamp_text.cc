// SPDX-License-Identifier: GPL-2.0-or-later
#include "protocol/timestamp_text.h"

#include <cstdio>

// Formats times and durations into a buffer the caller owns and returns that buffer, so a call can
// stand inside an expression.
char* timestampText(time_t t, char* out) {
  struct tm tm = {};
  localtime_r(&t, &tm);
  if (strftime(out, kTimestampTextSize, "%Y%m%d %H:%M:%S", &tm) == 0) out[0] = '\0';
  return out;
}

// 90061 seconds, 25 hours, 1 minute and 1 second, give "01:01:01".
char* durationText(long long seconds, char* out) {
  if (seconds < 0) seconds = 0;
  snprintf(out, kDurationTextSize, "%02d:%02d:%02d", static_cast<int>((seconds / 3600) % 24),
           static_cast<int>((seconds / 60) % 60), static_cast<int>(seconds % 60));
  return out;
}
