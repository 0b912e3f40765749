// SPDX-License-Identifier: GPL-2.0-or-later
#include "process/tool_holders.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Walks the numeric entries of a process table and picks the first live process whose arguments
// name the given writer, skipping this process and its direct children. Each candidate passes the
// stat check, then the argument check and, for a virtual writer, a comparison of drive folders.
// The pid and start time found together identify the process, so a later check can tell it from a
// newer one.
constexpr char kDefaultVdrives[] = "/var/QVLserver/vdrives";

// The whole of a small /proc file ("" when it cannot be read).
std::string readSmallFile(const std::string& path) {
  std::string text;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

// The NUL-separated entries of a /proc file.
std::vector<std::string> entries(const std::string& text) {
  // Empty arguments inside the list are kept, but a final NUL adds no entry: "a\0\0b\0" gives "a",
  // "" and "b".
  std::vector<std::string> list;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\0', at);
    if (end == std::string::npos) end = text.size();
    list.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return list;
}

// The parent and the start time from "<root>/<pid>/stat"; false when the
// process is gone.
bool readStat(const std::string& dir, int* ppid, unsigned long long* startTime) {
  std::string stat = readSmallFile(dir + "/stat");
  // The name in parentheses may itself hold blanks or ")", so fields are counted from the last
  // ")".
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return false;
  // After the name: state, ppid, then fields 5 to 21, then the start time.
  const char* p = stat.c_str() + close + 1;
  char state = 0;
  int parent = 0;
  int consumed = 0;
  if (sscanf(p, " %c %d%n", &state, &parent, &consumed) != 2) return false;
  p += consumed;
  // Each round skips one field; the 17 rounds leave p just before field 22.
  for (int field = 5; field <= 21; field++) {
    while (*p == ' ') p++;
    while (*p != ' ' && *p != '\0') p++;
  }
  *ppid = parent;
  *startTime = strtoull(p, nullptr, 10);
  // A zombie counts as gone, although both outputs are already set.
  return state != 'Z';
}

bool namesWriter(const std::vector<std::string>& args, const WriterNames& writer) {
  // Starting at 1 leaves out the program name and keeps args[i - 1] valid; an empty list names no
  // writer.
  for (size_t i = 1; i < args.size(); i++) {
    const std::string& a = args[i];
    if (!writer.address.empty()) {
      if (a == "dev=" + writer.address) return true;
      if ((args[i - 1] == "--device" || args[i - 1] == "--source-device") && a == writer.address)
        return true;
    }
    // With "/dev/sr0", "/dev/sr0=x.iso" matches but "/dev/sr01" does not. An empty device would
    // match any empty argument.
    if (!writer.device.empty() && (a == writer.device || a.rfind(writer.device + "=", 0) == 0)) {
      return true;
    }
  }
  return false;
}

std::string vdrivesOf(const std::vector<std::string>& environment) {
  for (const std::string& e : environment) {
    if (e.rfind("QVL_VDRIVES=", 0) == 0) return e.substr(12);
  }
  return kDefaultVdrives;
}

}  // namespace

ToolHolder findToolHolder(const WriterNames& writer, const char* procRoot) {
  ToolHolder found;
  DIR* dir = opendir(procRoot);
  if (dir == nullptr) return found;
  int self = static_cast<int>(getpid());
  std::string vdrives = writer.virtualDrive ? virtualDrivesDir() : "";
  while (struct dirent* e = readdir(dir)) {
    char* end = nullptr;
    long pid = strtol(e->d_name, &end, 10);
    // "self" parses as 0 and "12x" leaves a rest, so neither is taken for a process.
    if (pid <= 0 || *end != '\0' || pid == self) continue;
    std::string path = std::string(procRoot) + "/" + e->d_name;
    int ppid = 0;
    unsigned long long startTime = 0;
    if (!readStat(path, &ppid, &startTime) || ppid == self) continue;
    std::vector<std::string> args = entries(readSmallFile(path + "/cmdline"));
    if (!namesWriter(args, writer)) continue;
    if (writer.virtualDrive && vdrivesOf(entries(readSmallFile(path + "/environ"))) != vdrives)
      continue;
    found.pid = static_cast<int>(pid);
    found.startTime = startTime;
    for (const std::string& a : args) found.command += (found.command.empty() ? "" : " ") + a;
    break;
  }
  closedir(dir);
  return found;
}

bool stillRuns(const ToolHolder& holder, const char* procRoot) {
  if (holder.pid <= 0) return false;
  int ppid = 0;
  unsigned long long startTime = 0;
  // A reused pid has another start time, so it does not pass for the old holder.
  return readStat(std::string(procRoot) + "/" + std::to_string(holder.pid), &ppid, &startTime) &&
         startTime == holder.startTime;
}

std::string virtualDrivesDir() {
  const char* dir = getenv("QVL_VDRIVES");
  // A variable set to nothing yields "", as in vdrivesOf; the two results are compared and must
  // follow the same rule.
  return dir != nullptr ? dir : kDefaultVdrives;
}
