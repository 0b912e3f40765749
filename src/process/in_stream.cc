// SPDX-License-Identifier: GPL-2.0-or-later
#include "process/in_stream.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <initializer_list>

#include "core/exception.h"
#include "process/poller.h"
#include "process/run_cancel.h"

namespace {

inline bool isTerminator(char c) { return c == '\n' || c == '\r' || c == '\b'; }

}  // namespace

InStream::InStream(int fd) : fd_(fd) {}

int InStream::nextOf(char c, Found& found) {
  if (found.at >= start_) return found.at;
  int from = found.scannedTo > start_ ? found.scannedTo : start_;
  const void* hit = memchr(buffer_ + from, c, end_ - from);
  found.at = hit == nullptr ? -1 : static_cast<int>(static_cast<const char*>(hit) - buffer_);
  found.scannedTo = found.at >= 0 ? found.at + 1 : end_;
  return found.at;
}

int InStream::findTerminator(int from) {
  int limit = end_ - start_;
  if (limit > kPieceBytes) limit = kPieceBytes;
  // Newlines are looked for line by line; carriage returns and backspaces,
  // rare in most output, once per block read, with the hit kept.
  int at = -1;
  if (from < limit) {
    const void* nl = memchr(buffer_ + start_ + from, '\n', limit - from);
    if (nl != nullptr) at = static_cast<int>(static_cast<const char*>(nl) - buffer_) - start_;
  }
  for (Found* f : {&nextCr_, &nextBs_}) {
    int pos = nextOf(f == &nextCr_ ? '\r' : '\b', *f);
    if (pos >= 0 && pos - start_ < limit && (at < 0 || pos - start_ < at)) at = pos - start_;
  }
  return at;
}

void InStream::skipPendingNewline() {
  if (!skipNewline_ || start_ == end_) return;
  if (buffer_[start_] == '\n') start_++;
  skipNewline_ = false;
}

void InStream::fill(int timeoutSeconds) {
  if (start_ > 0) {
    // What is left is less than a piece: moving it is cheap.
    memmove(buffer_, buffer_ + start_, end_ - start_);
    for (Found* f : {&nextCr_, &nextBs_}) {
      if (f->at >= 0) f->at -= start_;
      f->scannedTo = f->scannedTo > start_ ? f->scannedTo - start_ : 0;
    }
    end_ -= start_;
    start_ = 0;
  }
  // A descriptor made non-blocking by its owner is waited for as well, and
  // so is every read of a run that may be cancelled.
  bool wait = timeoutSeconds > 0 || cancel_ != nullptr;
  for (;;) {
    if (wait && !waitForOutput(timeoutSeconds)) continue;
    ssize_t n = read(fd_, buffer_ + end_, kBufferBytes - end_);
    if (n > 0) {
      end_ += static_cast<int>(n);
      return;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      wait = true;
      continue;
    }
    // End of output; a failing read ends it as well.
    eof_ = true;
    return;
  }
}

bool InStream::waitForOutput(int timeoutSeconds) {
  if (cancel_ != nullptr && cancel_->isRunCancelled()) throw new Exception(kRunCancelled);
  struct pollfd p[2] = {{fd_, POLLIN, 0}, {cancel_ != nullptr ? cancel_->wakeFd() : -1, POLLIN, 0}};
  int count = p[1].fd >= 0 ? 2 : 1;
  int r = Poller::get()->poll(p, count, timeoutSeconds > 0 ? timeoutSeconds * 1000 : -1);
  if (r == 0) throw new Exception("timeout");
  // A failed wait is left to the read, which ends the output.
  return r < 0 || p[0].revents != 0;
}

void InStream::appendToLine(const char* bytes, int count) {
  if (count > kLineBytes - lineLength_) count = kLineBytes - lineLength_;
  memcpy(line_ + lineLength_, bytes, count);
  lineLength_ += count;
}

const char* InStream::readLine(int timeoutSeconds) {
  if (nextLineLength_ >= 0) {
    lineLength_ = nextLineLength_;
    nextLineLength_ = -1;
  }
  int at = -1;
  for (;;) {
    skipPendingNewline();
    if (!skipNewline_) {
      at = findTerminator(scanned_);
      if (at >= 0) break;
      scanned_ = end_ - start_;
      if (scanned_ >= kPieceBytes || eof_) break;
    } else if (eof_) {
      break;
    }
    fill(timeoutSeconds);
  }
  scanned_ = 0;
  if (start_ == end_) return nullptr;

  char* text = buffer_ + start_;
  if (at < 0) {
    // A piece without terminator, or the rest at the end of the output.
    int count = end_ - start_ < kPieceBytes ? end_ - start_ : kPieceBytes;
    appendToLine(text, count);
    line_[lineLength_] = '\0';
    start_ += count;
    nextLineLength_ = 0;
    return line_;
  }
  char terminator = text[at];
  if (terminator == '\b') {
    appendToLine(text, at);
    line_[lineLength_] = '\0';
    int run = 0;
    while (at + run < end_ - start_ && text[at + run] == '\b') run++;
    start_ += at + run;
    nextLineLength_ = lineLength_ > run ? lineLength_ - run : 0;
    return line_;
  }
  // Newline or carriage return.
  int consumed = at + 1;
  if (terminator == '\r') {
    if (at + 1 < end_ - start_) {
      if (text[at + 1] == '\n') consumed++;
    } else {
      skipNewline_ = true;
    }
  }
  start_ += consumed;
  nextLineLength_ = 0;
  if (lineLength_ == 0) {
    // The usual case: hand out the text in place.
    text[at] = '\0';
    return text;
  }
  appendToLine(text, at);
  line_[lineLength_] = '\0';
  return line_;
}

bool InStream::hasLine() const {
  int from = start_;
  if (skipNewline_) {
    if (from == end_) return false;
    if (buffer_[from] == '\n') from++;
  }
  int available = end_ - from;
  if (available >= kPieceBytes || (eof_ && available > 0)) return true;
  for (int i = from; i < end_; i++) {
    if (isTerminator(buffer_[i])) return true;
  }
  return false;
}
