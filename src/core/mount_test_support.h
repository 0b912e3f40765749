// SPDX-License-Identifier: GPL-2.0-or-later
// A small file system of its own for tests that need a full disk: a tmpfs
// mounted in a private mount namespace of the test process (each test runs
// in a process of its own under ctest), so that nothing outside the test
// sees it. Header only, for test programs.
#ifndef QVL_CORE_MOUNT_TEST_SUPPORT_H_
#define QVL_CORE_MOUNT_TEST_SUPPORT_H_

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace mount_test_detail {

inline bool writeText(const char* path, const std::string& text) {
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

}  // namespace mount_test_detail

// Enters a mount namespace of its own (with a user namespace when not
// root) once per process. Empty on success, else why not.
inline std::string enterMountNamespace() {
  static std::string why = [] {
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (unshare(uid == 0 ? CLONE_NEWNS : CLONE_NEWNS | CLONE_NEWUSER) != 0) {
      return std::string("no private mount namespace here: ") + strerror(errno);
    }
    if (uid != 0) {
      mount_test_detail::writeText("/proc/self/setgroups", "deny");
      mount_test_detail::writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
      mount_test_detail::writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    }
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("cannot make the mounts private: ") + strerror(errno);
    }
    return std::string();
  }();
  return why;
}

// A tmpfs of a given size on an existing directory, unmounted at the end of
// its scope.
class TmpfsMount {
 public:
  TmpfsMount() = default;
  ~TmpfsMount() {
    if (!dir_.empty()) umount2(dir_.c_str(), MNT_DETACH);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  // Mounts kb KB on dir. Empty on success, else why not (the caller skips
  // its test then).
  std::string mount(const std::string& dir, int kb) {
    std::string why = enterMountNamespace();
    if (!why.empty()) return why;
    std::string options = "size=" + std::to_string(kb) + "k,mode=0700";
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      return std::string("cannot mount a tmpfs: ") + strerror(errno);
    }
    dir_ = dir;
    return "";
  }

 private:
  std::string dir_;
};

// Writes to path until the file system is full; returns the bytes written.
inline long long fillUp(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  std::string block(4096, 'f');
  long long total = 0;
  for (;;) {
    ssize_t n = ::write(fd, block.data(), block.size());
    if (n <= 0) break;
    total += n;
  }
  close(fd);
  return total;
}

#endif  // QVL_CORE_MOUNT_TEST_SUPPORT_H_
