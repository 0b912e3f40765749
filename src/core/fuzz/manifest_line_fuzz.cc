// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzzes the manifest lines that the verify program reads from a disc:
// every line that parses writes back to a line that parses to the same
// digest and path.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/manifest_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string hex, path;
    if (parseManifestLine(text.substr(at, end - at), &hex, &path)) {
      std::string line = manifestLine(hex, path);
      std::string again, againPath;
      if (line.back() != '\n' ||
          !parseManifestLine(line.substr(0, line.size() - 1), &again, &againPath)) {
        abort();
      }
      if (again != hex || againPath != path) abort();
    }
    at = end + 1;
  }
  return 0;
}
