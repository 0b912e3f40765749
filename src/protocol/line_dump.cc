// SPDX-License-Identifier: GPL-2.0-or-later
#include "protocol/line_dump.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "core/helpers.h"
#include "core/string.h"
#include "log/log.h"

namespace {

std::atomic<int> g_dumpCounter{0};

// Opens the dump folder below logDir (made if missing) without following
// a link in its place. -1 on failure.
int openDumpFolder(const char* logDir) {
  String dir(EMPTY.append(logDir)->append("/"));
  mkdirs(dir.cstr());
  int base = open(logDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (base < 0) return -1;
  if (mkdirat(base, "lineStr", 0700) != 0 && errno != EEXIST) {
    close(base);
    return -1;
  }
  int folder = openat(base, "lineStr", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  close(base);
  return folder;
}

// Creates name afresh in folder: a file or link already there (a dump of
// an earlier run with the same process id, or a planted link) is removed
// first, never written through.
int createDumpFile(int folder, const char* name) {
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(folder, name, flags, 0600);
  if (fd < 0 && errno == EEXIST && unlinkat(folder, name, 0) == 0) {
    fd = openat(folder, name, flags, 0600);
  }
  return fd;
}

// Whether folder holds kMaxLineDumps dump files (regular files; anything
// else in it is not a dump). Counting stops at the limit.
bool isFull(int folder) {
  int fd = dup(folder);
  if (fd < 0) return false;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return false;
  }
  int files = 0;
  for (struct dirent* entry; files < kMaxLineDumps && (entry = readdir(dir)) != nullptr;) {
    bool regular = entry->d_type == DT_REG;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      regular =
          fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    }
    if (regular) files++;
  }
  closedir(dir);
  return files >= kMaxLineDumps;
}

}  // namespace

LineDump saveLineStr(const char* logDir, const char* buffer, int size) {
  int folder = openDumpFolder(logDir);
  if (folder >= 0 && isFull(folder)) {
    close(folder);
    return LineDump::kFolderFull;
  }
  char name[64];
  snprintf(name, sizeof name, "pid%04d.%03d", static_cast<int>(getpid()),
           g_dumpCounter.fetch_add(1));
  int fd = folder < 0 ? -1 : createDumpFile(folder, name);
  if (folder >= 0) close(folder);
  if (fd < 0) {
    Log::get().print(1, "saveLineStr(): cannot save lineStr");
    return LineDump::kFailed;
  }
  ssize_t n;
  do {
    n = write(fd, buffer, static_cast<size_t>(size));
  } while (n < 0 && errno == EINTR);
  close(fd);
  if (n != size) {
    Log::get().print(1, "saveLineStr(): n != sizeof lineStr");
    return LineDump::kFailed;
  }
  return LineDump::kSaved;
}
