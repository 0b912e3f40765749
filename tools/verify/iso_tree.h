// SPDX-License-Identifier: GPL-2.0-or-later
// IsoTree is the directory tree of one session of a disc, read with libisofs:
// Rock Ridge names when the session has them, else Joliet names, else the
// ISO 9660 names. It answers where a file of the source directory lies on the
// disc. It reads through the DataFile it is given (which must outlive it) and
// owns the libisofs image. Single-threaded.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qvl::tools {

class DataFile;

// A run of bytes on the disc, `offset` counted from the disc's start.
struct Extent {
  uint64_t offset = 0;
  uint64_t length = 0;
};

class IsoTree {
 public:
  enum class Names { kRockRidge, kJoliet, kIso9660 };

  struct Entry {
    bool is_file = false;
    uint64_t size = 0;
    std::vector<Extent> extents;  // a file's data in order; empty for a directory
  };

  // Reads the tree of the session that starts at sector `session_start`.
  // Throws VerifyError when the disc holds no readable ISO 9660 session there.
  IsoTree(const DataFile& disc, uint32_t session_start);
  ~IsoTree();
  IsoTree(const IsoTree&) = delete;
  IsoTree& operator=(const IsoTree&) = delete;

  Names names() const { return names_; }

  // The node at the path given by its components below the root, or nothing
  // when one component is missing. Names are compared as the session records
  // them (see iso_names.h).
  std::optional<Entry> find(const std::vector<std::string>& components) const;

 private:
  struct Image;
  std::unique_ptr<Image> image_;
  Names names_ = Names::kIso9660;
};

}  // namespace qvl::tools
