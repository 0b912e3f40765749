// SPDX-License-Identifier: GPL-2.0-or-later
// The command protocol's text encodings: splitting a command line into its
// words, decoding an argument word in place, and encoding a name for the
// reply lines. Pure functions, callable from any thread.
#ifndef QVL_PROTOCOL_ARGUMENT_CODEC_H_
#define QVL_PROTOCOL_ARGUMENT_CODEC_H_

#include "core/string.h"

inline constexpr int kMaxCommandWords = 6;

// Splits line in place at blanks, tabs, vertical tabs, form feeds, CR and
// LF into at most six words (the rest is ignored); words[i] point into
// line. Returns the number of words.
int splitCommandLine(char* line, char* words[kMaxCommandWords]);

// Decodes an argument word in place. Protocol 3 and lower: a backslash
// quotes the next character, "\_" is a blank, a final backslash is dropped.
// Protocol 4 and higher: "%XX" and "%uXXXX" escapes; a character beyond
// 0xFFFF comes as two "%u" escapes, its UTF-16 surrogate pair. A code of
// 0, a surrogate without its partner or a bad escape gives "_"; codes of
// 128 and more become UTF-8 when utf8 is true, else the byte itself below
// 256 and "_" above. The result is never longer than the word.
void decodeArgument(char* word, int protocolVersion, bool utf8);

// The reverse encoding for names sent back to the client: the text is read
// as UTF-8 (a malformed sequence byte by byte); characters outside 33..126
// and "%" become "%XX" below 256, else "%uXXXX" (two of them, a surrogate
// pair, beyond 0xFFFF). Caller owns the result.
String* encodeName(const char* text);

#endif  // QVL_PROTOCOL_ARGUMENT_CODEC_H_
