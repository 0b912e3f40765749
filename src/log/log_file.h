// SPDX-License-Identifier: GPL-2.0-or-later
// LogFile is the descriptor the daemon log writes to: a file opened for
// appending (close-on-exec), standard output, or nothing. It owns the
// descriptor of a file it opened and closes it on close() or destruction;
// standard output is only borrowed and never closed, so that descriptor 1
// cannot be handed to the next socket or file the daemon opens.
//
// Not thread-safe: the daemon log calls it under its mutex.
#ifndef QVL_LOG_LOG_FILE_H_
#define QVL_LOG_LOG_FILE_H_

#include <atomic>
#include <cstddef>

class LogFile {
 public:
  LogFile() = default;
  ~LogFile() { close(); }

  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Closes the current target and opens path for appending (created with
  // mode 0666 less the umask). Returns false, leaving nothing open, when
  // the file cannot be opened.
  bool openAppend(const char* path);
  // Closes the current target and writes to standard output from now on.
  void useStdout();
  void close();

  bool isOpen() const { return fd_ >= 0; }
  bool isStdout() const { return fd_ >= 0 && !owned_; }

  // Writes all n bytes with as few calls as the system allows (one for a
  // line on a regular file). Errors (a full disk, a vanished file) lose the
  // rest of the data and are otherwise ignored.
  void write(const char* data, size_t n);

  // The descriptor written to, or -1; readable from any thread and from a
  // signal handler (a crash handler writes its last line there).
  int descriptor() const { return published_.load(std::memory_order_relaxed); }

 private:
  void setDescriptor(int fd) {
    fd_ = fd;
    published_.store(fd, std::memory_order_relaxed);
  }

  int fd_ = -1;
  bool owned_ = false;
  std::atomic<int> published_{-1};
};

#endif  // QVL_LOG_LOG_FILE_H_
