// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers of the tests that read an accounts file back: the hash stored
// for an ID and whether it is of the new salted form of a password.
#ifndef QVL_PROTOCOL_ACCOUNTS_TEST_SUPPORT_H_
#define QVL_PROTOCOL_ACCOUNTS_TEST_SUPPORT_H_

#include <string>

#include "protocol/password_hash.h"

// The hash field of the first line of the accounts file content that
// belongs to id ("" when none).
inline std::string hashIn(const std::string& content, const std::string& id) {
  std::string lines = "\n" + content;
  size_t at = lines.find("\n" + id + ":");
  if (at == std::string::npos) return "";
  size_t from = at + id.size() + 2;
  return lines.substr(from, lines.find(':', from) - from);
}

// Whether hash is of the new salted form and verifies password.
inline bool isNewHashOf(const std::string& hash, const std::string& password) {
  return hash.rfind("$y$", 0) == 0 && passwordMatches(password.c_str(), hash.c_str());
}

#endif  // QVL_PROTOCOL_ACCOUNTS_TEST_SUPPORT_H_
