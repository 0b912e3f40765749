// SPDX-License-Identifier: GPL-2.0-or-later
// String is the daemon's text: it owns one StringBuffer and adds a
// temporary flag and a validity marker.
//
// Messages are built by append chains that start on the shared empty
// sentinel EMPTY: an append on EMPTY leaves EMPTY alone and returns a new
// heap String marked temporary; further appends extend that temporary in
// place. A function documented as taking a temporary owns it and releases
// it with String::free (or adopts it with take). substring, replace,
// toLowerCase, toString and valueOf return new heap objects owned by the
// caller that are not temporaries.
//
// Misuse (freeing a non-temporary, destroying a dead object) is reported to
// the registered LogSink and otherwise ignored. A String belongs to one
// thread at a time; EMPTY is shared by all and never modified.
#ifndef QVL_CORE_STRING_H_
#define QVL_CORE_STRING_H_

#include <cstdint>

#include "core/object.h"
#include "core/string_buffer.h"

class LogSink;

class String : public Object {
 public:
  // Empty. Constant-initialised, so EMPTY is usable during static
  // initialisation of any other file; the buffer is made on first change.
  constexpr String() : buffer_(nullptr), tmp_(false), magic_(kMagic) {}
  String(const String& other);
  // A null s gives the text "<null>".
  explicit String(const char* s);
  explicit String(const StringBuffer& b);
  // Adopts b.
  explicit String(StringBuffer* b);
  // Adopts the temporary's characters and deletes it (must not be null).
  explicit String(String* temporary);
  ~String() override;

  String& operator=(const String&) = delete;

  bool instanceOf(const char* className) const override;
  // A copy owned by the caller.
  String* toString() const override;

  int length() const { return buffer_ == nullptr ? 0 : buffer_->length(); }
  // Throws Exception* when index is outside 0..length()-1.
  int charAt(int index) const;
  // The characters truncated to bytes, NUL-terminated; valid until the next
  // change or destruction of this String.
  const char* cstr() const { return buffer_ == nullptr ? "" : buffer_->cstr(); }

  String* assign(const String& other);
  String* assign(const char* s);
  // Exchanges contents with the temporary, then deletes it (must not be
  // null). Returns this.
  String* take(String* temporary);

  // On EMPTY: a new temporary holding only the value. Elsewhere: appends in
  // place and returns this. A null text appends "<null>"; append(String*)
  // copies its argument and never frees it.
  String* append(const char* s);
  String* append(char c);
  String* append(int value);
  String* append(long value) { return append(static_cast<long long>(value)); }
  String* append(long long value);
  String* append(const String* s);
  // Appends count bytes of s (which may hold NULs).
  String* append(const char* s, int count);

  bool equals(const char* s) const;
  bool equals(const String* s) const;
  bool equalsIgnoreCase(const char* s) const;
  bool startsWith(const char* s) const;
  bool endsWith(const char* s) const;
  // Case-insensitive comparison in the C locale (used for item names).
  int compareTo(const char* s) const;
  int indexOf(const char* s, int from = 0) const;
  int lastIndexOf(const char* s) const;

  // New Strings owned by the caller; substring throws Exception* on bad
  // bounds.
  String* substring(int begin) const { return substring(begin, length()); }
  String* substring(int begin, int end) const;
  String* replace(char oldChar, char newChar) const;
  String* toLowerCase() const;

  static String* valueOf(int value);
  static String* valueOf(long long value);

  // Null: nothing. A temporary: destroyed and deleted. Anything else is left
  // alone and reported.
  static void free(String* s);
  // Registers the sink for the diagnostics of String and StringBuffer; null
  // unregisters it.
  static void setLog(LogSink* log);
  // The registered sink, or null. For the core classes' own diagnostics.
  static LogSink* getLog();

  bool isTemporary() const { return tmp_; }
  // The buffer, made on demand; for code that builds large texts in place
  // (owned by this String).
  StringBuffer* getBuffer();

 private:
  static constexpr uint32_t kMagic = 0x12488421;

  bool isEmptySentinel() const;
  StringBuffer* buffer();
  // The String that an append on this object writes to.
  String* target();

  StringBuffer* buffer_;
  bool tmp_;
  uint32_t magic_;
};

// The shared empty sentinel on which append chains start.
extern constinit String EMPTY;

#endif  // QVL_CORE_STRING_H_
