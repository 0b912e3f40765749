// SPDX-License-Identifier: GPL-2.0-or-later
// Text from a peer (a request's method and target, a command line) that
// goes into the daemon log is escaped first, so that it cannot forge lines
// or send control sequences to whoever reads the log in a terminal: every
// byte below 0x20, 0x7F and every byte of 0x80 and above, and the quote
// and the backslash that delimit and escape fields of the access line,
// are written as "\x" and two upper-case hexadecimal digits. Other bytes
// stay as they are. Pure functions, callable from any thread.
#ifndef QVL_LOG_LOG_ESCAPE_H_
#define QVL_LOG_LOG_ESCAPE_H_

#include "core/string.h"

// Appends length bytes of text, escaped, to the append chain at to (EMPTY
// starts a new temporary) and returns the chain's String, as append does.
String* appendForLog(String* to, const char* text, int length);
// The same for a whole String, and for a NUL-terminated text.
String* appendForLog(String* to, const String& text);
String* appendForLog(String* to, const char* text);

#endif  // QVL_LOG_LOG_ESCAPE_H_
