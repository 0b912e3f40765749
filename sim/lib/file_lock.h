// SPDX-License-Identifier: GPL-2.0-or-later
// FileLock holds an exclusive flock on a lock file for its lifetime, so that
// tools acting on the same drive at once never see a half-written state.
// Owns the descriptor (close-on-exec); not copyable. Throws SimError when
// the lock file cannot be opened.
#pragma once

#include <string>

namespace qvl::sim {

class FileLock {
 public:
  explicit FileLock(const std::string& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

}  // namespace qvl::sim
