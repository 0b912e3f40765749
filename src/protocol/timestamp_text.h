// SPDX-License-Identifier: GPL-2.0-or-later
// The timestamp text of the connection and job records: local time as
// year, month and day in eight digits, a blank, then hours, minutes and
// seconds separated by colons ("20021231 23:59:58"), and the durations
// written beside it. Any thread.
#ifndef QVL_PROTOCOL_TIMESTAMP_TEXT_H_
#define QVL_PROTOCOL_TIMESTAMP_TEXT_H_

#include <ctime>

inline constexpr int kTimestampTextSize = 18;  // 17 characters and the NUL

// Writes the text of t into out (at least kTimestampTextSize bytes) and
// returns out.
char* timestampText(time_t t, char* out);

inline constexpr int kDurationTextSize = 16;

// A duration of the records as "hh:mm:ss" (hours wrap at 24; a negative
// duration, a clock that went back, counts as 0) into out (at least
// kDurationTextSize bytes); returns out.
char* durationText(long long seconds, char* out);

#endif  // QVL_PROTOCOL_TIMESTAMP_TEXT_H_
