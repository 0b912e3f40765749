// SPDX-License-Identifier: GPL-2.0-or-later
// SupportExcerpt is the in-memory excerpt of the daemon log shown on the
// support page: the start-up lines (the head, at most 200 lines, ended
// early by the first "waiting for request..." entry), a "<-- cut -->"
// marker once lines had to be dropped, and the last 400 to 800 lines.
//
// Not thread-safe: the daemon log calls it under its mutex.
#ifndef QVL_LOG_SUPPORT_EXCERPT_H_
#define QVL_LOG_SUPPORT_EXCERPT_H_

#include "core/string.h"
#include "core/string_buffer.h"

class SupportExcerpt {
 public:
  SupportExcerpt();

  SupportExcerpt(const SupportExcerpt&) = delete;
  SupportExcerpt& operator=(const SupportExcerpt&) = delete;

  // Appends one log line (prefix, entry text and newline, n bytes) and
  // counts it. entryText is the entry without its prefix; it ends the head
  // when it begins with "waiting for request...".
  void add(const char* line, int n, const String* entryText);
  // Appends "--> error\n" after the line of an error entry (not counted).
  void markError();
  // A copy of the excerpt (new String owned by the caller); afterwards the
  // excerpt holds only its head and collects the following lines afresh.
  String* take();

 private:
  static constexpr int kHeadLines = 200;
  static constexpr int kWindowLine = 600;
  static constexpr int kCutLine = 1000;

  StringBuffer buffer_;
  int headEnd_ = 0;
  int cutStart_ = 0;
  int windowStart_ = 0;
  int lines_ = 0;
};

#endif  // QVL_LOG_SUPPORT_EXCERPT_H_
