// SPDX-License-Identifier: GPL-2.0-or-later
#include "store/queue_waiter.h"

#include <stdint.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

std::mutex& registryMutex() {
  static std::mutex mutex;
  return mutex;
}

// The descriptors of the live waiters; guarded by registryMutex().
std::vector<int>& registry() {
  static std::vector<int> fds;
  return fds;
}

}  // namespace

QueueWaiter::QueueWaiter() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!fd_.valid()) return;
  std::lock_guard<std::mutex> lock(registryMutex());
  registry().push_back(fd_.get());
}

QueueWaiter::~QueueWaiter() {
  if (!fd_.valid()) return;
  std::lock_guard<std::mutex> lock(registryMutex());
  std::vector<int>& fds = registry();
  fds.erase(std::find(fds.begin(), fds.end(), fd_.get()));
}

bool QueueWaiter::clear() {
  uint64_t count = 0;
  // Non-blocking: with nothing to take back the read fails at once.
  return fd_.valid() && read(fd_.get(), &count, sizeof count) == sizeof count;
}

void QueueWaiter::notifyAll() {
  uint64_t one = 1;
  std::lock_guard<std::mutex> lock(registryMutex());
  for (int fd : registry()) {
    // A counter at its limit is readable already.
    ssize_t n = write(fd, &one, sizeof one);
    (void)n;
  }
}
