// SPDX-License-Identifier: GPL-2.0-or-later
// scanFields reads numbers out of a line of tool output by a pattern, the
// way sscanf does for the few conversions the output parsers need, but
// without sscanf's undefined behaviour on numbers that do not fit: outside
// text (a drive's answer, a disc's table of contents) is never trusted to
// stay in range. ScanCursor offers the same steps one by one, for the hot
// patterns of a parser that are matched in code. No state; any thread.
#ifndef QVL_CORE_SCAN_FIELDS_H_
#define QVL_CORE_SCAN_FIELDS_H_

#include <climits>
#include <cstddef>
#include <utility>

// Matches text against pattern from the start of both:
// - white space in the pattern matches any run of white space in text,
//   also none;
// - "%d" skips white space, then reads an optional sign and decimal
//   digits; "%x" skips white space, then reads an optional sign, an
//   optional "0x" or "0X" and hexadecimal digits;
// - any other character must match itself.
// The scan stops at the first mismatch. A number whose value does not fit
// in an int is not converted (the scan stops there). Returns how many
// fields were converted into fields[0 .. maxFields-1]; conversions beyond
// maxFields end the scan. With end, *end is set to where the scan stopped
// in text (just behind the pattern when all of it matched), so that a
// common head of several patterns is scanned once.
int scanFields(const char* text, const char* pattern, int* fields, int maxFields,
               const char** end = nullptr);

// A position in a NUL-terminated text and the steps of scanFields. A step
// that fails returns false and leaves the position somewhere inside what
// it read (matching stops there).
class ScanCursor {
 public:
  explicit ScanCursor(const char* text) : p_(text) {}

  // Blank, tab, LF, VT, FF, CR: the white space of sscanf.
  static bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

  // White space in a pattern: skips any run of it (also none).
  bool blanks() {
    p_ = skipSpace(p_);
    return true;
  }
  // Literal text of a pattern (no white space in it): must follow here.
  // The text is known when the call is compiled, so the comparison unrolls
  // into one test per character; it stops at the first difference (the
  // NUL at the latest), never reading beyond it.
  template <size_t N>
  [[gnu::always_inline]] bool literal(const char (&text)[N]) {
    return literalAt(text, std::make_index_sequence<N - 1>());
  }
  // One character of a pattern.
  bool character(char c) {
    if (*p_ != c) return false;
    p_++;
    return true;
  }
  // "%d" and "%x": a number that fits in an int.
  bool decimal(int& value) { return number<10>(value); }
  bool hex(int& value) { return number<16>(value); }

  const char* position() const { return p_; }

 private:
  // Blanks, the usual white space, cost one test each.
  static const char* skipSpace(const char* s) {
    for (;;) {
      while (*s == ' ') s++;
      if (!isSpace(*s)) return s;
      s++;
    }
  }

  template <size_t N, size_t... I>
  [[gnu::always_inline]] bool literalAt(const char (&text)[N], std::index_sequence<I...>) {
    if (!((p_[I] == text[I]) && ...)) return false;
    p_ += N - 1;
    return true;
  }

  template <int kBase>
  static int digitValue(char c) {
    unsigned d = static_cast<unsigned char>(c) - '0';
    if (d <= 9) return static_cast<int>(d);
    if (kBase == 16) {
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    }
    return -1;
  }

  template <int kBase>
  bool number(int& value) {
    const char* s = skipSpace(p_);
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    if (kBase == 16 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && digitValue<16>(s[2]) >= 0) {
      s += 2;
    }
    int d = digitValue<kBase>(*s);
    if (d < 0) return false;
    // Digits are summed without a check (unsigned sums wrap, which is
    // defined); a number of more digits than an int can hold is refused
    // after its last digit, a shorter one by its value: the magnitude must
    // stay within INT_MAX + 1 (the size of INT_MIN).
    constexpr long kMaxDigits = kBase == 10 ? 10 : 8;
    const char* digits = s;
    unsigned long long magnitude = 0;
    do {
      magnitude = magnitude * kBase + static_cast<unsigned>(d);
      d = digitValue<kBase>(*++s);
    } while (d >= 0);
    while (*digits == '0' && s - digits > 1) digits++;  // leading zeros
    const unsigned long long limit = static_cast<unsigned long long>(INT_MAX) + (negative ? 1 : 0);
    if (s - digits > kMaxDigits || magnitude > limit) return false;
    value = negative ? static_cast<int>(-static_cast<long long>(magnitude))
                     : static_cast<int>(magnitude);
    p_ = s;
    return true;
  }

  const char* p_;
};

#endif  // QVL_CORE_SCAN_FIELDS_H_
