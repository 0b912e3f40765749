#include "process/in_stream.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "core/exception.h"
#include "process/poller.h"

namespace {

inline bool isTerminator(char c) { return c == '\n' || c == '\r' || c == '\b'; }

}  // namespace

InStream::InStream(int fd) : fd_(fd) {}

int InStream::findTerminator(int from) const {
  int limit = end_ - start_;
  if (limit > kPieceBytes) limit = kPieceBytes;
  const char* p = buffer_ + start_;
  for (int i = from; i < limit; i++) {
    // All three terminators lie below 0x0E: one compare rules out most bytes.
    if (static_cast<unsigned char>(p[i]) <= '\r' && isTerminator(p[i])) return i;
  }
  return -1;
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
    end_ -= start_;
    start_ = 0;
  }
  // A descriptor made non-blocking by its owner is waited for as well.
  bool wait = timeoutSeconds > 0;
  for (;;) {
    if (wait) {
      struct pollfd p = {fd_, POLLIN, 0};
      int r = Poller::get()->poll(&p, 1, timeoutSeconds > 0 ? timeoutSeconds * 1000 : -1);
      if (r == 0) throw new Exception("timeout");
    }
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
