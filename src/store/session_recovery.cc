// SPDX-License-Identifier: GPL-2.0-or-later
#include "store/session_recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/exception.h"
#include "log/log.h"
#include "store/client_path.h"
#include "store/file_digests.h"
#include "store/owned_fd.h"
#include "store/spool_tree.h"

namespace {

int kbOf(long long bytes) { return bytes > 0 ? static_cast<int>((bytes + 1023) / 1024) : 0; }

// The number of a track entry ("track" and digits, any suffix), or 0.
int trackNumberOf(const std::string& name) {
  if (name.compare(0, 5, "track") != 0 || name.size() < 6 ||
      !isdigit(static_cast<unsigned char>(name[5]))) {
    return 0;
  }
  return static_cast<int>(strtol(name.c_str() + 5, nullptr, 10));
}

// Adds the sizes of the regular files below dirFd to *info, and their count
// to its files when they lie in a data track. Links are not followed.
void countTree(int dirFd, bool dataTrack, SessionInfo* info) {
  std::vector<std::string> names;
  listEntries(dirFd, &names);
  for (const std::string& name : names) {
    struct stat st;
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      info->sizeKB += kbOf(st.st_size);
      if (dataTrack) info->files++;
    } else if (S_ISDIR(st.st_mode)) {
      OwnedFd dir(openDirectoryAt(dirFd, name.c_str()));
      if (dir.valid()) countTree(dir.get(), dataTrack, info);
    }
  }
}

// The counters of what the session directory holds.
SessionInfo recount(int sessionFd) {
  SessionInfo info;
  std::vector<std::string> names;
  listEntries(sessionFd, &names);
  for (const std::string& name : names) {
    int number = trackNumberOf(name);
    if (number == 0) continue;
    info.tracks = std::max(info.tracks, number);
    struct stat st;
    if (fstatat(sessionFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      info.sizeKB += kbOf(st.st_size);
    } else if (S_ISDIR(st.st_mode)) {
      OwnedFd dir(openDirectoryAt(sessionFd, name.c_str()));
      if (dir.valid()) countTree(dir.get(), true, &info);
    }
  }
  return info;
}

// Removes the data file the open mark names: "track" entry, NUL, client
// name, NUL. A mark without one (no upload was running) removes nothing.
void removeMarkedFile(int sessionFd, const char* path) {
  OwnedFd mark(openat(sessionFd, kOpenMarkName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!mark.valid()) return;
  char text[8192];
  ssize_t n = read(mark.get(), text, sizeof text - 1);
  if (n <= 0) return;
  text[n] = '\0';
  const char* track = text;
  size_t trackLength = strlen(track);
  if (static_cast<ssize_t>(trackLength) + 1 >= n) return;
  const char* name = text + trackLength + 1;
  if (!isPlainEntryName(track) || *name == '\0') return;
  OwnedFd trackFd(openDirectoryAt(sessionFd, track));
  if (!trackFd.valid()) return;
  std::string last;
  OwnedFd parent;
  try {
    parent = openClientParent(trackFd.get(), name, false, LastLink::kRefused, &last);
  } catch (Exception* e) {
    // The name was checked when the upload started: nothing of it to find.
    delete e;
    return;
  }
  struct stat st;
  if (!parent.valid() || fstatat(parent.get(), last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode) || unlinkat(parent.get(), last.c_str(), 0) != 0) {
    return;
  }
  Log::get().write(2, EMPTY.append("unfinished file removed: ")
                          ->append(path)
                          ->append("/")
                          ->append(track)
                          ->append("/")
                          ->append(name));
  FileDigests digests;
  if (digests.read(sessionFd)) {
    digests.erase(FileDigests::discPath(name));
    digests.write(sessionFd);
  }
}

}  // namespace

bool wasLeftOpen(int sessionFd) {
  struct stat st;
  return fstatat(sessionFd, kOpenMarkName, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

void recoverSession(int sessionFd, const char* path, SessionInfo* info) {
  removeMarkedFile(sessionFd, path);
  removeHeaderlessAudioTracks(sessionFd, path);
  *info = recount(sessionFd);
  if (!writeSessionInfo(sessionFd, *info)) {
    Log::get().write(1, EMPTY.append("recoverSession: cannot write ")
                            ->append(path)
                            ->append("/")
                            ->append(kInfoFileName));
    return;
  }
  unlinkat(sessionFd, kOpenMarkName, 0);
  Log::get().write(2, EMPTY.append("session left open recounted: ")
                          ->append(path)
                          ->append(": files=")
                          ->append(info->files)
                          ->append(", tracks=")
                          ->append(info->tracks)
                          ->append(", size_KB=")
                          ->append(info->sizeKB));
}

std::vector<int> removeHeaderlessAudioTracks(int sessionFd, const char* path) {
  // An audio track gets its WAV header when it is finished; a track file
  // still without one was cut short when the daemon stopped while storing
  // it. Such a file must never reach a writer.
  std::vector<int> removed;
  std::vector<std::string> names;
  listEntries(sessionFd, &names);
  for (const std::string& name : names) {
    size_t digits = name.size() > 9 ? name.size() - 9 : 0;
    if (digits == 0 || name.compare(0, 5, "track") != 0 ||
        name.compare(name.size() - 4, 4, ".wav") != 0 ||
        name.find_first_not_of("0123456789", 5) != 5 + digits) {
      continue;
    }
    OwnedFd file(openat(sessionFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!file.valid() || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    char magic[4];
    if (pread(file.get(), magic, sizeof magic, 0) == sizeof magic &&
        memcmp(magic, "RIFF", sizeof magic) == 0) {
      continue;
    }
    if (unlinkat(sessionFd, name.c_str(), 0) != 0) continue;
    Log::get().write(2, EMPTY.append("unfinished audio track removed: ")
                            ->append(path)
                            ->append("/")
                            ->append(name.c_str()));
    removed.push_back(trackNumberOf(name));
  }
  return removed;
}
