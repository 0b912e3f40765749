// SPDX-License-Identifier: GPL-2.0-or-later
#include "config/config_file_update.h"

#include <strings.h>

namespace {

bool endsName(char c) { return c == ' ' || c == '\t' || c == '=' || c == '\n' || c == '\r'; }

// Whether text at pos holds name (any case) followed by the end of a name.
bool nameAt(const std::string& text, size_t pos, const std::string& name) {
  if (text.size() - pos < name.size()) return false;
  if (strncasecmp(text.data() + pos, name.data(), name.size()) != 0) return false;
  size_t after = pos + name.size();
  return after == text.size() || endsName(text[after]);
}

// Start of the first line that sets name (prefix "" after optional blanks)
// or holds its commented example (prefix "#" at the line's start);
// npos when there is none.
size_t findLine(const std::string& text, const std::string& name, bool commented) {
  for (size_t start = 0; start < text.size();) {
    size_t pos = start;
    if (commented) {
      if (text[pos] == '#' && nameAt(text, pos + 1, name)) return start;
    } else {
      while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) pos++;
      if (nameAt(text, pos, name)) return start;
    }
    size_t lf = text.find('\n', start);
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  return std::string::npos;
}

bool endsWith(const std::string& s, const char* suffix) {
  std::string t(suffix);
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// A speed item whose value says the writer cannot write that medium.
bool isDroppedSpeed(const std::string& line) {
  return endsWith(line, "=0") && !endsWith(line, ".CD=0");
}

// Replaces the line starting at start (up to, not including, its line
// feed) by line.
void replaceLine(std::string* text, size_t start, const std::string& line) {
  size_t lf = text->find('\n', start);
  if (lf == std::string::npos) lf = text->size();
  text->replace(start, lf - start, line);
}

}  // namespace

std::string updateConfigText(std::string text, const std::vector<SavedItem>& items) {
  if (text.empty() || text.back() != '\n') text += '\n';
  for (const SavedItem& item : items) {
    bool speed = item.name.compare(0, 7, "device.") == 0;
    size_t start = findLine(text, item.name, false);
    if (speed) {
      if (start != std::string::npos) {
        size_t lf = text.find('\n', start);
        text.erase(start, lf == std::string::npos ? std::string::npos : lf - start + 1);
      }
      // The same rule whether or not the file had the line, so that saving
      // twice gives the same file.
      if (!isDroppedSpeed(item.line)) text += item.line + "\n";
      continue;
    }
    if (start == std::string::npos) start = findLine(text, item.name, true);
    if (start != std::string::npos) {
      replaceLine(&text, start, item.line);
    } else {
      text += item.line + "\n";
    }
  }
  return text;
}
