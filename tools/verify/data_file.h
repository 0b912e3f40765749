// SPDX-License-Identifier: GPL-2.0-or-later
// DataFile is one open file that the verify programs read: the disc (a block
// device or a plain file holding a disc), an image file, a master disc or one
// file of a source directory. It owns the descriptor, knows the size and reads
// whole ranges at given offsets. Single-threaded.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "common/unique_fd.h"

namespace qvl::tools {

inline constexpr uint64_t kSectorBytes = 2048;

class DataFile {
 public:
  // Opens `path` for reading. A program with raised rights opens an optical
  // drive's node with them and everything else with the caller's rights.
  // Throws VerifyError when the file cannot be opened or examined.
  explicit DataFile(const std::string& path);
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  const std::string& path() const { return path_; }
  uint64_t size() const { return size_; }
  bool isBlockDevice() const { return block_device_; }
  int fd() const { return fd_.get(); }

  // Reads up to `length` bytes at `offset`, repeating short reads; returns
  // fewer only at the end of the file. Throws VerifyError on a read error.
  size_t readAt(uint64_t offset, void* buffer, size_t length) const;

  // Asks a CD/DVD drive to read at most `speed` (x-fold, 0 = fastest).
  // Plain files and drives that do not support it are left alone.
  void selectSpeed(int speed) const;

  // The first sector of the last session: the drive's multi-session figure
  // for a CD device, else found by following the ISO 9660 volume
  // descriptors from session to session (plain files, DVD devices).
  uint32_t lastSessionStart() const;

 private:
  std::string path_;
  UniqueFd fd_;
  uint64_t size_ = 0;
  bool block_device_ = false;
};

}  // namespace qvl::tools
