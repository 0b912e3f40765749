// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers shared by the tests of every subsystem: a scratch directory that
// is removed with everything in it at the end of its scope, the message of
// a thrown Exception*, reading and writing whole files, the output of a
// command line, counting occurrences in a text, and the SHA-256 digest of
// a text. Header only, for test programs.
#ifndef QVL_CORE_TEST_SUPPORT_H_
#define QVL_CORE_TEST_SUPPORT_H_

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/exception.h"
#include "core/sha256.h"

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qvl-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory; empty when it could not be made.
  const std::string& path() const { return path_; }
  const std::string& dir() const { return path_; }
  // A name inside it.
  std::string path(const std::string& name) const { return path_ + "/" + name; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs f; returns the message of the Exception* it throws (deleting it), or
// none when it throws nothing.
template <typename F>
std::string exceptionMessage(F f, const char* none = "") {
  try {
    f();
  } catch (Exception* e) {
    std::string message = e->getMessage();
    delete e;
    return message;
  }
  return none;
}

// The whole content of the file at path; empty when it cannot be read.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the file at path by content (nothing when it cannot be made).
inline void writeFile(const std::string& path, const std::string& content) {
  FILE* f = fopen(path.c_str(), "we");
  if (f == nullptr) return;
  fwrite(content.data(), 1, content.size(), f);
  fclose(f);
}

// The standard output of a shell command line that the test makes of its
// own fixed texts and paths (never of outside input); empty when the shell
// cannot be started.
inline std::string commandOutput(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

// How often part occurs in text (overlapping occurrences count).
inline int countOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

// The SHA-256 digest of data as 64 lower-case hex digits.
inline std::string sha256Hex(const std::string& data) {
  Sha256 sha;
  sha.update(data.data(), data.size());
  char hex[Sha256::kHexSize];
  sha.finishHex(hex);
  return hex;
}

#endif  // QVL_CORE_TEST_SUPPORT_H_
