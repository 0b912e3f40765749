// SPDX-License-Identifier: GPL-2.0-or-later
#include "net/input_stream.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Serves single bytes out of one heap buffer and refills it from the descriptor when it runs dry.
// Throughout, pos_ <= count_ <= capacity_: bytes before pos_ are delivered, those from pos_ to
// count_ still wait. A markPos_ of -1 means no mark; otherwise refills must keep the bytes from
// markPos_ on, since reset may return there.
InputStream::InputStream(int fd, int size)
    : fd_(fd),
      buf_(static_cast<char*>(malloc(static_cast<size_t>(size)))),
      capacity_(size),
      count_(0),
      pos_(0),
      markPos_(-1),
      markLimit_(0) {}

InputStream::~InputStream() { free(buf_); }

void InputStream::releaseBuffer() {
  if (pos_ < count_) return;
  markPos_ = -1;
  free(buf_);
  buf_ = nullptr;
  count_ = pos_ = 0;
}

void InputStream::ensureBuffer() {
  if (buf_ == nullptr) buf_ = static_cast<char*>(malloc(static_cast<size_t>(capacity_)));
}

int InputStream::readByte() {
  if (pos_ < count_) return static_cast<unsigned char>(buf_[pos_++]);
  if (markPos_ < 0 || pos_ - markPos_ > markLimit_) {
    count_ = pos_ = 0;
    markPos_ = -1;
  } else if (markPos_ > 0) {
    // Offsets shift with the bytes: with markPos_ 3 and pos_ and count_ 4, one byte moves and both
    // become 1, so reset still steps back 1.
    memmove(buf_, buf_ + markPos_, static_cast<size_t>(count_ - markPos_));
    pos_ -= markPos_;
    count_ -= markPos_;
    markPos_ = 0;
  }
  if (count_ >= capacity_) {
    // The mark holds the whole buffer: let it go rather than read nothing.
    count_ = pos_ = 0;
    markPos_ = -1;
  }
  ensureBuffer();
  ssize_t n;
  do {
    n = read(fd_, buf_ + count_, static_cast<size_t>(capacity_ - count_));
  } while (n < 0 && errno == EINTR);
  if (n < 1) return -1;
  count_ += static_cast<int>(n);
  return static_cast<unsigned char>(buf_[pos_++]);
}

void InputStream::mark(int readLimit) {
  ensureBuffer();
  if (capacity_ < readLimit + 1024) {
    int size = readLimit + 1024;
    char* bigger = static_cast<char*>(malloc(static_cast<size_t>(size)));
    // Content keeps its offsets, so pos_ stays valid in the bigger buffer.
    memcpy(bigger, buf_, static_cast<size_t>(count_));
    free(buf_);
    buf_ = bigger;
    capacity_ = size;
  }
  markPos_ = pos_;
  markLimit_ = readLimit;
}

int InputStream::reset() {
  if (markPos_ < 0) return 0;
  int n = pos_ - markPos_;
  if (n > markLimit_) {
    markPos_ = -1;
  } else {
    // The mark stays set, so the same bytes can be read and reset again.
    pos_ = markPos_;
  }
  return n;
}

bool InputStream::available(int timeoutMs) {
  if (pos_ < count_) return true;
  struct pollfd p = {fd_, POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, timeoutMs);
  } while (r < 0 && errno == EINTR);
  return r != 0;
}

bool InputStream::takeWaiting() {
  if (pos_ < count_) return true;
  // The recv below writes from the buffer's start, over bytes a reset would need.
  if (markPos_ >= 0) return false;
  ensureBuffer();
  ssize_t n;
  do {
    n = recv(fd_, buf_, static_cast<size_t>(capacity_), MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 1) return false;
  count_ = static_cast<int>(n);
  pos_ = 0;
  return true;
}

void InputStream::skip(int n) {
  if (n < 0) n = 0;
  // Comparing with what is left avoids overflow in pos_ + n for a huge n.
  pos_ = n > count_ - pos_ ? count_ : pos_ + n;
}
