// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/string_tokenizer.h"

#include <cstdlib>
#include <cstring>

#include "core/exception.h"

StringTokenizer::StringTokenizer(const char* text)
    : text_(text), copy_(strdup(text)), delimiters_(strdup("")), pos_(0) {}

StringTokenizer::~StringTokenizer() {
  free(copy_);
  free(delimiters_);
}

bool StringTokenizer::isDelimiter(char c) const { return strchr(delimiters_, c) != nullptr; }

const char* StringTokenizer::nextToken(const char* delimiters) {
  if (delimiters != nullptr && *delimiters != '\0') {
    free(delimiters_);
    delimiters_ = strdup(delimiters);
  }
  while (text_[pos_] != '\0' && isDelimiter(text_[pos_])) pos_++;
  if (text_[pos_] == '\0') throw new NoSuchElementException();
  int start = pos_;
  // The previous call may have terminated the copy here, at a character
  // that the new delimiter set makes part of this token.
  copy_[start] = text_[start];
  while (text_[pos_] != '\0' && !isDelimiter(text_[pos_])) pos_++;
  copy_[pos_] = '\0';
  return copy_ + start;
}
