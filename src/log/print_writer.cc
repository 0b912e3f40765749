// SPDX-License-Identifier: GPL-2.0-or-later
#include "log/print_writer.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/env.h"
#include "core/errno_text.h"
#include "core/exception.h"
#include "log/log.h"

namespace {

const char kTraceCategory[] = "PrintWriter::write";

// Pieces copied (and sent) at a time after a partial gathered write.
constexpr int kPartialBatch = 16;

bool isSocket(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

PrintWriter::PrintWriter(int fd, int timeoutMs) : timeoutMs_(timeoutMs) {
  fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (fd_ < 0) {
    int err = errno;
    throw new Exception("PrintWriter::PrintWriter: dup %d %s", err, errnoText(err));
  }
  socket_ = isSocket(fd_);
}

PrintWriter::PrintWriter(BorrowedSocket, int fd, int timeoutMs)
    : fd_(fd), timeoutMs_(timeoutMs), socket_(true), borrowed_(true) {}

PrintWriter::PrintWriter(PrintWriter* other)
    : fd_(other->fd_),
      timeoutMs_(other->timeoutMs_),
      socket_(other->socket_),
      borrowed_(other->borrowed_) {
  other->fd_ = -1;
  delete other;
}

PrintWriter::~PrintWriter() { close(); }

void PrintWriter::close() {
  if (fd_ != -1 && !borrowed_) ::close(fd_);
  fd_ = -1;
}

void PrintWriter::write(const char* text) {
  if (text != nullptr) write(text, 0, static_cast<int>(strlen(text)));
}

void PrintWriter::write(const String* text) {
  if (text != nullptr) write(text->cstr(), 0, text->length());
}

void PrintWriter::write(const StringBuffer* text) {
  if (text != nullptr) write(text->cstr(), 0, text->length());
}

void PrintWriter::write(const char* buffer, int offset, int length) {
  writeAll(buffer + offset, length);
}

bool PrintWriter::writeAll(const char* data, int length) {
  int offset = 0;
  while (length > 0) {
    if (fd_ == -1) return false;
    // A socket is sent to first and waited for only when it is full: one
    // system call per line while the peer keeps up.
    if (!socket_) waitWritable();
    long written;
    do {
      written = writeSome(data + offset, length);
    } while (written < 0 && errno == EINTR);
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (socket_) waitWritable();
      continue;
    }
    if (written < 0) {
      int err = errno;
      Log::get().trace(kTraceCategory, "write: errno = %d <%s>", err, errnoText(err));
      return false;
    }
    if (written == 0) return false;
    offset += static_cast<int>(written);
    length -= static_cast<int>(written);
  }
  return fd_ != -1;
}

bool PrintWriter::writeGathered(const struct iovec* pieces, int count) {
  if (fd_ == -1) return false;
  if (!socket_) {
    for (int i = 0; i < count; i++) {
      if (!writeAll(static_cast<const char*>(pieces[i].iov_base),
                    static_cast<int>(pieces[i].iov_len))) {
        return false;
      }
    }
    return true;
  }
  // Position: piece index and the bytes of it already written.
  int index = 0;
  size_t done = 0;
  while (index < count) {
    if (pieces[index].iov_len == done) {
      index++;
      done = 0;
      continue;
    }
    // The caller's pieces go out as they are; only after a partial write
    // are a few copied, the first one advanced past what was sent. (A
    // batch of IOV_MAX pieces would put 16 KiB on every writer's stack,
    // and a connection thread's stack stays resident while it idles.)
    struct iovec batch[kPartialBatch];
    const struct iovec* from = pieces + index;
    int n = count - index < IOV_MAX ? count - index : IOV_MAX;
    if (done > 0) {
      if (n > kPartialBatch) n = kPartialBatch;
      for (int i = 0; i < n; i++) batch[i] = pieces[index + i];
      batch[0].iov_base = static_cast<char*>(batch[0].iov_base) + done;
      batch[0].iov_len -= done;
      from = batch;
    }
    long written;
    do {
      written = sendSome(from, n);
    } while (written < 0 && errno == EINTR);
    // Sent first, waited for when the socket is full: one system call per
    // batch while the peer keeps up.
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      waitWritable();
      continue;
    }
    if (written < 0) {
      int err = errno;
      Log::get().trace(kTraceCategory, "write: errno = %d <%s>", err, errnoText(err));
      return false;
    }
    if (written == 0) return false;
    // Step over what went out, piece by piece.
    size_t left = static_cast<size_t>(written);
    while (left > 0) {
      size_t open = pieces[index].iov_len - done;
      if (left < open) {
        done += left;
        break;
      }
      left -= open;
      index++;
      done = 0;
    }
  }
  return true;
}

long PrintWriter::sendSome(const struct iovec* pieces, int count) {
  struct msghdr message = {};
  message.msg_iov = const_cast<struct iovec*>(pieces);
  message.msg_iovlen = static_cast<size_t>(count);
  return sendmsg(fd_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
}

long PrintWriter::writeSome(const char* data, int n) {
  // A blocking write of more than the free space would wait for the peer
  // without limit; a socket is written without blocking, a pipe or file
  // in pieces no larger than what a writable pipe is sure to take.
  if (socket_) return send(fd_, data, static_cast<size_t>(n), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n > PIPE_BUF) n = PIPE_BUF;
  return ::write(fd_, data, static_cast<size_t>(n));
}

void PrintWriter::waitWritable() {
  Env* env = Env::get();
  int64_t deadline = env->monotonicMillis() + timeoutMs_;
  for (;;) {
    int64_t left = deadline - env->monotonicMillis();
    if (left < 0) left = 0;
    // poll instead of select: works for descriptors of any number.
    struct pollfd p = {fd_, POLLOUT, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r > 0) return;
    if (r == 0) throw new Exception("timeout");
    if (errno == EINTR) continue;
    int err = errno;
    Log::get().trace(kTraceCategory, "select: errno = %d <%s>", err, errnoText(err));
    return;
  }
}
