// SPDX-License-Identifier: GPL-2.0-or-later
// ImageFile receives an ISO image sector by sector as the daemon sends it
// and writes it to PATH.part, renamed to PATH only when the whole image
// has arrived (commit); a run that fails leaves no partial image behind.
// A placeholder (the sectors of a dummy file, which the daemon leaves out)
// is written as zeros. Single-threaded.
#pragma once

#include <string>

#include "common/unique_fd.h"

namespace qvl::client {

class ImageFile {
 public:
  static constexpr size_t kSectorBytes = 2048;

  // Creates PATH.part (mode 0644 less the umask); throws JobError.
  explicit ImageFile(const std::string& path);
  // Removes PATH.part unless committed.
  ~ImageFile();
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  // Sector number (from 1, as the daemon counts) with its 2048 bytes.
  // Throws JobError when the number is not the next one.
  void sector(long long number, const char* data);
  // A placeholder of size bytes: ceil(size / 2048) sectors of zeros.
  void placeholder(long long size);
  // Flushes and renames to PATH; throws JobError.
  void commit();

  long long sectors() const { return next_ - 1; }

 private:
  void write(const char* data, size_t length);

  std::string path_;
  std::string partPath_;
  tools::UniqueFd fd_;
  long long next_ = 1;  // the number of the next sector
  bool committed_ = false;
};

}  // namespace qvl::client
