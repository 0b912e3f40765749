// SPDX-License-Identifier: GPL-2.0-or-later
// The regular files below a session's data directory, the way mkisofs
// (which follows links) puts them on the disc: symbolic links are followed,
// directories reached twice through links are walked once, and every entry
// that is neither a file nor a directory is left out. Single-threaded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvl::tools {

class Reporter;

struct SourceFile {
  std::vector<std::string> components;  // path below the directory, one name each
  std::string relative;                 // the same joined with "/", for messages
  std::string path;                     // full path to open
  uint64_t size = 0;
};

// All regular files below `dir`, each directory's entries in name order. A
// directory that cannot be read is reported as an error and skipped.
std::vector<SourceFile> listSourceFiles(const std::string& dir, Reporter& reporter);

}  // namespace qvl::tools
