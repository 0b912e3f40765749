// SPDX-License-Identifier: GPL-2.0-or-later
#include "web/mime_table.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "config/config.h"
#include "web/mime_types.h"

namespace {

const char kDefaultType[] = "application/octet-stream";

bool isBlank(char c) { return c == ' ' || c == '\t'; }
// Characters that end a word of the table.
bool endsWord(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0'; }

}  // namespace

MimeTable::MimeTable(const char* text) : text_(text) {
  const char* p = text_.c_str();
  while (*p != '\0') {
    const char* line = p;
    const char* lineEnd = strchr(line, '\n');
    if (lineEnd == nullptr) lineEnd = line + strlen(line);
    p = *lineEnd == '\0' ? lineEnd : lineEnd + 1;
    if (*line == '#') continue;
    const char* typeEnd = line;
    while (typeEnd < lineEnd && !isBlank(*typeEnd)) typeEnd++;
    std::string type(line, static_cast<size_t>(typeEnd - line));
    for (const char* q = line + 1; q < lineEnd; q++) {
      if (!isBlank(q[-1]) || endsWord(*q)) continue;
      const char* end = q;
      while (!endsWord(*end)) end++;
      types_.emplace(std::string(q, static_cast<size_t>(end - q)), type);
      q = end - 1;
    }
  }
}

String* MimeTable::typeFor(const char* fileName) const {
  const char* dot = strrchr(fileName, '.');
  const char* extension = dot == nullptr ? fileName : dot + 1;
  // An extension with blanks or line ends can match across words: ask the
  // text itself.
  for (const char* c = extension; *c != '\0'; c++) {
    if (endsWord(*c)) return mimeTypeFor(text_.c_str(), fileName);
  }
  auto it = types_.find(extension);
  return new String(it == types_.end() ? kDefaultType : it->second.c_str());
}

String* configuredMimeType(const char* fileName) {
  static std::mutex mutex;
  // Guarded by mutex.
  static std::shared_ptr<const MimeTable> table;
  static uint64_t generation = 0;

  Config* config = Config::get();
  uint64_t current = config->getMimeTypesGeneration();
  std::shared_ptr<const MimeTable> use;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (table != nullptr && generation == current) use = table;
  }
  if (use == nullptr) {
    // Made outside the lock; a text newer than current is caught up with
    // on the next lookup.
    use = std::make_shared<const MimeTable>(config->getMimeTypes().cstr());
    std::lock_guard<std::mutex> lock(mutex);
    table = use;
    generation = current;
  }
  return use->typeFor(fileName);
}
