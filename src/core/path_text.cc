// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/path_text.h"

#include <sys/stat.h>

#include <cstring>

namespace {

// Builds path texts by measuring a path without its trailing slashes and copying only that many
// characters: "a//" measures 1, and "/" keeps its one character.
int withoutTrailingSlashes(const char* path) {
  int n = static_cast<int>(strlen(path));
  while (n > 1 && path[n - 1] == '/') n--;
  return n;
}

}  // namespace

String* stripTrailingSlashes(const char* path) {
  return new String(EMPTY.append(path, withoutTrailingSlashes(path)));
}

String* joinPath(const char* dir, const char* name) {
  int n = withoutTrailingSlashes(dir);
  // The root counts as empty, or "/" and "x" would give "//x".
  if (n == 1 && dir[0] == '/') n = 0;
  return new String(EMPTY.append(dir, n)->append('/')->append(name));
}

bool pathExists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}
