// SPDX-License-Identifier: GPL-2.0-or-later
// How the tool checks and writer detection report a failure: an
// Exception* with the message and the help text (detail) that the reload
// records as the set-up problem. Any thread.
#ifndef QVL_CONFIG_CHECK_FAILURE_H_
#define QVL_CONFIG_CHECK_FAILURE_H_

#include "core/exception.h"
#include "core/string.h"

// Throws new Exception(message, help); message is a temporary, taken over.
[[noreturn]] inline void failCheck(String* message, const char* help) {
  throw new Exception(message, EMPTY.append(help));
}

// The same with help built as a temporary, taken over.
[[noreturn]] inline void failCheck(String* message, String* help) {
  throw new Exception(message, help);
}

#endif  // QVL_CONFIG_CHECK_FAILURE_H_
