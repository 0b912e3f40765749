// SPDX-License-Identifier: GPL-2.0-or-later
#include "rootgate/root_gate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "common/errno_text.h"
#include "common/optical_node.h"
#include "common/unique_fd.h"

namespace qvl::tools {
namespace {

// Parses a decimal user id; false for anything else (signs, blanks, overflow,
// the value -1 that chown reads as "leave unchanged").
bool parseUid(const std::string& text, uid_t* uid) {
  if (text.empty() || text.size() > 10) return false;
  unsigned long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value >= static_cast<uid_t>(-1)) return false;
  *uid = static_cast<uid_t>(value);
  return true;
}

std::string firstWord(const std::string& path) {
  std::ifstream in(path);
  std::string word;
  if (in) in >> word;
  return word;
}

}  // namespace

std::string prepareDevice(const std::string& dev_path, const std::string& uid_text,
                          const std::string& sys_root) {
  uid_t uid = 0;
  if (!parseUid(uid_text, &uid)) return "invalid user id \"" + uid_text + "\"";
  if (uid == 0) return "refusing to give a device to root (uid=0)";

  std::unique_ptr<char, decltype(&free)> resolved(realpath(dev_path.c_str(), nullptr), &free);
  if (!resolved) return "cannot resolve " + dev_path + ": " + errnoText(errno);

  // O_PATH examines the node without opening the device itself (no tray
  // movement, no terminal side effects); the checks and the change then all
  // apply to this one inode, whatever happens to the path meanwhile.
  UniqueFd node(open(resolved.get(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!node.valid()) return "cannot open " + dev_path + ": " + errnoText(errno);
  struct stat st {};
  if (fstat(node.get(), &st) != 0) return "cannot examine " + dev_path + ": " + errnoText(errno);
  if (!S_ISBLK(st.st_mode) && !S_ISCHR(st.st_mode)) return dev_path + " is not a device node";
  if (!isOpticalDriveNode(st, sys_root))
    return dev_path + " (" + resolved.get() + ") is not an optical drive";

  if (fchownat(node.get(), "", uid, static_cast<gid_t>(-1), AT_EMPTY_PATH) != 0)
    return "cannot change the owner of " + dev_path + ": " + errnoText(errno);
  // chmod has no form taking an O_PATH descriptor; its /proc link names the
  // same inode.
  const std::string self = "/proc/self/fd/" + std::to_string(node.get());
  const mode_t mode = (st.st_mode & 0777) | S_IRUSR | S_IWUSR;
  if (chmod(self.c_str(), mode) != 0)
    return "cannot change the mode of " + dev_path + ": " + errnoText(errno);
  return "";
}

void listIdeDevices(const std::string& proc_root, std::ostream& out) {
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    const std::string name = std::string("hd") + letter;
    const std::string dir = proc_root + "/ide/" + name;
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    const std::string media = firstWord(dir + "/media");
    const std::string driver = firstWord(dir + "/driver");
    out << "/dev/" << name << ' ' << (media.empty() ? "unknown" : media) << ' '
        << (driver.empty() ? "unknown" : driver) << '\n';
  }
}

}  // namespace qvl::tools
