// SPDX-License-Identifier: GPL-2.0-or-later
#include "protocol/argument_codec.h"

#include <cstring>

#include "core/utf8.h"

namespace {

bool isWordSeparator(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads count hex digits at p; -1 unless all are there and valid.
int hexCode(const char* p, int count) {
  int code = 0;
  for (int i = 0; i < count; i++) {
    int d = hexValue(p[i]);
    if (d < 0) return -1;  // also stops at the terminating NUL
    code = code * 16 + d;
  }
  return code;
}

bool isHighSurrogate(int code) { return code >= 0xD800 && code <= 0xDBFF; }
bool isLowSurrogate(int code) { return code >= 0xDC00 && code <= 0xDFFF; }

// Writes the decoded character; returns the new write position. A code of
// 2048 or more takes three bytes, but its escape took six; one beyond
// 0xFFFF takes four, from the twelve of its two escapes; so the result
// never outgrows the word. A surrogate left over has no character: "_".
char* putCode(char* out, int code, bool utf8) {
  if (code == 0 || isHighSurrogate(code) || isLowSurrogate(code)) {
    *out++ = '_';
  } else if (code < 128) {
    *out++ = static_cast<char>(code);
  } else if (utf8 && code < 2048) {
    *out++ = static_cast<char>(0xC0 | (code >> 6));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  } else if (utf8 && code < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (code >> 12));
    *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  } else if (utf8) {
    *out++ = static_cast<char>(0xF0 | (code >> 18));
    *out++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 256) {
    *out++ = static_cast<char>(code);
  } else {
    *out++ = '_';
  }
  return out;
}

void decodeBackslashes(char* word) {
  char* out = word;
  for (const char* in = word; *in != '\0'; in++) {
    if (*in != '\\') {
      *out++ = *in;
      continue;
    }
    if (in[1] == '\0') break;  // a final backslash is dropped
    in++;
    *out++ = *in == '_' ? ' ' : *in;
  }
  *out = '\0';
}

void decodePercent(char* word, bool utf8) {
  char* out = word;
  const char* in = word;
  while (*in != '\0') {
    if (*in != '%') {
      *out++ = *in++;
      continue;
    }
    in++;  // past '%'
    bool wide = *in == 'u';
    if (wide) in++;
    if (*in == '\0') break;  // an escape at the very end ends the word
    int digits = wide ? 4 : 2;
    int code = hexCode(in, digits);
    if (code < 0) {
      // A bad escape: "_" for it, and the character after the '%' (or the
      // 'u') goes with it.
      *out++ = '_';
      in++;
      continue;
    }
    in += digits;
    // A character beyond 0xFFFF comes as two "%u" escapes, a surrogate
    // pair, as UTF-16 writes it.
    if (wide && isHighSurrogate(code) && in[0] == '%' && in[1] == 'u') {
      int low = hexCode(in + 2, 4);
      if (isLowSurrogate(low)) {
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        in += 6;
      }
    }
    out = putCode(out, code, utf8);
  }
  *out = '\0';
}

}  // namespace

int splitCommandLine(char* line, char* words[kMaxCommandWords]) {
  int n = 0;
  char* p = line;
  while (n < kMaxCommandWords) {
    while (*p != '\0' && isWordSeparator(*p)) p++;
    if (*p == '\0') break;
    words[n++] = p;
    while (*p != '\0' && !isWordSeparator(*p)) p++;
    if (*p == '\0') break;
    *p++ = '\0';
  }
  return n;
}

void decodeArgument(char* word, int protocolVersion, bool utf8) {
  if (protocolVersion <= 3) {
    decodeBackslashes(word);
  } else {
    decodePercent(word, utf8);
  }
}

namespace {

const char kHex[] = "0123456789ABCDEF";

// Appends the "%uXXXX" escape of a 16-bit code.
void appendWide(String* result, int code) {
  char e[6] = {
      '%', 'u', kHex[code >> 12], kHex[(code >> 8) & 15], kHex[(code >> 4) & 15], kHex[code & 15]};
  result->append(e, 6);
}

}  // namespace

String* encodeName(const char* text) {
  size_t length = strlen(text);
  String* result = new String(new StringBuffer(0, static_cast<int>(length) + 16));
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != '\0') {
    int code = *p;
    int n = 1;
    if (code >= 0x80) {
      unsigned wide = 0;
      size_t m = utf8Sequence(
          p, length - static_cast<size_t>(p - reinterpret_cast<const unsigned char*>(text)), &wide);
      if (m > 0) {
        code = static_cast<int>(wide);
        n = static_cast<int>(m);
      }
    }
    if (code > 0xFFFF) {
      // Beyond four hex digits: two "%u" escapes, the UTF-16 surrogate pair.
      appendWide(result, 0xD800 + ((code - 0x10000) >> 10));
      appendWide(result, 0xDC00 + ((code - 0x10000) & 0x3FF));
    } else if (code >= 33 && code <= 126 && code != '%') {
      result->append(static_cast<char>(code));
    } else if (code < 256) {
      char e[3] = {'%', kHex[code >> 4], kHex[code & 15]};
      result->append(e, 3);
    } else {
      appendWide(result, code);
    }
    p += n;
  }
  return result;
}
