// SPDX-License-Identifier: GPL-2.0-or-later
#include "protocol/command_input.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/env.h"

CommandInput::CommandInput(int fd, const char* preread, int prereadLength)
    : fd_(fd), count_(0), pos_(0), ended_(false) {
  capacity_ = kCommandBufferSize;
  if (preread != nullptr && prereadLength > capacity_) capacity_ = prereadLength;
  buf_ = new char[capacity_];
  if (preread != nullptr && prereadLength > 0) {
    memcpy(buf_, preread, static_cast<size_t>(prereadLength));
    count_ = prereadLength;
  }
}

CommandInput::~CommandInput() { delete[] buf_; }

void CommandInput::resize(int capacity) {
  int unread = count_ - pos_;
  char* resized = new char[static_cast<size_t>(capacity)];
  memcpy(resized, buf_ + pos_, static_cast<size_t>(unread));
  delete[] buf_;
  buf_ = resized;
  capacity_ = capacity;
  count_ = unread;
  pos_ = 0;
}

// One wait for the whole time that is left (the real Env's clock does not
// jump): an idle connection's thread sleeps until its client sends or its
// deadline comes, and is not woken in between.
bool CommandInput::waitForInput() {
  Env* env = Env::get();
  for (;;) {
    int64_t left = deadline_ - env->monotonicMillis();
    // Bytes that are there already are never refused.
    if (left <= 0) return env->waitReadable(fd_, 0);
    int look = env->clockLookMs();
    if (env->waitReadable(fd_, static_cast<int>(left < look ? left : look))) {
      return true;
    }
  }
}

bool CommandInput::fill() {
  if (ended_) return false;
  if (deadline_ != kNoDeadline && !waitForInput()) {
    timedOut_ = true;
    return false;
  }
  if (pos_ > 0) {
    memmove(buf_, buf_ + pos_, static_cast<size_t>(count_ - pos_));
    count_ -= pos_;
    pos_ = 0;
  }
  ssize_t n;
  do {
    n = ::read(fd_, buf_ + count_, static_cast<size_t>(capacity_ - count_));
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    ended_ = true;
    return false;
  }
  count_ += static_cast<int>(n);
  return true;
}

int CommandInput::peek(int ahead) {
  while (count_ - pos_ <= ahead) {
    if (!fill()) return -1;
  }
  return static_cast<unsigned char>(buf_[pos_ + ahead]);
}

int CommandInput::readLine(char* line, int size, int64_t deadlineMs) {
  // Waiting for the next command with nothing buffered: the connection may
  // idle now, with the small buffer.
  if (pos_ == count_ && capacity_ > kCommandBufferSize) resize(kCommandBufferSize);
  deadline_ = deadlineMs;
  timedOut_ = false;
  int n = readLine(line, size);
  deadline_ = kNoDeadline;
  return n < 0 && timedOut_ ? kTimedOut : n;
}

int CommandInput::readLine(char* line, int size) {
  int length = 0;
  while (length < size - 1) {
    if (pos_ == count_ && !fill()) return -1;
    // Copy up to the LF, or as much as fits, in one step.
    int want = size - 1 - length;
    int have = count_ - pos_;
    int n = have < want ? have : want;
    const char* start = buf_ + pos_;
    const void* lf = memchr(start, '\n', static_cast<size_t>(n));
    if (lf != nullptr) n = static_cast<int>(static_cast<const char*>(lf) - start) + 1;
    memcpy(line + length, start, static_cast<size_t>(n));
    pos_ += n;
    length += n;
    if (lf != nullptr) {
      line[length] = '\0';
      return length;
    }
  }
  line[length] = '\0';
  // The line filled the buffer; its end (LF or CR LF) belongs to it and
  // must not come back as an empty line.
  int next = peek(0);
  if (next == '\n') {
    pos_++;
  } else if (next == '\r' && peek(1) == '\n') {
    pos_ += 2;
  }
  return length;
}

int CommandInput::read(char* data, int n) {
  if (n <= 0) return 0;
  // Data follows: read it in large pieces.
  if (capacity_ < kBufferSize) resize(kBufferSize);
  if (pos_ == count_ && !ended_) {
    if (n >= capacity_) {
      // Nothing buffered and a large read: straight into the caller's
      // buffer, without a copy.
      int got = receive(data, n);
      if (got <= 0) {
        ended_ = true;
        return 0;
      }
      return got;
    }
    int got = receive(buf_, capacity_);
    if (got <= 0) {
      ended_ = true;
      return 0;
    }
    pos_ = 0;
    count_ = got;
  }
  int have = count_ - pos_;
  if (have < n) n = have;
  memcpy(data, buf_ + pos_, static_cast<size_t>(n));
  pos_ += n;
  return n;
}

// Upload data mostly arrives faster than it is stored: the read is tried
// first and the clock and the wait are asked only when nothing is there.
int CommandInput::receive(char* into, int n) {
  ssize_t got;
  if (silenceLimitMs_ != kNoDeadline && isSocket_) {
    do {
      got = recv(fd_, into, static_cast<size_t>(n), MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got >= 0) return static_cast<int>(got);
    if (errno == ENOTSOCK) isSocket_ = false;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTSOCK) return -1;
  }
  if (silenceLimitMs_ != kNoDeadline) {
    deadline_ = Env::get()->monotonicMillis() + silenceLimitMs_;
    bool arrived = waitForInput();
    deadline_ = kNoDeadline;
    if (!arrived) {
      // Nothing more will be taken from this client: the input ends here.
      fellSilent_ = true;
      return 0;
    }
  }
  do {
    got = ::read(fd_, into, static_cast<size_t>(n));
  } while (got < 0 && errno == EINTR);
  return static_cast<int>(got);
}

// The wait goes through Env, so that the polls of a waiting job follow a
// test's clock.
bool CommandInput::available(int timeoutMs) {
  if (pos_ < count_ || ended_) return true;
  return Env::get()->waitReadable(fd_, timeoutMs);
}

bool CommandInput::lineBuffered(int size) const {
  if (ended_) return true;
  int have = count_ - pos_;
  int window = have < size - 1 ? have : size - 1;
  if (memchr(buf_ + pos_, '\n', static_cast<size_t>(window)) != nullptr) return true;
  // A line cut at size - 1 bytes looks at the two bytes after it.
  return have >= size + 1;
}

bool CommandInput::lineReady(int size, int timeoutMs, int wakeFd) {
  Env* env = Env::get();
  int64_t deadline = env->monotonicMillis() + (timeoutMs > 0 ? timeoutMs : 0);
  while (!lineBuffered(size)) {
    int64_t left = deadline - env->monotonicMillis();
    struct pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    int ready = env->poll(fds, wakeFd >= 0 ? 2 : 1, left > 0 ? static_cast<int>(left) : 0);
    if (ready == 0) return false;
    // Woken while the client sent nothing.
    if (ready > 0 && fds[0].revents == 0) return false;
    // Readable: this read returns at once. The buffer has room, since less
    // than a whole line is in it.
    fill();
  }
  return true;
}
