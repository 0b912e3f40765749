// SPDX-License-Identifier: GPL-2.0-or-later
// ExportTree is a directory tree on the server that clients may browse
// and link files from (the export directory, and the program directory
// for the checksum tool). A path a client names is taken relative to the
// tree's root and resolved to its real path; what does not exist, or lies
// outside the root once symbolic links are resolved, is treated as not
// there. Links that stay inside the tree are followed.
//
// Files and directories are opened by walking their resolved path from
// the root one component at a time without following links, so that a
// link swapped in after the resolution is refused instead of followed.
// The walks below a directory (tree sizes, digests) read entries relative
// to the open directory, never enter a directory through a link and never
// enter one directory twice, so that no link or mount loop makes them
// endless.
//
// An object holds no descriptor between calls; it is used by one thread
// at a time (a command's).
#ifndef QVL_PROTOCOL_EXPORT_TREE_H_
#define QVL_PROTOCOL_EXPORT_TREE_H_

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One thing in the tree as the listings show it.
struct ExportEntry {
  std::string name;  // its name in its directory (the client's path for find)
  // Where it is: its directory's real path, "/" and name (for find the
  // export path of the client's path). Its name ends as the client sees it.
  std::string at;
  // The real path of what it names, "" when it is a link that leads out of
  // the tree or nowhere (st is then zero).
  std::string real;
  struct stat st = {};

  bool inside() const { return !real.empty(); }
  bool isDirectory() const { return inside() && S_ISDIR(st.st_mode); }
  bool isRegular() const { return inside() && S_ISREG(st.st_mode); }
};

class ExportTree {
 public:
  // root: the tree's directory as configured (trailing slashes allowed).
  explicit ExportTree(const char* root);

  // The export path of clientPath: root, "/" and clientPath, trailing
  // slashes removed (a lone "/" is kept).
  std::string exportPath(const char* clientPath) const;

  // What clientPath names; false when it does not exist or lies outside
  // the tree. clientPath has passed checkPath.
  bool find(const char* clientPath, ExportEntry* entry) const;

  // The entries of the directory dir (from find; "." and ".." left out),
  // in directory order. False when it is not a directory that can be read.
  bool list(const ExportEntry& dir, std::vector<ExportEntry>* entries) const;

  // Counts the files below dir (every entry that is not a directory) and
  // their sizes in KB, each rounded up, reading at most maxLevels levels of
  // directories below dir.
  void treeSize(const ExportEntry& dir, int maxLevels, int64_t* files, int64_t* kBytes) const;

  // Visits every regular file at or below entry, depth first in directory
  // order: visit(path relative to entry, "" for entry itself, and a
  // descriptor open for reading, closed after the call). A directory that
  // cannot be read throws Exception* "Cannot read the directory " + shown
  // + " on the server", a file that cannot be opened "Cannot read " + shown
  // + " on the server", where shown is display and the relative path.
  void walkFiles(const ExportEntry& entry, const char* display,
                 const std::function<void(const std::string& relative, int fd)>& visit) const;

  // Opens real (a real path inside the tree) by walking it from the root
  // without following links; flags as for open(2) (O_NOFOLLOW, O_CLOEXEC
  // and O_NONBLOCK are added). The descriptor, or -1 with errno set.
  int openReal(const std::string& real, int flags) const;

  // The real path of path (an absolute path; links resolved now) when it
  // exists inside the tree, else "".
  std::string realInside(const std::string& path) const;

 private:
  // An entry of the open directory dirFd whose real path is dirReal.
  bool examine(int dirFd, const std::string& dirReal, const char* name, ExportEntry* entry) const;

  std::string root_;  // as configured, trailing slashes removed
  std::string real_;  // its real path, "" when it does not exist
};

// The tree at the directory of the configuration item (exportDir, binDir).
// Throws as Config::getActiveValue.
ExportTree configuredTree(const char* item);

#endif  // QVL_PROTOCOL_EXPORT_TREE_H_
