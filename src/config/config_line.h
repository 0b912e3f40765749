// SPDX-License-Identifier: GPL-2.0-or-later
// The syntax of one configuration file line: comments, the name and the
// value. Pure functions, callable from any thread.
#ifndef QVL_CONFIG_CONFIG_LINE_H_
#define QVL_CONFIG_CONFIG_LINE_H_

#include <cstdio>

#include "core/string.h"

// Reads the next line piece of stream into line (size bytes, NUL-ended):
// up to size - 1 characters or through the '\n'. The piece's text ends at
// its first NUL byte; the bytes after it up to the end of the piece are
// dropped. Returns false at the end of the stream (or on a read error) when
// nothing was read.
bool readLinePiece(FILE* stream, char* line, int size);

// Splits one line piece. Returns false for a comment (first character '#')
// and for a line with empty name and empty value, which are ignored.
// Otherwise name is the text after leading blanks and tabs up to the first
// blank, tab, '=' or newline; value follows any run of blanks, tabs and '='
// and runs to the newline, trailing blanks and tabs removed. A CR right
// before the closing newline belongs to the line end. name and value are
// replaced.
bool splitConfigLine(const char* line, String* name, String* value);

#endif  // QVL_CONFIG_CONFIG_LINE_H_
