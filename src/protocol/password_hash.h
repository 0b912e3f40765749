// SPDX-License-Identifier: GPL-2.0-or-later
// The stored forms of a password in the accounts file. New and changed
// passwords get a yescrypt hash ("$y$..." from the system's crypt library)
// with a random salt of their own, so every character counts and equal
// passwords give different hashes. Files written before keep the old form:
// the traditional DES-based crypt(3) with the fixed two-character salt of
// the build (QVL_ACCOUNTS_SALT), without the two salt characters, 11
// characters of which only a password's first eight count. Both forms
// verify; an old one is replaced by the new form at the next password
// change. All functions are thread-safe.
#ifndef QVL_PROTOCOL_PASSWORD_HASH_H_
#define QVL_PROTOCOL_PASSWORD_HASH_H_

#include <cstddef>

#include "core/string.h"

// Longest password the hashes take (characters), the system crypt's limit.
inline constexpr size_t kMaxPasswordLength = 511;

// The new form with a fresh random salt: a new String owned by the caller.
// Throws Exception* "The password is longer than 511 characters." or, if
// the system's random source or crypt refuses, "Cannot hash the
// password.".
String* hashPassword(const char* password);

// The old 11-character form (fixed salt), as files written before hold it.
// Same ownership and errors as hashPassword.
String* legacyPasswordHash(const char* password);

// Whether password matches the stored form: a "$" form any method the
// system's crypt knows, else the old 11-character form. The hashes are
// compared in constant time; a stored text no method accepts matches
// nothing.
bool passwordMatches(const char* password, const char* stored);

// As long as passwordMatches takes for a real account, for a user that has
// none: the reply then does not tell whether the name exists.
void spendTimeOfOneCheck(const char* password);

// Whether stored is the old fixed-salt form.
bool isLegacyPasswordHash(const char* stored);

#endif  // QVL_PROTOCOL_PASSWORD_HASH_H_
