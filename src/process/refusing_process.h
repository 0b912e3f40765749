// SPDX-License-Identifier: GPL-2.0-or-later
// A Process whose child refuses signals, as a tool running set-user-id
// does: every signal the Process sends fails with EPERM, so that the cancel
// path through the cancel file is taken. Header only, for test programs.
#ifndef QVL_PROCESS_REFUSING_PROCESS_H_
#define QVL_PROCESS_REFUSING_PROCESS_H_

#include <cerrno>

#include "process/process.h"

class RefusingProcess : public Process {
 public:
  using Process::Process;

 protected:
  int sendSignal(int) override {
    errno = EPERM;
    return -1;
  }
};

#endif  // QVL_PROCESS_REFUSING_PROCESS_H_
