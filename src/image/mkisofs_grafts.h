// SPDX-License-Identifier: GPL-2.0-or-later
// MkisofsGrafts: what the symbolic links of a data track become in its
// image. mkisofs runs without following links, so that it reads nothing a
// link leads to unless that was checked here first.
//
// The links the session holds (linkFile's links into the export directory
// or to the checksum tool of binDir, the disc manifest's link into the
// session directory) are resolved now. One that leads to a file or a
// directory inside the tree it belongs to is left out of the tool's walk
// of the data track, and its target is grafted in its place through a
// descriptor of the target's directory, opened from the tree's root
// without following links and handed to the tool: the tool reads
// "/proc/self/fd/N/name", so no directory on the way can be swapped for a
// link once it was checked. Every other link is left to the tool as a
// link: Rock Ridge records it as a symbolic link, without Rock Ridge it is
// left out; it is never followed. The same holds for the links below a
// grafted directory and for a grafted name that became a link after the
// check. (A directory below a grafted one that is swapped for a link
// while the tool walks it is beyond what the daemon can see: only a copy
// of the tree would shut that out.)
//
// A link whose name holds a line break, which the tool's lists cannot
// carry, is left as a link too.
//
// Used by the thread that starts the tool. Holds the descriptors until
// addTo hands them to the Process.
#ifndef QVL_IMAGE_MKISOFS_GRAFTS_H_
#define QVL_IMAGE_MKISOFS_GRAFTS_H_

#include <string>
#include <vector>

#include "core/owned_fd.h"
#include "protocol/export_tree.h"

class Process;

// The trees a link of a session's data track may lead into: the export
// directory, the checksum tool of binDir and the session's own manifest
// directory. Throws as Config::getActiveValue for exportDir and binDir.
class LinkTrees {
 public:
  explicit LinkTrees(const std::string& sessionPath);
  // The tree the link at path leads into, with its target resolved now in
  // *real; null when it leads anywhere else, or nowhere.
  const ExportTree* resolve(const std::string& path, std::string* real) const;

 private:
  ExportTree exported_;
  ExportTree bin_;
  ExportTree manifest_;
  std::string checksumTool_;  // its real path; "" when there is none
};

class MkisofsGrafts {
 public:
  // Examines the data track dataTrack of the session directory
  // sessionPath. Throws as LinkTrees.
  MkisofsGrafts(const std::string& dataTrack, const std::string& sessionPath);

  MkisofsGrafts(const MkisofsGrafts&) = delete;
  MkisofsGrafts& operator=(const MkisofsGrafts&) = delete;

  bool empty() const { return pathspecs_.empty(); }

  // Adds "-graft-points", "-exclude-list" and "-path-list" with the lists
  // (read by the tool from descriptors of their own) to process and hands
  // it every descriptor. Nothing when empty. Throws "Cannot make the image
  // file lists" when a list cannot be made.
  void addTo(Process& process);

  // The lists as the tool reads them, one entry a line: the patterns of
  // the links left out of the walk ("./" and the link's path in the data
  // track, wildcards escaped) and the graft points (disc path "=" source,
  // '=' and '\' escaped).
  const std::vector<std::string>& excludes() const { return excludes_; }
  const std::vector<std::string>& pathspecs() const { return pathspecs_; }

  // text as one side of a graft point: '\' and '=' escaped with '\'.
  static std::string graftEscaped(const std::string& text);

 private:
  // Grafts real, the resolved target of the link at discPath (relative to
  // the data track), a path inside tree, unless it is no longer a file or
  // directory reached without links from the tree's root.
  void graft(const std::string& discPath, const std::string& real, const ExportTree& tree);

  std::vector<std::string> excludes_;
  std::vector<std::string> pathspecs_;
  std::vector<std::string> dirReals_;  // the real paths of dirs_, in order
  std::vector<OwnedFd> dirs_;          // the targets' directories
};

#endif  // QVL_IMAGE_MKISOFS_GRAFTS_H_
