// SPDX-License-Identifier: GPL-2.0-or-later
#include "store/file_byte_source.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FileByteSource::FileByteSource(const char* path) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; it is
  // refused below anyway, and reads of a regular file never block.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return;
  }
  fd_ = fd;
  size_ = st.st_size;
}

FileByteSource::~FileByteSource() {
  if (fd_ >= 0) close(fd_);
}

int FileByteSource::read(char* data, int n) {
  if (fd_ < 0) return -1;
  if (n <= 0) return 0;
  ssize_t r;
  while ((r = ::read(fd_, data, static_cast<size_t>(n))) < 0 && errno == EINTR) {
  }
  return static_cast<int>(r);
}

bool FileByteSource::seek(int64_t offset) {
  return fd_ >= 0 && offset >= 0 && lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0;
}
