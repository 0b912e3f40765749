// SPDX-License-Identifier: GPL-2.0-or-later
// HTTPTokenizer splits a request head into words and line ends, one byte
// at a time from an InputStream, looking one byte ahead with mark and
// reset so that nothing past the token is consumed. Blanks and control
// characters separate words; ":" and "," are words by themselves; a line
// ends at CR LF, a lone CR or a lone LF; a word holds at most 1024
// characters (the rest starts the next word).
//
// It guards the head it reads: bytes beyond maxBytes and a head that is
// not complete by the deadline (milliseconds of Env's monotonic clock)
// throw. Local to the parsing of one request; it borrows the stream.
#ifndef QVL_WEB_HTTP_TOKENIZER_H_
#define QVL_WEB_HTTP_TOKENIZER_H_

#include <cstdint>

#include "net/input_stream.h"

class HTTPTokenizer {
 public:
  enum Token { kEndOfInput, kEndOfLine, kWord };
  static constexpr int kMaxWordLength = 1024;

  HTTPTokenizer(InputStream* in, int64_t deadlineMs, int maxBytes);

  HTTPTokenizer(const HTTPTokenizer&) = delete;
  HTTPTokenizer& operator=(const HTTPTokenizer&) = delete;

  // Reads the next token. A word cut off by the end of input is dropped
  // and the token is end of input. Throws Exception* "request head too
  // large" when more than maxBytes would be consumed and "request head
  // timed out" when no byte arrives before the deadline.
  Token next();

  Token token() const { return token_; }
  // The word's text (empty unless the token is a word), NUL-terminated.
  const char* text() const { return word_; }
  int length() const { return length_; }
  // Whether the token is the word w (exact comparison).
  bool isWord(const char* w) const;

 private:
  // Marks the stream and reads one byte (-1 at end of input), counting it.
  int read();
  // Steps back over the byte just read.
  void stepBack();

  InputStream* in_;
  int64_t deadlineMs_;
  int maxBytes_;
  int consumed_;  // bytes taken from the stream, less those stepped back
  Token token_;
  int length_;
  char word_[kMaxWordLength + 1];
};

#endif  // QVL_WEB_HTTP_TOKENIZER_H_
