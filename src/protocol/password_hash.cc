// SPDX-License-Identifier: GPL-2.0-or-later
#include "protocol/password_hash.h"

#include <crypt.h>

#include <cstring>
#include <memory>

#include "core/exception.h"

String* hashPassword(const char* password) {
  // crypt_data is large; keep it off the stack of the connection threads.
  std::unique_ptr<crypt_data> data(new crypt_data());
  const char* hash = crypt_r(password, QVL_ACCOUNTS_SALT, data.get());
  if (hash == nullptr || strlen(hash) != 13 || hash[0] == '*') {
    throw new Exception("Cannot hash the password.");
  }
  return new String(hash + 2);
}
