#include "protocol/timestamp_text.h"

char* timestampText(time_t t, char* out) {
  struct tm tm = {};
  localtime_r(&t, &tm);
  if (strftime(out, kTimestampTextSize, "%Y%m%d %H:%M:%S", &tm) == 0) out[0] = '\0';
  return out;
}
