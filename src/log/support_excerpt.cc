// SPDX-License-Identifier: GPL-2.0-or-later
#include "log/support_excerpt.h"

#include <cstring>

namespace {

const char kCutMarker[] = "<-- cut -->\n";
const char kErrorMark[] = "--> error\n";
// The main thread logs this when it is idle after start-up.
const char kIdleEntry[] = "waiting for request...";

}  // namespace

SupportExcerpt::SupportExcerpt() : buffer_(8192, 8192) {}

void SupportExcerpt::add(const char* line, int n, const String* entryText) {
  buffer_.append(line, n);
  lines_++;
  if (lines_ <= kHeadLines) {
    headEnd_ = cutStart_ = windowStart_ = buffer_.length();
    if (entryText->startsWith(kIdleEntry)) lines_ = kHeadLines;
  } else if (lines_ == kWindowLine) {
    windowStart_ = buffer_.length();
  } else if (lines_ == kCutLine) {
    // Drop the older half of the recent lines: what lies between the cut
    // (or the previous marker) and the window start.
    buffer_.remove(cutStart_, windowStart_);
    buffer_.insert(cutStart_, kCutMarker);
    windowStart_ = buffer_.length();
    lines_ = kWindowLine;
  }
}

void SupportExcerpt::markError() {
  buffer_.append(kErrorMark, static_cast<int>(strlen(kErrorMark)));
}

String* SupportExcerpt::take() {
  String* copy = new String(buffer_);
  buffer_.remove(headEnd_, buffer_.length());
  // The recent lines start again after the head; positions beyond the cut
  // no longer exist.
  cutStart_ = windowStart_ = headEnd_;
  if (lines_ > kHeadLines) lines_ = kHeadLines;
  return copy;
}
