// SPDX-License-Identifier: GPL-2.0-or-later
// Exception is the daemon's one error object: a message and a detail text
// (a help reference for set-up problems). It is allocated on the heap and
// thrown by pointer; the catcher reads `message` and deletes the object.
// NoSuchElementException is thrown by pointer when a tokenizer runs dry.
#ifndef QVL_CORE_EXCEPTION_H_
#define QVL_CORE_EXCEPTION_H_

#include "core/string.h"

class Exception {
 public:
  // message = printf-style formatting of the arguments, cut to 4095
  // characters; detail empty.
  explicit Exception(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Copies the temporary message and releases it; detail empty.
  explicit Exception(String* message);
  // Copies both temporaries and releases them.
  Exception(String* message, String* detail);

  // Virtual: a layer above may throw a kind of its own that carries more
  // (config's CheckFailure), deleted as an Exception by the catcher.
  virtual ~Exception() = default;

  Exception(const Exception&) = delete;
  Exception& operator=(const Exception&) = delete;

  const char* getMessage() const { return message.cstr(); }
  const char* getDetail() const { return detail.cstr(); }

  String message;
  String detail;
};

class NoSuchElementException {};

#endif  // QVL_CORE_EXCEPTION_H_
