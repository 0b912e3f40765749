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

PrintWriter::PrintWriter(PrintWriter* other)
    : fd_(other->fd_), timeoutMs_(other->timeoutMs_), socket_(other->socket_) {
  other->fd_ = -1;
  delete other;
}

PrintWriter::~PrintWriter() { close(); }

void PrintWriter::close() {
  if (fd_ != -1) ::close(fd_);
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
  while (length > 0 && fd_ != -1) {
    waitWritable();
    long written;
    do {
      written = writeSome(buffer + offset, length);
    } while (written < 0 && errno == EINTR);
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (written < 0) {
      int err = errno;
      Log::get().trace(kTraceCategory, "write: errno = %d <%s>", err, errnoText(err));
      return;
    }
    if (written == 0) return;
    offset += static_cast<int>(written);
    length -= static_cast<int>(written);
  }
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
