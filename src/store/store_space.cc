// SPDX-License-Identifier: GPL-2.0-or-later
// The space accounting of the store: uploads, free blocks, the quota and
// the eviction of the least recently modified inactive session.
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "config/config.h"
#include "core/env.h"
#include "core/exception.h"
#include "log/log.h"
#include "store/service_waiter.h"
#include "store/spool_tree.h"
#include "store/store.h"

namespace {

std::atomic<int (*)()> g_burningProbe{nullptr};

[[noreturn]] void throwWriteError(int err) {
  switch (err) {
    case EBADF:
      throw new Exception("bad file descriptor");
    case EFBIG:
      throw new Exception("file to big");
    case EIO:
      throw new Exception("hardware error");
    default:
      throw new Exception("unknown error");
  }
}

}  // namespace

void Store::setBurningProbe(int (*probe)()) { g_burningProbe.store(probe); }

void Store::addKBytes(int kb) {
  sizeInKBytes_.store(std::max(0, sizeInKBytes_.load(std::memory_order_relaxed) + kb),
                      std::memory_order_relaxed);
}

void Store::write(int fd, const char* data, int length, ServiceWaiter* client) {
  pauseWhileWriting(client);
  writeUnpaused(fd, data, length);
}

void Store::writeUnpaused(int fd, const char* data, int length) {
  std::lock_guard<std::mutex> lock(mutex_);
  writeLocked(fd, data, length);
}

// Uploads pause while a disc is written, so that a writer without
// buffer-underrun protection is not starved of disk bandwidth. The wait
// holds no lock: all uploads wait the same, and other store work goes on
// meanwhile. The item is read only while a writer burns.
void Store::pauseWhileWriting(ServiceWaiter* client) {
  int (*probe)() = g_burningProbe.load();
  if (probe == nullptr) return;
  int writer = probe();
  if (writer < 0 || !Config::get()->getActiveBoolean("pauseUploadsWhileWriting")) return;
  int told = -1;
  for (int polls = 0; writer >= 0; polls++) {
    if (client != nullptr && (writer != told || polls % kPauseNewsPolls == 0)) {
      client->uploadPaused(writer);
      told = writer;
    }
    Env::get()->sleepMillis(kBurningPollMs);
    writer = probe();
  }
}

void Store::writeLocked(int fd, const char* data, int length) {
  int kb = length > 0 ? (length + 1023) / 1024 : 0;
  addKBytes(kb);
  int done = 0;
  try {
    // The room is made for the whole piece before it is written, so that
    // the reserve still holds when it is on the disk.
    freeSpaceLocked(length);
    while (done < length) {
      ssize_t n = ::write(fd, data + done, static_cast<size_t>(length - done));
      if (n > 0) {
        done += static_cast<int>(n);
        writtenSinceStatfs_ += n;
        continue;
      }
      int err = n == 0 ? EIO : errno;
      if (err == EINTR) continue;
      if (err != ENOSPC) throwWriteError(err);
      seenFreeBlocks_ = -1;  // the disk is full whatever the estimate said
      // The disk is fuller than the figures say: each retry makes room by
      // one session at least, so the retries end.
      if (freeSpaceLocked(length - done) == 0) evictOldest();
    }
  } catch (...) {
    // Only what reached the file counts.
    if (done == 0) addKBytes(-kb);
    throw;
  }
}

void Store::release(int kb) {
  std::lock_guard<std::mutex> lock(mutex_);
  addKBytes(-kb);
}

void Store::freeSpace() {
  std::lock_guard<std::mutex> lock(mutex_);
  freeSpaceLocked();
}

long long Store::neededBlocks() const {
  long long needed = reservedBlocks_;
  for (const ImageFile& image : images_) {
    if (!image.sameDevice) continue;
    struct stat st;
    long long size = stat(image.path.c_str(), &st) == 0 ? st.st_size : 0;
    long long used = (size + blockSize_ - 1) / blockSize_;
    needed += std::max(0LL, imageBlocks_ - used);
  }
  return needed;
}

long long Store::freeBlocks(long long needed, bool fresh) {
  long long slack = (kStatfsEveryBytes + blockSize_ - 1) / blockSize_;
  if (!fresh && seenFreeBlocks_ >= 0 && writtenSinceStatfs_ < kStatfsEveryBytes) {
    // What this store wrote since is taken off; others write too, so the
    // estimate is trusted only while it stays well above what is needed.
    long long estimate = seenFreeBlocks_ - (writtenSinceStatfs_ + blockSize_ - 1) / blockSize_;
    if (estimate > needed + slack) return estimate;
  }
  struct statfs fs;
  if (fstatfs(spoolFd_.get(), &fs) != 0) throw new Exception("can't open spoolDir");
  seenFreeBlocks_ = static_cast<long long>(fs.f_bavail);
  writtenSinceStatfs_ = 0;
  return seenFreeBlocks_;
}

int Store::freeSpaceLocked(long long pendingBytes) {
  for (int evicted = 0;; evicted++) {
    long long needed = neededBlocks() + (pendingBytes + blockSize_ - 1) / blockSize_;
    long long freeBlocks = this->freeBlocks(needed, evicted > 0);
    int size = sizeInKBytes_.load(std::memory_order_relaxed);
    int maxSize = maxSizeInKBytes_.load(std::memory_order_relaxed);
    if (needed < freeBlocks && size <= maxSize) return evicted;
    Log::get().printf4("freeSpace: free = %d, reserved = %d", static_cast<int>(freeBlocks),
                       static_cast<int>(needed));
    if (size > maxSize)
      Log::get().printf4("sizeInKBytes = %d, maxSizeInKBytes = %d", size, maxSize);
    evictOldest();
  }
}

void Store::evictOldest() {
  std::vector<std::string> names;
  if (!listEntries(spoolFd_.get(), &names)) throw new Exception("can't open spoolDir");
  const std::string* oldest = nullptr;
  time_t oldestTime = 0;
  for (const std::string& name : names) {
    time_t mtime;
    if (!isSessionAt(spoolFd_.get(), name.c_str(), &mtime) || isActiveLocked(name.c_str())) {
      continue;
    }
    if (oldest == nullptr || mtime < oldestTime || (mtime == oldestTime && name < *oldest)) {
      oldest = &name;
      oldestTime = mtime;
    }
  }
  if (oldest == nullptr) throw new Exception("out of disk space");
  removeDirectoryLocked(oldest->c_str());
}
