// SPDX-License-Identifier: GPL-2.0-or-later
// FileByteSource reads a regular file on the server as a ByteSource: the
// bytes of a linked audio track, and the headers the audio checks look at.
// It owns its descriptor (opened close-on-exec, closed by the destructor).
// Only a regular file is opened: a FIFO or a device named like a track
// would block the reader or never end. One thread uses an object.
#ifndef QVL_STORE_FILE_BYTE_SOURCE_H_
#define QVL_STORE_FILE_BYTE_SOURCE_H_

#include <cstdint>

#include "core/byte_source.h"

class FileByteSource : public ByteSource {
 public:
  // Opens path for reading; isOpen() tells whether it worked (errno then
  // holds the reason, EINVAL for a file that is not a regular one).
  explicit FileByteSource(const char* path);
  ~FileByteSource() override;
  FileByteSource(const FileByteSource&) = delete;
  FileByteSource& operator=(const FileByteSource&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  // The size of the file when it was opened; -1 when not open.
  int64_t size() const { return size_; }
  // Reads up to n bytes from the current position: the count, 0 at the end
  // of the file, -1 on an error or when not open.
  int read(char* data, int n) override;
  // Moves the read position to offset bytes from the start.
  bool seek(int64_t offset);

 private:
  int fd_ = -1;
  int64_t size_ = -1;
};

#endif  // QVL_STORE_FILE_BYTE_SOURCE_H_
