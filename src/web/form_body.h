// SPDX-License-Identifier: GPL-2.0-or-later
// The body of a configuration form post: read from the connection within
// bounds, and decoded from the form encoding into lines of name "=" value
// (the configuration file syntax). No state; the serving thread.
#ifndef QVL_WEB_FORM_BODY_H_
#define QVL_WEB_FORM_BODY_H_

#include <string>

#include "net/input_stream.h"

// Longest form body read (bytes); a longer Content-Length is refused.
constexpr int kMaxFormBodyBytes = 1 << 20;
// The whole body must arrive within this time (milliseconds, Env's
// monotonic clock).
constexpr int kFormBodyTimeoutMs = 30000;

// Reads contentLength bytes (fewer when the input ends first; nothing for
// 0 or less). Throws Exception* "request body too large" above
// kMaxFormBodyBytes and "request body timed out" when it does not arrive
// in time. Borrows in.
std::string readFormBody(InputStream* in, int contentLength, int timeoutMs = kFormBodyTimeoutMs);

// "&" becomes a line feed, "+" a blank, "%" and two hexadecimal digits the
// byte they name ("_" for bytes of 128 and more; a "%" nearer than two
// bytes to the end stays), CR LF one line feed, a CR before another byte a
// line feed followed by that byte as it is; every other byte stays.
std::string decodeForm(const std::string& body);

#endif  // QVL_WEB_FORM_BODY_H_
