// SPDX-License-Identifier: GPL-2.0-or-later
#include "web/mime_types.h"

#include <cstring>

namespace {

const char kDefaultType[] = "application/octet-stream";

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool endsWord(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0'; }

}  // namespace

String* mimeTypeFor(const char* text, const char* fileName) {
  const char* dot = strrchr(fileName, '.');
  const char* extension = dot == nullptr ? fileName : dot + 1;
  size_t extensionLength = strlen(extension);
  size_t textLength = strlen(text);
  // A name ending in '.' has no extension to look for.
  if (textLength < 1 || extensionLength == 0) return new String(kDefaultType);
  // A hit must stand after a blank or tab, so it can never start at 0.
  for (const char* hit = strstr(text + 1, extension); hit != nullptr;
       hit = strstr(hit + 1, extension)) {
    if (!isBlank(hit[-1]) || !endsWord(hit[extensionLength])) continue;
    const char* line = hit;
    while (line > text && line[-1] != '\n') line--;
    // Debian's table carries commented-out entries ("#chemical/... smi").
    if (*line == '#') continue;
    const char* end = line;
    while (*end != '\0' && !isBlank(*end)) end++;
    return new String(EMPTY.append(line, static_cast<int>(end - line)));
  }
  return new String(kDefaultType);
}
