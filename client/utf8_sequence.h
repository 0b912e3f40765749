// SPDX-License-Identifier: GPL-2.0-or-later
// Reading UTF-8 in the client's texts: where a well-formed sequence starts
// and which character it holds. Pure function, any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace qvl::client {

// The length (2 to 4) of the well-formed UTF-8 sequence at text[i] and
// its character in *code; 0 when none starts there (an ASCII byte, a stray
// or missing continuation byte, an overlong form, a surrogate, a value
// above U+10FFFF or the end of text), *code then untouched.
size_t utf8Sequence(std::string_view text, size_t i, int* code);

}  // namespace qvl::client
