// SPDX-License-Identifier: GPL-2.0-or-later
#include "protocol/argument_numbers.h"

#include <climits>

namespace {

// Digits of base to the end of text, accumulated as a magnitude that
// stays at most limit; false on any other character, no digit, or more.
bool parseMagnitude(const char* text, int base, uint64_t limit, uint64_t* magnitude) {
  if (*text == '\0') return false;
  uint64_t v = 0;
  for (; *text != '\0'; text++) {
    int digit = *text - '0';
    if (digit < 0 || digit >= base) return false;
    if (v > (limit - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  *magnitude = v;
  return true;
}

}  // namespace

bool parseDecimal(const char* text, int64_t min, int64_t max, int64_t* value) {
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') text++;
  // The magnitude of INT64_MIN is one more than INT64_MAX.
  uint64_t limit = negative ? static_cast<uint64_t>(INT64_MAX) + 1 : INT64_MAX;
  uint64_t magnitude;
  if (!parseMagnitude(text, 10, limit, &magnitude)) return false;
  int64_t v = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  if (v < min || v > max) return false;
  *value = v;
  return true;
}

bool parseNumberArgument(const char* text, int* value) {
  int64_t v;
  if (!parseDecimal(text, INT_MIN, INT_MAX, &v)) return false;
  *value = static_cast<int>(v);
  return true;
}

bool parseOctal(const char* text, int64_t max, int64_t* value) {
  if (max < 0) return false;
  uint64_t magnitude;
  if (!parseMagnitude(text, 8, static_cast<uint64_t>(max), &magnitude)) return false;
  *value = static_cast<int64_t>(magnitude);
  return true;
}
