// SPDX-License-Identifier: GPL-2.0-or-later
// Test helpers of every test that runs tools: the descriptors open in the
// test process, and a Poller that shortens every time-out. Header only, for
// test programs.
#ifndef QVL_PROCESS_PROCESS_TEST_HELPERS_H_
#define QVL_PROCESS_PROCESS_TEST_HELPERS_H_

#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <atomic>
#include <set>

#include "process/poller.h"

// Descriptors open in this process (the listing's own one left out).
inline std::set<int> openFds() {
  std::set<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  for (struct dirent* e; (e = readdir(dir)) != nullptr;) {
    if (e->d_name[0] == '.') continue;
    int fd = atoi(e->d_name);
    if (fd != dirfd(dir)) fds.insert(fd);
  }
  closedir(dir);
  return fds;
}

// No zombie and no running child is left to wait for, and the descriptors
// open are those of before.
inline void expectNothingLeft(const std::set<int>& before) {
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(openFds(), before);
}

// A Poller that waits a divisor-th (a thousandth by default) of every
// time-out it is asked for, and remembers the longest one asked.
class FastPoller : public Poller {
 public:
  explicit FastPoller(int divisor = 1000) : divisor_(divisor) { previous_ = Poller::set(this); }
  ~FastPoller() override { Poller::set(previous_); }
  int poll(struct pollfd* fds, int count, int timeoutMs) override {
    if (timeoutMs > longestMs_.load()) longestMs_.store(timeoutMs);
    return previous_->poll(fds, count, timeoutMs < 0 ? -1 : timeoutMs / divisor_);
  }
  int longestMs() const { return longestMs_.load(); }

 private:
  int divisor_;
  Poller* previous_;
  std::atomic<int> longestMs_{0};
};

#endif  // QVL_PROCESS_PROCESS_TEST_HELPERS_H_
