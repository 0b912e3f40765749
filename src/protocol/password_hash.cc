// SPDX-License-Identifier: GPL-2.0-or-later
#include "protocol/password_hash.h"

#include <crypt.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/exception.h"

namespace {

// Length of the old stored form: DES crypt less its two salt characters.
constexpr size_t kLegacyHashLength = 11;
// Random bytes of a new salt (yescrypt takes up to 16 with the method's
// default cost).
constexpr size_t kSaltBytes = 16;
// A new form of a password nobody knows, checked against when a user has no
// account, so that a missing account costs the same time as a wrong
// password.
constexpr const char kUnknownUserHash[] =
    "$y$j9T$bejUechztBKJcQVJ7sMZj0$Av9rIHFXgFJjF3qWKHjp1wTFsMpg/9U/O6ctd0XvUJ7";

// crypt_data is large; keep it off the stack of the connection threads.
struct CryptWork {
  CryptWork() : data(new crypt_data()) {}
  ~CryptWork() { explicit_bzero(data.get(), sizeof(crypt_data)); }
  CryptWork(const CryptWork&) = delete;
  CryptWork& operator=(const CryptWork&) = delete;
  // The hash of password with setting, or nullptr when crypt refuses (its
  // failure texts begin with "*").
  const char* run(const char* password, const char* setting) {
    const char* hash = crypt_rn(password, setting, data.get(), sizeof(crypt_data));
    return hash == nullptr || hash[0] == '*' ? nullptr : hash;
  }
  std::unique_ptr<crypt_data> data;
};

bool fillRandom(unsigned char* bytes, size_t size) {
  while (size > 0) {
    ssize_t n = getrandom(bytes, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Compares two texts without stopping at the first difference, so the time
// taken tells nothing about how much of a guess was right. The lengths of
// hash forms are no secret.
bool equalInConstantTime(const char* a, const char* b) {
  size_t length = strlen(a);
  if (strlen(b) != length) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < length; i++) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

}  // namespace

static_assert(kMaxPasswordLength == CRYPT_MAX_PASSPHRASE_SIZE - 1);

String* hashPassword(const char* password) {
  if (strlen(password) > kMaxPasswordLength) {
    throw new Exception("The password is longer than %zu characters.", kMaxPasswordLength);
  }
  unsigned char salt[kSaltBytes];
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  bool ok = fillRandom(salt, sizeof salt) &&
            crypt_gensalt_rn("$y$", 0, reinterpret_cast<const char*>(salt), sizeof salt, setting,
                             sizeof setting) != nullptr;
  explicit_bzero(salt, sizeof salt);
  CryptWork work;
  const char* hash = ok ? work.run(password, setting) : nullptr;
  if (hash == nullptr) throw new Exception("Cannot hash the password.");
  return new String(hash);
}

String* legacyPasswordHash(const char* password) {
  CryptWork work;
  const char* hash = work.run(password, QVL_ACCOUNTS_SALT);
  if (hash == nullptr || strlen(hash) != kLegacyHashLength + 2) {
    throw new Exception("Cannot hash the password.");
  }
  return new String(hash + 2);
}

bool isLegacyPasswordHash(const char* stored) {
  return strlen(stored) == kLegacyHashLength && stored[0] != '$';
}

bool passwordMatches(const char* password, const char* stored) {
  CryptWork work;
  if (isLegacyPasswordHash(stored)) {
    const char* hash = work.run(password, QVL_ACCOUNTS_SALT);
    return hash != nullptr && strlen(hash) == kLegacyHashLength + 2 &&
           equalInConstantTime(hash + 2, stored);
  }
  // Only the "$" forms: a bare two-character DES salt in front of a hash
  // was never written by this program.
  if (stored[0] != '$') return false;
  const char* hash = work.run(password, stored);
  return hash != nullptr && equalInConstantTime(hash, stored);
}

void spendTimeOfOneCheck(const char* password) {
  (void)passwordMatches(password, kUnknownUserHash);
}
