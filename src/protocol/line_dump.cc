#include "protocol/line_dump.h"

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

}  // namespace

void saveLineStr(const char* logDir, const char* buffer, int size) {
  char name[64];
  snprintf(name, sizeof name, "pid%04d.%03d", static_cast<int>(getpid()),
           g_dumpCounter.fetch_add(1));
  int folder = openDumpFolder(logDir);
  int fd = folder < 0 ? -1 : createDumpFile(folder, name);
  if (folder >= 0) close(folder);
  if (fd < 0) {
    Log::get().print(1, "saveLineStr(): cannot save lineStr");
    return;
  }
  ssize_t n;
  do {
    n = write(fd, buffer, static_cast<size_t>(size));
  } while (n < 0 && errno == EINTR);
  if (n != size) Log::get().print(1, "saveLineStr(): n != sizeof lineStr");
  close(fd);
}
