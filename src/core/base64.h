// SPDX-License-Identifier: GPL-2.0-or-later
// Base64 (the standard alphabet with "=" padding) for the few texts that
// carry bytes in it: the Basic authorisation of a notification address and
// the browser connection's handshake. Pure functions, any thread.
#ifndef QVL_CORE_BASE64_H_
#define QVL_CORE_BASE64_H_

#include <string>

std::string base64Encode(const std::string& bytes);
// The bytes of text, which must be padded base64 with no other character
// (no blanks, no line breaks); false for anything else.
bool base64Decode(const std::string& text, std::string* bytes);

#endif  // QVL_CORE_BASE64_H_
