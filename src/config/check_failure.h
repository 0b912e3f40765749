// SPDX-License-Identifier: GPL-2.0-or-later
// How the tool checks and writer detection report a failure: an
// Exception* with the message and the help text (detail) that the reload
// records as the set-up problem. A message built from a template of the
// message files is a CheckFailure, which keeps the template and its texts
// for the pages' translation. Any thread.
#ifndef QVL_CONFIG_CHECK_FAILURE_H_
#define QVL_CONFIG_CHECK_FAILURE_H_

#include <utility>

#include "config/problem_text.h"
#include "core/exception.h"
#include "core/string.h"

class CheckFailure : public Exception {
 public:
  // The message is text filled; help is a temporary, taken over.
  CheckFailure(ProblemText text, String* help)
      : Exception(EMPTY.append(text.filled().c_str()), help), text_(std::move(text)) {}

  const ProblemText& text() const { return text_; }

 private:
  ProblemText text_;
};

// Throws new Exception(message, help); message is a temporary, taken over.
[[noreturn]] inline void failCheck(String* message, const char* help) {
  throw new Exception(message, EMPTY.append(help));
}

// The same with help built as a temporary, taken over.
[[noreturn]] inline void failCheck(String* message, String* help) {
  throw new Exception(message, help);
}

// Throws new CheckFailure(text, help).
[[noreturn]] inline void failCheck(ProblemText text, const char* help) {
  throw new CheckFailure(std::move(text), EMPTY.append(help));
}

// The same with help built as a temporary, taken over.
[[noreturn]] inline void failCheck(ProblemText text, String* help) {
  throw new CheckFailure(std::move(text), help);
}

#endif  // QVL_CONFIG_CHECK_FAILURE_H_
