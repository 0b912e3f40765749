// SPDX-License-Identifier: GPL-2.0-or-later
// Small parsing and file-system helpers shared by the configuration reader,
// the writer detection and the output parsers. They keep no state and may
// be called from any thread.
#ifndef QVL_CORE_HELPERS_H_
#define QVL_CORE_HELPERS_H_

#include <cstdio>

// "1", "on", "true" / "0", "off", "false" in any case, blanks and tabs
// around ignored. Throws Exception* "invalid boolean" otherwise.
bool parseBoolean(const char* text);

// Leading spaces, an optional '-', decimal digits to the end. Anything else
// throws Exception* "invalid integer <" text ">". Empty, blank or a lone '-'
// give 0. Overflow is not detected.
int parseInt(const char* text);

// Creates every directory named by a prefix of path that ends just before a
// '/', mode 0700, ignoring failures; the last component is not created.
void mkdirs(const char* path);

// Waits until the stream's descriptor is readable or seconds pass.
// Returns 1 readable, 0 time out, -1 error; interrupted waits restart.
int waitReadable(FILE* stream, int seconds);

#endif  // QVL_CORE_HELPERS_H_
