// SPDX-License-Identifier: GPL-2.0-or-later
// TempDir is a fresh directory below /tmp for one test, removed with all its
// contents when the object goes. Test-only; single-threaded.
#pragma once

#include <string>

namespace qvl::tools::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes `content` to `path`, creating missing parent directories.
void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);

}  // namespace qvl::tools::testing
