// SPDX-License-Identifier: GPL-2.0-or-later
// The texts of the daemon's command protocol as the client writes and reads
// them: the percent encoding of argument words (protocol 4 and later), the
// decoding of names in listings, command lines with their limits, and the
// classification of the daemon's reply lines. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvl::client {

// The longest command line the daemon reads whole, LF excluded.
inline constexpr size_t kMaxCommandLine = 1023;
// The daemon reads at most this many words of a line.
inline constexpr size_t kMaxCommandWords = 6;

// The argument word for text: UTF-8 characters outside 33..126 and "%" as
// "%XX" (codes below 256) or "%uXXXX" (above U+FFFF two of them, the
// UTF-16 surrogate pair); bytes that are not UTF-8 as "%XX" each. Empty
// when text cannot be carried: it is empty.
std::optional<std::string> encodeArgument(std::string_view text);

// A name as the daemon writes it in listings, back as UTF-8: "%XX" and
// "%uXXXX" give the character of that code; anything else stays.
std::string decodeName(std::string_view word);

// text for a terminal: control characters (and DEL) as '?', so that no
// text from the daemon can move the cursor or change the terminal; LF is
// kept when keepLineEnds.
std::string printable(std::string_view text, bool keepLineEnds = false);

// One command line from its words (the name first, the arguments already
// encoded), without the LF. Throws UsageError when a word is empty or holds
// a separator, when there are more than six words, or when the line is
// longer than the daemon reads.
std::string commandLine(const std::vector<std::string>& words);

// A line the daemon sent, sorted by its first word.
struct ReplyLine {
  enum class Kind {
    kOk,        // "OK " + text: the command succeeded
    kErr,       // "ERR " + text: the command failed
    kHint,      // "HINT " + text
    kInfo,      // "INFO " + text
    kTool,      // "CDRECORD", "MKISOFS", "QVLverify" + a tool's output line
    kNumbered,  // a decimal code, a blank and the text
    kOther,     // anything else
  };
  Kind kind = Kind::kOther;
  std::string tag;  // the first word for kTool and kOther
  int code = 0;     // kNumbered
  int writer = -1;  // kNumbered from protocol 5: the writer index of "W<n> "
  std::string text;

  bool isFinal() const { return kind == Kind::kOk || kind == Kind::kErr; }
};

// Sorts line (without its LF). From protocol 5 on numbered lines may carry
// "W", a writer index and a blank before their text.
ReplyLine parseReplyLine(std::string_view line, int protocol);

}  // namespace qvl::client
