// SPDX-License-Identifier: GPL-2.0-or-later
#include "web/file_text.h"

#include <sys/stat.h>

#include <cstdio>

#include "core/string_buffer.h"

namespace {

// Closes the stream when the reader leaves.
class FileCloser {
 public:
  explicit FileCloser(FILE* file) : file_(file) {}
  ~FileCloser() { fclose(file_); }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  FILE* file_;
};

constexpr int kBlockBytes = 4094;

}  // namespace

String* readFileText(const char* path) {
  FILE* file = fopen(path, "re");
  if (file == nullptr) return nullptr;
  FileCloser closer(file);
  struct stat st;
  if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  // One growth step as large as the file, so a page is read without
  // repeated reallocation.
  int expected = st.st_size > 0 && st.st_size < (1 << 30) ? static_cast<int>(st.st_size) : 0;
  StringBuffer* text = new StringBuffer(expected, expected > 4096 ? expected : 4096);
  char block[kBlockBytes];
  size_t n;
  while ((n = fread(block, 1, sizeof block, file)) > 0) text->append(block, static_cast<int>(n));
  return new String(text);
}
