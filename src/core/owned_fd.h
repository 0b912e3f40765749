// SPDX-License-Identifier: GPL-2.0-or-later
// OwnedFd owns one file descriptor and closes it when it goes out of
// scope. Moving hands the descriptor on; copying is not possible. One
// thread uses an object.
#ifndef QVL_CORE_OWNED_FD_H_
#define QVL_CORE_OWNED_FD_H_

#include <unistd.h>

class OwnedFd {
 public:
  OwnedFd() = default;
  // Takes fd (negative: none).
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() { reset(); }
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the current descriptor and takes fd.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

#endif  // QVL_CORE_OWNED_FD_H_
