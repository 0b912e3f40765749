// SPDX-License-Identifier: GPL-2.0-or-later
// The one-line field form of a text written into a line of a record file
// (the connects, sessions and disc information logs), which are read back
// line by line and split at blanks. Callable from any thread.
#ifndef QVL_CORE_RECORD_FIELD_H_
#define QVL_CORE_RECORD_FIELD_H_

#include <cstddef>
#include <string>

// text as one field: blanks, tabs and every other control character become
// "_", so that a client-chosen text can neither end the line nor add a
// field; an empty text is "_"; at most limit characters are kept.
std::string recordField(const char* text, size_t limit);

#endif  // QVL_CORE_RECORD_FIELD_H_
