// LogFile is the descriptor the daemon log writes to: a file opened for
// appending (close-on-exec), standard output, or nothing. It owns the
// descriptor of a file it opened and closes it on close() or destruction;
// standard output is only borrowed and never closed, so that descriptor 1
// cannot be handed to the next socket or file the daemon opens.
//
// Not thread-safe: the daemon log calls it under its mutex.
#ifndef QVL_LOG_LOG_FILE_H_
#define QVL_LOG_LOG_FILE_H_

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

 private:
  int fd_ = -1;
  bool owned_ = false;
};

#endif  // QVL_LOG_LOG_FILE_H_
