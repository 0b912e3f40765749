// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers of the configuration tests: a temporary directory, files in it,
// environment variables set for one test, and the message of a thrown
// Exception*.
#ifndef QVL_CONFIG_CONFIG_TEST_UTIL_H_
#define QVL_CONFIG_CONFIG_TEST_UTIL_H_

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "config/system_files.h"
#include "core/exception.h"
#include "core/test_support.h"

// Sets (value not null) or unsets a variable of this process until the end
// of the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (hadOld_) {
      setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::string old_;
  bool hadOld_;
};

// Points the user and group databases and the kernel's version text at
// files of the test until the end of the scope (an empty name: the real
// file stays).
class ScopedSystemFiles {
 public:
  ScopedSystemFiles(std::string passwd, std::string group, std::string procVersion = "")
      : passwd_(std::move(passwd)), group_(std::move(group)), procVersion_(std::move(procVersion)) {
    if (!passwd_.empty()) files_.passwd = passwd_.c_str();
    if (!group_.empty()) files_.group = group_.c_str();
    if (!procVersion_.empty()) files_.procVersion = procVersion_.c_str();
    previous_ = setSystemFiles(&files_);
  }
  ~ScopedSystemFiles() { setSystemFiles(previous_); }
  ScopedSystemFiles(const ScopedSystemFiles&) = delete;
  ScopedSystemFiles& operator=(const ScopedSystemFiles&) = delete;

 private:
  std::string passwd_;
  std::string group_;
  std::string procVersion_;
  SystemFiles files_;
  const SystemFiles* previous_;
};

// The message of the Exception* that f throws, or "<none>".
template <typename F>
std::string messageOf(F f) {
  return exceptionMessage(f, "<none>");
}

#endif  // QVL_CONFIG_CONFIG_TEST_UTIL_H_
