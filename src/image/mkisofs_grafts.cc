// SPDX-License-Identifier: GPL-2.0-or-later
#include "image/mkisofs_grafts.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <memory>

#include "config/config.h"
#include "core/exception.h"
#include "process/process.h"
#include "protocol/export_tree.h"

namespace {

// The checksum tool that linkFile takes from binDir.
constexpr char kChecksumTool[] = "MD5Verify.jar";
// The directory of the session directory that holds the disc manifest.
constexpr char kManifestDir[] = "QVLserver.manifest";

// text as a pattern of the tool's exclusion list: its wildcards and '\'
// escaped, so that it matches only itself.
std::string patternEscaped(const std::string& text) {
  std::string pattern;
  for (char c : text) {
    if (c == '\\' || c == '*' || c == '?' || c == '[' || c == ']') pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// Where the link at path leads, as an absolute path (not resolved).
std::string linkTarget(const std::string& path) {
  char target[PATH_MAX];
  ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
  if (n <= 0) return "";
  std::string text(target, static_cast<size_t>(n));
  if (text[0] == '/') return text;
  return std::filesystem::path(path).parent_path().string() + "/" + text;
}

// fd, or a close-on-exec copy of it above the standard descriptors when
// it is one of them (the tool names it by its number, which the Process
// would otherwise change).
int aboveStandard(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int above = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return above;
}

// A memory file holding lines, one a line; -1 when it cannot be made.
int listFile(const char* name, const std::vector<std::string>& lines) {
  OwnedFd fd(aboveStandard(memfd_create(name, MFD_CLOEXEC)));
  if (fd.get() < 0) return -1;
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  for (size_t done = 0; done < text.size();) {
    ssize_t n = write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    done += static_cast<size_t>(n);
  }
  return fd.release();
}

}  // namespace

std::string MkisofsGrafts::graftEscaped(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '\\' || c == '=') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

LinkTrees::LinkTrees(const std::string& sessionPath)
    : exported_(configuredTree("exportDir")),
      bin_(configuredTree("binDir")),
      manifest_((sessionPath + "/" + kManifestDir).c_str()) {
  ExportEntry tool;
  if (bin_.find(kChecksumTool, &tool)) checksumTool_ = tool.real;
}

const ExportTree* LinkTrees::resolve(const std::string& path, std::string* real) const {
  std::string target = linkTarget(path);
  if (target.empty()) return nullptr;
  if (!(*real = exported_.realInside(target)).empty()) return &exported_;
  if (!(*real = manifest_.realInside(target)).empty()) return &manifest_;
  if (!checksumTool_.empty() && bin_.realInside(target) == checksumTool_) {
    *real = checksumTool_;
    return &bin_;
  }
  real->clear();
  return nullptr;
}

MkisofsGrafts::MkisofsGrafts(const std::string& dataTrack, const std::string& sessionPath) {
  namespace fs = std::filesystem;
  LinkTrees trees(sessionPath);
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(
           dataTrack, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code typeError;
    if (!it->is_symlink(typeError)) continue;
    std::string path = it->path().string();
    std::string discPath = path.substr(dataTrack.size() + 1);
    if (discPath.find('\n') != std::string::npos) continue;
    std::string real;
    const ExportTree* tree = trees.resolve(path, &real);
    if (tree != nullptr) graft(discPath, real, *tree);
  }
}

void MkisofsGrafts::graft(const std::string& discPath, const std::string& real,
                          const ExportTree& tree) {
  // The target is named in its directory, which is held open; the root of
  // the tree is named as "." in itself.
  std::string root = tree.realInside(tree.exportPath(""));
  size_t slash = real.rfind('/');
  bool isRoot = real == root;
  std::string dir = isRoot ? real : slash == 0 ? "/" : real.substr(0, slash);
  std::string name = isRoot ? "." : real.substr(slash + 1);
  size_t index = 0;
  while (index < dirReals_.size() && dirReals_[index] != dir) index++;
  if (index == dirReals_.size()) {
    OwnedFd fd(aboveStandard(tree.openReal(dir, O_RDONLY | O_DIRECTORY)));
    if (fd.get() < 0) return;  // changed since it was resolved: left as a link
    dirReals_.push_back(dir);
    dirs_.push_back(std::move(fd));
  }
  struct stat st;
  if (fstatat(dirs_[index].get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) {
    return;
  }
  excludes_.push_back("./" + patternEscaped(discPath));
  pathspecs_.push_back("/" + graftEscaped(discPath) + "=/proc/self/fd/" +
                       std::to_string(dirs_[index].get()) + "/" + graftEscaped(name));
}

void MkisofsGrafts::addTo(Process& process) {
  if (empty()) return;
  OwnedFd excludes(listFile("mkisofs-excludes", excludes_));
  OwnedFd pathspecs(listFile("mkisofs-grafts", pathspecs_));
  if (excludes.get() < 0 || pathspecs.get() < 0) {
    throw new Exception("Cannot make the image file lists");
  }
  process.addArg("-graft-points");
  process.addArg("-exclude-list");
  process.addArg("/proc/self/fd/%d", excludes.get());
  process.addArg("-path-list");
  process.addArg("/proc/self/fd/%d", pathspecs.get());
  process.passDescriptor(excludes.release());
  process.passDescriptor(pathspecs.release());
  for (OwnedFd& dir : dirs_) process.passDescriptor(dir.release());
  dirs_.clear();
  dirReals_.clear();
}
