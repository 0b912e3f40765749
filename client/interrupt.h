// SPDX-License-Identifier: GPL-2.0-or-later
// InterruptWatch turns Ctrl-C (SIGINT) into a readable descriptor for the
// wait loops while it lives: the handler only writes a byte to a
// close-on-exec pipe, and it is installed without SA_RESTART so that a
// blocking read (the password prompt) returns. The previous handling is
// restored by the destructor. One object at a time, main thread only.
#pragma once

#include <signal.h>

namespace qvl::client {

class InterruptWatch {
 public:
  InterruptWatch();
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // Readable after an interrupt, until take() is called.
  int fd() const { return readFd_; }
  // Whether an interrupt came since the last call; consumes it.
  bool take();

  // The descriptor of the watch now installed, -1 when there is none: the
  // connection's waits end on it.
  static int activeFd();

 private:
  int readFd_ = -1;
  struct sigaction previous_ = {};
};

}  // namespace qvl::client
