// SPDX-License-Identifier: GPL-2.0-or-later
// Strict parsing of the numbers in command arguments: a word is a number
// only when all of it is one value in range. "12abc", "", "0x10", a
// lone sign and a value that does not fit are refused (the command then
// answers with its wrong-arguments text). Pure functions, any thread.
#ifndef QVL_PROTOCOL_ARGUMENT_NUMBERS_H_
#define QVL_PROTOCOL_ARGUMENT_NUMBERS_H_

#include <cstdint>

// Decimal: an optional '+' or '-', then decimal digits to the end of
// text. True and *value set when the value lies in min..max.
bool parseDecimal(const char* text, int64_t min, int64_t max, int64_t* value);

// The same for an int (option values): true and *value set when text is
// one decimal value within the range of int; otherwise *value is left.
bool parseNumberArgument(const char* text, int* value);

// Octal (file modes): octal digits only, no sign. True and *value set
// when the value is at most max.
bool parseOctal(const char* text, int64_t max, int64_t* value);

#endif  // QVL_PROTOCOL_ARGUMENT_NUMBERS_H_
