// SPDX-License-Identifier: GPL-2.0-or-later
// The stored form of a password: the traditional DES-based crypt(3) with
// the fixed two-character salt of the build (QVL_ACCOUNTS_SALT), without
// the two salt characters crypt puts in front: 11 characters. Only the
// first eight characters of a password count. Thread-safe.
#ifndef QVL_PROTOCOL_PASSWORD_HASH_H_
#define QVL_PROTOCOL_PASSWORD_HASH_H_

#include "core/string.h"

// A new String owned by the caller. Throws Exception* "Cannot hash the
// password." if the system's crypt refuses.
String* hashPassword(const char* password);

#endif  // QVL_PROTOCOL_PASSWORD_HASH_H_
