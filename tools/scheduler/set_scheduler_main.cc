// SPDX-License-Identifier: GPL-2.0-or-later
// setScheduler PID RR PRIORITY: gives a process of the caller's own user the
// real-time round-robin class. Installed set-user-id root. A refusal is one
// line on standard error and exit status 1; wrong usage exits with 2.
#include <unistd.h>

#include <cstdio>

#include "common/privileges.h"
#include "scheduler/set_scheduler.h"

int main(int argc, char** argv) {
  qvl::tools::cleanEnvironment();
  if (argc != 4) {
    std::fprintf(stderr, "setScheduler: usage: setScheduler PID RR PRIORITY\n");
    return 2;
  }
  const std::string error = qvl::tools::setScheduler(argv[1], argv[2], argv[3], getuid(), "/proc");
  if (!error.empty()) {
    std::fprintf(stderr, "setScheduler: refused: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
