// SPDX-License-Identifier: GPL-2.0-or-later
#include "config/problem_text.h"

// Builds the result in one pass from left to right over text alone; inserted arguments go straight
// to the output.
std::string ProblemText::fillPlaceholders(const std::string& text,
                                          const std::vector<std::string>& arguments) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size(); at++) {
    bool placeholder = text[at] == '{' && at + 2 < text.size() && text[at + 1] >= '1' &&
                       text[at + 1] <= '9' && text[at + 2] == '}';
    size_t index = placeholder ? static_cast<size_t>(text[at + 1] - '1') : 0;
    if (placeholder && index < arguments.size()) {
      out += arguments[index];
      // These two steps and the loop's own pass the three characters of "{1}".
      at += 2;
    } else {
      out += text[at];
    }
  }
  return out;
}
