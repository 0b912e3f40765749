// SPDX-License-Identifier: GPL-2.0-or-later
// StringBuffer is the growable character array behind every String.
//
// Characters are stored as bytes; charAt returns them sign-extended (bytes
// 0x80 to 0xFF read as -128 to -1). A NUL is always kept just past the last
// character, so the buffer doubles as the C-text view of its String.
// Growth is by `increment` steps only, never by doubling: code that builds a
// large text must construct its buffer with an increment that fits the size.
//
// A StringBuffer belongs to one thread at a time. The process-wide counters
// behind the leak report are atomic and may be touched from any thread.
#ifndef QVL_CORE_STRING_BUFFER_H_
#define QVL_CORE_STRING_BUFFER_H_

#include <cstdint>

class String;

class StringBuffer {
 public:
  StringBuffer(int capacity, int increment);
  StringBuffer(const StringBuffer& other);
  explicit StringBuffer(const char* s);
  // Holds the characters of s; when release is true and s is not null, s is
  // destroyed and deleted.
  StringBuffer(String* s, bool release);
  // Adopts other's array and sizes, then deletes other.
  explicit StringBuffer(StringBuffer* other);
  ~StringBuffer();

  StringBuffer& operator=(const StringBuffer&) = delete;

  // Adopts other's array and sizes; this buffer's old array is freed with
  // other, which is deleted. Returns this.
  StringBuffer* take(StringBuffer* other);

  int length() const { return length_; }
  int capacity() const { return capacity_; }
  int increment() const { return increment_; }

  // Throws Exception* when index is outside 0..length()-1.
  int charAt(int index) const;
  void setCharAt(int index, char c);

  // New buffer with characters begin..end-1 (caller owns it). Throws
  // Exception* unless 0 <= begin <= end <= length().
  StringBuffer* substring(int begin, int end) const;

  // Insertion at index; callers pass 0..length(). Integers are written in
  // decimal. Each returns this.
  StringBuffer* insert(int index, char c);
  StringBuffer* insert(int index, int value);
  StringBuffer* insert(int index, long long value);
  StringBuffer* insert(int index, const char* s);
  StringBuffer* insert(int index, const char* s, int offset, int count);

  // Appending is insertion at the end, without the index shuffle.
  StringBuffer* append(const char* s, int count);

  // Removes start..end-1; an end beyond length() cuts the buffer at start.
  void remove(int start, int end);

  // Grows by whole increments until at least extra more characters fit.
  void ensureCapacity(int extra);

  bool equals(const char* s) const;
  bool equalsIgnoreCase(const char* s) const;
  bool startsWith(const char* s) const;
  bool endsWith(const char* s) const;
  int indexOf(const char* s, int from) const;
  int lastIndexOf(const char* s) const;

  // New lower-cased buffer (C locale); caller owns it.
  StringBuffer* toLowerCase() const;

  // The characters followed by a NUL; valid until the next change.
  const char* cstr() const { return data_; }

  // Leak detector figures: buffers ever made, buffers alive now.
  static long long created();
  static int existing();

 private:
  void init(int capacity, int increment);
  void countConstruction();

  char* data_;  // capacity_ + 1 bytes, NUL after the last character
  int length_;
  int capacity_;
  int increment_;
};

#endif  // QVL_CORE_STRING_BUFFER_H_
