// SPDX-License-Identifier: GPL-2.0-or-later
// StringTokenizer splits a C text at delimiter characters. The caller's
// text is never changed (and not owned); tokens are terminated in a private
// copy, so a later call still sees the delimiter that ended a token.
// Returned tokens point into that copy and live as long as the tokenizer.
#ifndef QVL_CORE_STRING_TOKENIZER_H_
#define QVL_CORE_STRING_TOKENIZER_H_

class StringTokenizer {
 public:
  explicit StringTokenizer(const char* text);
  ~StringTokenizer();

  StringTokenizer(const StringTokenizer&) = delete;
  StringTokenizer& operator=(const StringTokenizer&) = delete;

  // A non-empty delimiters argument replaces the delimiter set. Skips
  // delimiters, then returns the token up to the next delimiter or the end.
  // Throws NoSuchElementException* at the end of the text.
  const char* nextToken(const char* delimiters);

 private:
  bool isDelimiter(char c) const;

  const char* text_;
  char* copy_;
  char* delimiters_;
  int pos_;
};

#endif  // QVL_CORE_STRING_TOKENIZER_H_
