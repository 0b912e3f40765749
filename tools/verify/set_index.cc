// SPDX-License-Identifier: GPL-2.0-or-later
#include "verify/set_index.h"

#include <cstdio>
#include <optional>

namespace qvl::tools {
namespace {

// Picks values out of one line of JSON by searching for their keys, without parsing the structure,
// and builds the output line from them. setIndexLine asks numberValue and stringValue for the
// fields; both find their place through valueAt and give nothing when a value is absent or
// malformed. The line may therefore stop in the middle of the object, as long as the wanted values
// are complete. Texts are unescaped first and percent-encoded afterwards.
constexpr size_t kMaxText = 256;  // bytes of a name taken

// The position just after `"key":` (blanks allowed around the colon) in
// line, npos when the key is not there.
size_t valueAt(const std::string& line, const std::string& key) {
  // The quotes are part of the search text, so "disc" does not match inside "discs".
  std::string quoted = "\"" + key + "\"";
  // A match without a colon behind it is a value that equals the key, so the search goes on: in
  // {"set":"id","id":"x"} the first "id" is passed over.
  for (size_t at = line.find(quoted); at != std::string::npos; at = line.find(quoted, at + 1)) {
    size_t p = at + quoted.size();
    while (p < line.size() && line[p] == ' ') p++;
    if (p < line.size() && line[p] == ':') {
      p++;
      while (p < line.size() && line[p] == ' ') p++;
      return p;
    }
  }
  return std::string::npos;
}

// Splits code into groups of six bits behind a lead byte that tells the length. 0xE9 gives 0xC0 |
// 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
void appendUtf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// A JSON string value (escapes undone; a \u escape of a surrogate stands
// as U+FFFD).
std::optional<std::string> stringValue(const std::string& line, const std::string& key) {
  size_t p = valueAt(line, key);
  if (p == std::string::npos || p >= line.size() || line[p] != '"') return std::nullopt;
  std::string out;
  // The limit counts unescaped bytes. A text of exactly 256 still reaches its closing quote; a
  // longer one leaves the loop and gives nothing, so no name is returned cut short.
  for (p++; p < line.size() && out.size() <= kMaxText; p++) {
    char c = line[p];
    if (c == '"') return out;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++p >= line.size()) return std::nullopt;
    switch (line[p]) {
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'u': {
        unsigned code = 0;
        if (p + 4 >= line.size() || std::sscanf(line.c_str() + p + 1, "%4x", &code) != 1) {
          return std::nullopt;
        }
        appendUtf8(out, code >= 0xD800 && code < 0xE000 ? 0xFFFD : code);
        // Stops on the last hex digit; the loop's own p++ steps past it.
        p += 4;
        break;
      }
      default:
        out += line[p];  // \" \\ \/
    }
  }
  return std::nullopt;
}

std::optional<long> numberValue(const std::string& line, const std::string& key) {
  size_t p = valueAt(line, key);
  if (p == std::string::npos) return std::nullopt;
  long value = 0;
  size_t digits = 0;
  for (; p < line.size() && line[p] >= '0' && line[p] <= '9' && digits < 6; p++, digits++) {
    value = value * 10 + (line[p] - '0');
  }
  // A seventh digit refuses the number instead of cutting it: 99999999 stops after six digits with
  // another one waiting. A quoted number has no digit at this position and is refused too.
  if (digits == 0 || (p < line.size() && line[p] >= '0' && line[p] <= '9')) return std::nullopt;
  return value;
}

std::string encoded(const std::string& text) {
  std::string out;
  // Unsigned, so that a byte such as 0xC3 prints as %C3; a negative char would be widened to eight
  // hex digits.
  for (unsigned char c : text) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '_' || c == '-' || c == '.';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace

std::string setIndexLine(const std::string& firstLine) {
  std::optional<long> disc = numberValue(firstLine, "disc");
  std::optional<long> discs = numberValue(firstLine, "discs");
  std::optional<std::string> id = stringValue(firstLine, "id");
  std::optional<std::string> name = stringValue(firstLine, "set");
  std::optional<std::string> volume = stringValue(firstLine, "volume");
  // Every field but volume is required, and the disc number must lie between 1 and discs. A
  // missing volume leaves "volume=" with nothing after it.
  if (!disc || !discs || !id || !name || *disc < 1 || *disc > *discs) return "";
  return "set: disc=" + std::to_string(*disc) + " discs=" + std::to_string(*discs) +
         " id=" + encoded(*id) + " name=" + encoded(*name) +
         " volume=" + encoded(volume.value_or(""));
}

}  // namespace qvl::tools
