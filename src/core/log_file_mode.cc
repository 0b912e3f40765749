// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/log_file_mode.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

int openLogFile(const char* path, int flags) {
  int fd = open(path, flags | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, kLogFileMode);
  if (fd >= 0) {
    // Made just now: the umask took bits away that the group needs.
    fchmod(fd, kLogFileMode);
    return fd;
  }
  if (errno != EEXIST) return -1;
  return open(path, flags | O_APPEND | O_CREAT | O_CLOEXEC, kLogFileMode);
}
