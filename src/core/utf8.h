// SPDX-License-Identifier: GPL-2.0-or-later
// Reading UTF-8: where a well-formed sequence starts and which character
// it holds, and where to cut a text without splitting one. Pure function, any thread.
#ifndef QVL_CORE_UTF8_H_
#define QVL_CORE_UTF8_H_

#include <cstddef>

// The length (2 to 4) of the well-formed UTF-8 sequence at s, of which
// size bytes may be read, and its character in *code; 0 when none starts
// there (an ASCII byte, a stray or missing continuation byte, an overlong
// form, a surrogate or a value above U+10FFFF), *code then untouched.
size_t utf8Sequence(const unsigned char* s, size_t size, unsigned* code);

// How many of text's first limit bytes to keep: a UTF-8 character that
// the limit would cut in two is left out whole. Bytes that are not UTF-8
// count one each.
size_t utf8CutLength(const char* text, size_t limit);

#endif  // QVL_CORE_UTF8_H_
