// SPDX-License-Identifier: GPL-2.0-or-later
#include "web/file_send.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <memory>

#include "core/env.h"
#include "core/errno_text.h"
#include "core/exception.h"
#include "core/sigpipe_hold.h"
#include "log/log.h"

namespace {

const char kTraceCategory[] = "PrintWriter::write";
constexpr size_t kSendfileChunk = 1 << 24;  // bytes per call
constexpr int kReadBlockBytes = 1 << 18;    // bytes per read without sendfile

// sendfile has no MSG_NOSIGNAL: a write to a peer that has gone would
// raise SIGPIPE, so the signal is held off while sending (SigpipeHold).

// The descriptor does not block while this lives (a blocking sendfile
// would wait for a stalled peer without limit). The flag belongs to the
// connection, shared with the reader, so it is put back.
class NonBlocking {
 public:
  explicit NonBlocking(int fd) : fd_(fd), flags_(fcntl(fd, F_GETFL)) {
    if (flags_ >= 0 && (flags_ & O_NONBLOCK) == 0) fcntl(fd_, F_SETFL, flags_ | O_NONBLOCK);
  }
  ~NonBlocking() {
    if (flags_ >= 0 && (flags_ & O_NONBLOCK) == 0) fcntl(fd_, F_SETFL, flags_);
  }
  NonBlocking(const NonBlocking&) = delete;
  NonBlocking& operator=(const NonBlocking&) = delete;

 private:
  int fd_;
  int flags_;
};

// Waits until fd takes data again; throws "timeout" after timeoutMs.
void waitWritable(int fd, int timeoutMs) {
  Env* env = Env::get();
  int64_t deadline = env->monotonicMillis() + timeoutMs;
  for (;;) {
    int64_t left = deadline - env->monotonicMillis();
    if (left < 0) left = 0;
    if (left > INT_MAX) left = INT_MAX;
    struct pollfd p = {fd, POLLOUT, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r > 0) return;
    if (r == 0) throw new Exception("timeout");
    if (errno != EINTR) return;  // the next write reports the error
  }
}

// The copy through user space, for descriptors sendfile cannot write.
void copyByReads(PrintWriter* writer, int in, long long* sent) {
  std::unique_ptr<char[]> block(new char[kReadBlockBytes]);
  for (;;) {
    ssize_t n = read(in, block.get(), kReadBlockBytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    writer->write(block.get(), 0, static_cast<int>(n));
    *sent += n;
  }
}

}  // namespace

long long sendFileTo(PrintWriter* writer, FILE* file, int timeoutMs, long long* sent) {
  long long ignored = 0;
  if (sent == nullptr) sent = &ignored;
  *sent = 0;
  int out = writer->getFd();
  int in = fileno(file);
  if (out < 0 || in < 0) return 0;
  SigpipeHold hold;
  NonBlocking nonBlocking(out);
  for (;;) {
    ssize_t n = sendfile(out, in, nullptr, kSendfileChunk);
    if (n > 0) {
      *sent += n;
      continue;
    }
    if (n == 0) break;  // end of file
    int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EWOULDBLOCK) {
      waitWritable(out, timeoutMs);
      continue;
    }
    if ((err == EINVAL || err == ENOSYS) && *sent == 0) {
      copyByReads(writer, in, sent);
      break;
    }
    Log::get().trace(kTraceCategory, "sendfile: errno = %d <%s>", err, errnoText(err));
    break;
  }
  return *sent;
}
